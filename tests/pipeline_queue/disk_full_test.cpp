// A disk that fills during a run, for real: the scenario program runs in
// private user and mount namespaces (unshare(1)) with its scratch folders on
// an 8 MiB tmpfs mounted there, which no other test sees.
#include <gtest/gtest.h>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv {
namespace {

TEST(DiskFull, AFailureIsStoredWhenTheDiskFillsDuringARun) {
  auto probe = platform::run_process({.argv = {"unshare", "--user", "--map-root-user", "--mount", "--", "true"}});
  if (!probe || !probe->status.success()) {
    GTEST_SKIP() << "private user and mount namespaces are not available here: "
                 << (probe ? probe->stderr_text : probe.error());
  }
  const test::ScratchDir disk("disk-full");
  auto run = platform::run_process(
      {.argv = {"unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c",
                "mount -t tmpfs -o size=8m tmpfs \"$0\" && exec \"$@\"", disk.path().string(), QV_DISK_FULL_CHILD},
       .extra_env = {{"QV_TEST_TMP", disk.path().string()}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->status.success()) << run->stdout_text << run->stderr_text;
  EXPECT_NE(run->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << run->stdout_text;
}

}  // namespace
}  // namespace qv
