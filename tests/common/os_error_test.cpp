/*
 * Checks that an OS error reads as the system's message with its number, and that the two try
 * macros return a failed call's error unchanged.
 */
#include "quorvane/os_error.h"
#include "quorvane/result.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(OsError, TextCarriesMessageAndCode) {
  EXPECT_EQ(qv::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(qv::os_error("Failed to read state.json", EACCES),
            "Failed to read state.json: Permission denied (os error 13)");
}

qv::Result<int> half(int v) {
  if (v % 2) return qv::fail("odd: " + std::to_string(v));
  return v / 2;
}

qv::Result<int> quarter(int v) {
  QV_TRY_ASSIGN(int h, half(v));
  // Only the failure counts here, the value is dropped: 6 gives h = 3, and half(3) returns "odd:
  // 3".
  QV_TRY(half(h));
  return h / 2;
}

TEST(Result, TryPassesTheErrorTextUp) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd: 3");
  EXPECT_EQ(quarter(5).error(), "odd: 5");
}

}  // namespace
