// Programs started on their own: what they inherit from us, and the reaping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quorvane/platform/detached_process.h"
#include "quorvane_test/temp_env.h"

namespace qv::platform {
namespace {

TEST(DetachedProcess, InheritsNoDescriptorBeyondTheStandardStreams) {
  qv::test::ScratchDir dir("detached");
  // Open without close-on-exec, as a library's socket pair or pipe may be.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int high = ::fcntl(pipe_fds[1], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  const auto report = dir.path() / "open";
  // The shell's own test: $$ is the started program itself.
  const std::string script = "for n in 0 1 2 " + std::to_string(pipe_fds[0]) + " " + std::to_string(pipe_fds[1]) +
                             " " + std::to_string(high) + "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done > '" +
                             report.string() + ".tmp' 2>/dev/null; mv '" + report.string() + ".tmp' '" +
                             report.string() + "'";
  std::atomic<bool> ended{false};
  std::atomic<int> status{-1};
  auto pid = spawn_detached({.argv = {"/bin/sh", "-c", script}, .on_exit = [&](const ExitStatus& s) {
                               status = s.code.value_or(-1);
                               ended = true;
                             }});
  ASSERT_TRUE(pid) << pid.error();
  for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qv::test::read_file(report), "0 1 2 ");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(high);
}

}  // namespace
}  // namespace qv::platform
