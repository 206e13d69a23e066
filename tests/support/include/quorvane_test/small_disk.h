// A real full disk for a test: the calling test runs again in a child
// process inside private user and mount namespaces (unshare(1)), where a
// scratch folder is a small tmpfs that no other test sees; the child runs
// the body on it. Header only: it needs the test framework.
//
//   TEST(Store, FailureLandsOnAFullDisk) {
//     const auto disk = test::small_disk("4m");
//     if (!disk) return;  // the parent: the child's verdict is recorded
//     ... fill *disk and check what is stored ...
//   }
//
// Without the namespaces (a container that refuses them) the test is skipped
// with the reason.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {

// Writes `path` until the disk refuses more, a last short write's room
// included; answers the errno of that refusal.
inline int fill_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::vector<char> block(64 * 1024, 'x');
  int code = 0;
  for (;;) {
    if (::write(fd, block.data(), block.size()) < 0) {
      code = errno;
      break;
    }
  }
  while (::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
  return code;
}

inline constexpr const char* kSmallDiskVariable = "QV_TEST_SMALL_DISK";

// In the child: the tmpfs folder. In the parent: none, after the child ran
// the current test there (its failures fail this test) or the test was
// skipped.
inline std::optional<std::filesystem::path> small_disk(std::string_view size) {
  if (const char* inside = std::getenv(kSmallDiskVariable); inside != nullptr && *inside != '\0') {
    return std::filesystem::path(inside);
  }
  const std::vector<std::string> unshare = {"unshare", "--user", "--map-root-user", "--mount", "--"};
  std::vector<std::string> probe = unshare;
  probe.push_back("true");
  auto probed = platform::run_process({.argv = probe});
  if (!probed || !probed->status.success()) {
    const std::string why = probed ? probed->stderr_text : probed.error();
    [&] { GTEST_SKIP() << "private user and mount namespaces are not available here, so no small disk: " << why; }();
    return std::nullopt;
  }
  auto self = platform::executable_path();
  if (!self) {
    ADD_FAILURE() << "cannot find this test program: " << self.error();
    return std::nullopt;
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const ScratchDir disk("small-disk");
  std::vector<std::string> argv = unshare;
  for (const char* part : {"sh", "-c", "mount -t tmpfs -o size=\"$1\" tmpfs \"$0\" && shift && exec \"$@\""}) {
    argv.emplace_back(part);
  }
  argv.insert(argv.end(), {disk.path().string(), std::string(size), self->string(), filter});
  auto run = platform::run_process({.argv = argv, .extra_env = {{kSmallDiskVariable, disk.path().string()}}});
  if (!run) {
    ADD_FAILURE() << "cannot start the test on a small disk: " << run.error();
    return std::nullopt;
  }
  EXPECT_TRUE(run->status.success()) << run->stdout_text << run->stderr_text;
  EXPECT_NE(run->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << run->stdout_text;
  return std::nullopt;
}

}  // namespace qv::test
