#include "quorvane/platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_test/process_tree.h"

// The address sanitizer gives every thread a signal stack of its own; without
// that, these tests see only the stacks the program installs.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "use_sigaltstack=0";
}

namespace {

using qv::platform::ChildProcess;
using qv::platform::ExitStatus;
using qv::platform::SpawnOptions;
using qv::test::process_ended;
using qv::test::process_group_members;
using qv::test::process_group_of;
using qv::test::within;
using namespace std::chrono_literals;

SpawnOptions child(std::vector<std::string> args) {
  SpawnOptions o;
  o.argv.push_back(QV_PROCESS_CHILD);
  for (auto& a : args) o.argv.push_back(std::move(a));
  return o;
}

TEST(Process, ExitStatusText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
    bool success;
  };
  const Case cases[] = {
      {"clean exit", {"exit", "0"}, "exit code: 0", true},
      {"failure code", {"exit", "3"}, "exit code: 3", false},
      {"killed by a signal", {"signal", "15"}, "signal: 15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = qv::platform::run_process(child(c.args));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->status.text(), c.expected);
    EXPECT_EQ(out->status.success(), c.success);
  }
}

// The child fills stderr before it writes stdout: draining one stream after
// the other would deadlock on the full pipe.
TEST(Process, BothStreamsDrainedConcurrently) {
  auto out = qv::platform::run_process(child({"both-streams"}));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->status.text(), "exit code: 0");
  EXPECT_EQ(out->stdout_text, std::string(1 << 20, 'o'));
  EXPECT_EQ(out->stderr_text, std::string(1 << 20, 'e'));
}

TEST(Process, LineCallbacksGetWholeLines) {
  std::mutex m;
  std::vector<std::string> out_lines, err_lines;
  SpawnOptions o = child({"lines"});
  o.on_stdout_line = [&](std::string_view l) {
    std::lock_guard lock(m);
    out_lines.emplace_back(l);
  };
  o.on_stderr_line = [&](std::string_view l) {
    std::lock_guard lock(m);
    err_lines.emplace_back(l);
  };
  auto proc = ChildProcess::spawn(std::move(o));
  ASSERT_TRUE(proc.has_value()) << proc.error();
  EXPECT_EQ(proc->wait()->text(), "exit code: 0");
  EXPECT_EQ(out_lines, (std::vector<std::string>{"a", "b\r", "", "c"}));
  EXPECT_EQ(err_lines, std::vector<std::string>{"only"});
  EXPECT_EQ(proc->take_stdout(), "");  // handed over, not collected
}

// Callbacks run on the reader thread, which has its own signal stack.
TEST(Process, ReaderThreadHasASignalStack) {
  bool has_stack = false;
  SpawnOptions o = child({"lines"});
  o.on_stdout_line = [&](std::string_view) {
    stack_t s{};
    has_stack = ::sigaltstack(nullptr, &s) == 0 && (s.ss_flags & SS_DISABLE) == 0;
  };
  ASSERT_TRUE(qv::platform::run_process(std::move(o)).has_value());
  EXPECT_TRUE(has_stack);
}

TEST(Process, StdinIsEmptyAndEnvironmentAndFolderApply) {
  auto in = qv::platform::run_process(child({"stdin"}));
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->stdout_text, "read=0\n");

  ::setenv("QV_PROCESS_TEST_VAR", "parent", 1);
  SpawnOptions o = child({"env-cwd", "QV_PROCESS_TEST_VAR"});
  o.extra_env = {{"QV_PROCESS_TEST_VAR", "child"}};
  o.working_dir = "/";
  auto env = qv::platform::run_process(std::move(o));
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->stdout_text, "child|/\n");
  ::unsetenv("QV_PROCESS_TEST_VAR");
}

// Without inheritance the child sees the given variables and nothing else,
// whether or not it is tied to this process.
TEST(Process, AReplacedEnvironmentHoldsOnlyTheGivenVariables) {
  ::setenv("QV_PROCESS_TEST_VAR", "parent", 1);
  for (const bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "tied" : "untied");
    SpawnOptions o = child({"environ"});
    o.inherit_env = false;
    o.ends_with_parent = tied;
    o.extra_env = {{"ONLY", "this"}, {"AND", "that=too"}};
    auto env = qv::platform::run_process(std::move(o));
    ASSERT_TRUE(env.has_value()) << env.error();
    EXPECT_EQ(env->stdout_text, "ONLY=this\nAND=that=too\n");
  }
  ::unsetenv("QV_PROCESS_TEST_VAR");
}

// No pipe reaches a child: not another child's, not one this process itself
// inherited without close-on-exec from whoever started it.
TEST(Process, PipesDoNotLeakIntoOtherChildren) {
  auto sleeper = ChildProcess::spawn(child({"sleep-with-grandchild"}));
  ASSERT_TRUE(sleeper.has_value());
  auto fds = qv::platform::run_process(child({"fds"}));
  ASSERT_TRUE(fds.has_value());
  EXPECT_EQ(fds->stdout_text, "");
  ASSERT_TRUE(sleeper->kill().has_value());
}

// A descriptor this process opened without close-on-exec (a library's socket
// pair, say) reaches no child, tied or not: what an untied child starts, a
// browser from the file opener, may outlive this process.
TEST(Process, ChildrenInheritOnlyTheStandardStreams) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int high = ::fcntl(pipe_fds[1], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  // $$ is the shell itself, so its own descriptors are what is listed.
  const std::string script = "for n in 0 1 2 " + std::to_string(pipe_fds[0]) + " " + std::to_string(pipe_fds[1]) +
                             " " + std::to_string(high) + "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; true";
  for (bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "tied" : "untied");
    auto listed = qv::platform::run_process({.argv = {"/bin/sh", "-c", script}, .ends_with_parent = tied});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->stdout_text, "0 1 2 ");
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(high);
}

TEST(Process, SpawnFailures) {
  struct Case {
    const char* name;
    SpawnOptions options;
    const char* expected;
  };
  SpawnOptions missing_dir = child({"exit", "0"});
  missing_dir.working_dir = "/nonexistent-folder-qv";
  Case cases[] = {
      {"no such program", {{"/nonexistent/qv-program"}}, "failed to start /nonexistent/qv-program: No such file or directory (os error 2)"},
      {"name not on PATH", {{"qv-no-such-program-anywhere"}}, "failed to start qv-no-such-program-anywhere: No such file or directory (os error 2)"},
      {"empty command line", {}, "empty command line"},
      {"missing working folder", missing_dir,
       "failed to start " QV_PROCESS_CHILD ": No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ChildProcess::spawn(std::move(c.options));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }
}

// A grandchild in the same group holds the pipes open: kill must end the whole
// group, or wait would never see end of file.
TEST(Process, TimeoutThenKillEndsTheGroup) {
  auto proc = ChildProcess::spawn(child({"sleep-with-grandchild"}));
  ASSERT_TRUE(proc.has_value());
  auto early = proc->wait_for_ms(50);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(proc->kill().has_value());
  auto status = proc->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "signal: 9");
  EXPECT_TRUE(proc->kill().has_value());  // already ended: nothing to do

  auto quick = ChildProcess::spawn(child({"exit", "4"}));
  ASSERT_TRUE(quick.has_value());
  auto done = quick->wait_for_ms(10'000);
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->text(), "exit code: 4");
}

// A wait with a timeout wakes when the child ends, also while another thread
// waits on it (and reaps it) at the same time; both get its status.
TEST(Process, WaitForSeesTheEndWhileAnotherThreadWaits) {
  auto proc = ChildProcess::spawn({.argv = {"/bin/sh", "-c", "sleep 0.3; exit 5"}});
  ASSERT_TRUE(proc.has_value()) << proc.error();
  auto other = std::async(std::launch::async, [&] { return proc->wait(); });
  auto seen = proc->wait_for_ms(600'000);
  ASSERT_TRUE(seen.has_value() && seen->has_value());
  EXPECT_EQ((*seen)->text(), "exit code: 5");
  auto waited = other.get();
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_EQ(waited->text(), "exit code: 5");
}

// A parent killed outright takes its children and their children with it,
// even though the thread that started them had long ended; only a child
// started to outlive it stays.
// terminate: a child that handles SIGTERM ends as it chooses, and what it
// left in its group ends after it; one that ignores SIGTERM is killed once
// the grace time is up.
TEST(Process, TerminateLetsTheChildTidyUpThenEndsItsGroup) {
  const struct {
    const char* name;
    const char* script;
    std::int64_t grace_ms;
    const char* status;
    const char* last_line;
  } cases[] = {
      {"tidies up", "trap 'echo tidied; exit 3' TERM; sleep 60 & echo ready; wait", 20'000, "exit code: 3", "tidied"},
      {"ignores it", "trap '' TERM; echo ready; while :; do sleep 1; done", 200, "signal: 9", "ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> lines;
    std::promise<void> ready;
    auto proc = ChildProcess::spawn({.argv = {"/bin/sh", "-c", c.script}, .on_stdout_line = [&](std::string_view l) {
                                       std::lock_guard lock(mutex);
                                       lines.emplace_back(l);
                                       if (l == "ready") ready.set_value();
                                     }});
    ASSERT_TRUE(proc.has_value()) << proc.error();
    ASSERT_EQ(ready.get_future().wait_for(20s), std::future_status::ready);
    const pid_t group = process_group_of(proc->pid());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(proc->terminate(c.grace_ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    auto status = proc->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->text(), c.status);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(lines.back(), c.last_line);
    }
    EXPECT_TRUE(within(10s, [&] { return process_group_members(group).empty(); }));
    EXPECT_TRUE(proc->terminate(c.grace_ms).has_value());  // already ended: nothing to do
  }
}

TEST(Process, ChildrenAndGrandchildrenEndWithAKilledParent) {
  for (const bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "tied" : "untied");
    std::promise<std::pair<pid_t, pid_t>> reported;
    auto parent = ChildProcess::spawn(
        {.argv = {QV_PROCESS_PARENT, QV_PROCESS_CHILD, tied ? "tied" : "untied"},
         .on_stdout_line = [&](std::string_view line) {
           int child = 0, grandchild = 0;
           if (std::sscanf(std::string(line).c_str(), "PIDS %d %d", &child, &grandchild) == 2) {
             reported.set_value({child, grandchild});
           }
         }});
    ASSERT_TRUE(parent.has_value()) << parent.error();
    auto future = reported.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [child, grandchild] = future.get();
    const pid_t group = process_group_of(child);
    ASSERT_GT(group, 0);
    EXPECT_NE(group, process_group_of(parent->pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(process_ended(child));
    EXPECT_FALSE(process_ended(grandchild));

    ASSERT_TRUE(parent->kill().has_value());  // SIGKILL: no code of the parent runs
    if (tied) {
      EXPECT_TRUE(within(2000ms, [&] { return process_group_members(group).empty(); }))
          << ::testing::PrintToString(process_group_members(group));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(process_ended(child));
      EXPECT_FALSE(process_ended(grandchild));
      ::kill(-group, SIGKILL);
    }
  }
}

TEST(Process, WhatAnEndedChildLeftInItsGroupEndsWithIt) {
  auto run = qv::platform::run_process(child({"exit-leaving-grandchild"}));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->status.text(), "exit code: 0");
  const pid_t grandchild = std::atoi(run->stdout_text.c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(within(2000ms, [&] { return process_ended(grandchild); }));
}

}  // namespace
