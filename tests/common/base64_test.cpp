// base64 against the test vectors of RFC 4648 and bytes above 0x7f; hex digits.
#include <gtest/gtest.h>

#include "quorvane/text.h"

// A last group of one byte ends in two `=`, a group of two in one. The final input spells out its
// length, since its zero byte would end a C string early.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(qv::base64_encode(in), out);
  }
}

TEST(HexLower, EveryNibbleInOrder) {
  // Holds all sixteen digits in order; 0x00 and 0x01 must keep their leading zero.
  const std::uint8_t bytes[] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(qv::hex_lower(bytes), "000123456789abcdefff");
  EXPECT_EQ(qv::hex_lower({}), "");
}
