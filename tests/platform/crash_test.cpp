/*
 * Runs the crash child in one mode at a time and checks what it leaves behind: how it ended, what
 * it printed, and the files in its crash folder. The mode is the child's first argument and the
 * application data folder its second, so runs given different folders can't mix their dumps. Fatal
 * signals must end the process by that signal and leave a .dmp report, while uncaught exceptions
 * add entries to a daily log. Most checks run after the child has ended; the test that sends a
 * signal from outside first polls for the read-me to learn that the child is up.
 */
#include "quorvane/platform/crash.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;

using qv::test::read_file;

// The pattern must match the whole file name, not a part of it. Subfolders are not searched, and
// the order of the results is unspecified. A missing folder makes directory_iterator throw, which
// fails the test.
std::vector<fs::path> files_matching(const fs::path& dir, const std::regex& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
  }
  return out;
}

// Read from the same clock as the handler's: time() reads a coarser one that
// may still be in the last second when the handler's is in the next.
std::string local_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // Zero-padded fields from year down to second, so comparing two stamps as strings compares them
  // in time. The 19 characters and the terminator fit in text.
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

class CrashTest : public ::testing::Test {
 protected:
  // Runs the crash child; ASan must leave fatal signals to our handler.
  qv::platform::ProcessOutput run(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) {
    qv::platform::SpawnOptions o;
    o.argv = {QV_CRASH_CHILD};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = cwd;
    o.extra_env = {{"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0"}};
    auto out = qv::platform::run_process(std::move(o));
    EXPECT_TRUE(out.has_value()) << out.error();
    // When the child can't be started the failure is already recorded, and the test goes on with a
    // default output.
    return out.value_or(qv::platform::ProcessOutput{});
  }
  qv::test::ScratchDir scratch_{"crash"};
  // A reference into scratch_, which therefore has to be declared first.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(CrashTest, ReadmeWrittenOnceAndStartLineNamesTheFolder) {
  fs::path crashes = dir_ / "app" / "crashes";
  auto first = run({"install", (dir_ / "app").string()});
  EXPECT_EQ(first.status.text(), "exit code: 0");
  // Position 0 means the start line comes before anything else on standard error.
  EXPECT_EQ(first.stderr_text.find("Quorvane crash dumps: " + crashes.string() + "\n"), 0u) << first.stderr_text;
  // The read-me names this system's folders, not another system's.
  const std::string readme = qv::platform::crash_readme_text(dir_ / "app" / "logs");
  EXPECT_EQ(read_file(crashes / "README.txt"), readme);
  EXPECT_NE(readme.find("Native and session logs are appended to " + (dir_ / "app" / "logs").string() +
                        "/client-YYYY-MM-DD.log (one file per day).\r\n"),
            std::string::npos);

  // Marked text tells a file left alone from one written again with the same content.
  std::ofstream(crashes / "README.txt") << "kept";
  run({"install", (dir_ / "app").string()});
  EXPECT_EQ(read_file(crashes / "README.txt"), "kept");

  // With the file gone, the next start must write the full text again.
  fs::remove(crashes / "README.txt");
  run({"install", (dir_ / "app").string()});
  EXPECT_EQ(read_file(crashes / "README.txt"), readme);

  // No application data folder: the relative folder crashes under the working folder.
  auto relative = run({"install"}, dir_);
  EXPECT_EQ(relative.stderr_text.find("Quorvane crash dumps: crashes\n"), 0u) << relative.stderr_text;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "crashes" / "README.txt"));
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so 0700 also
// demands that the special bits are clear. If stat fails, the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(CrashTest, FatalSignalLeavesADumpOfTheNamedForm) {
  struct Case {
    const char* mode;
    int signal;
    const char* name;
  };
  // 11 and 6 are the Linux numbers of these signals. Each case has its own application data
  // folder, so exactly one dump is expected in each.
  for (const Case& c : {Case{"segv", 11, "SIGSEGV"}, Case{"abort", 6, "SIGABRT"}}) {
    SCOPED_TRACE(c.mode);
    fs::path app = dir_ / c.mode;
    std::string before = local_stamp();
    auto out = run({c.mode, app.string()});
    std::string after = local_stamp();
    // The process must die of the signal itself; a handler that ended it with an exit code would
    // give another text.
    EXPECT_EQ(out.status.text(), "signal: " + std::to_string(c.signal));
    auto dumps = files_matching(app / "crashes", std::regex(R"(quorvane_crash_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_pid\d+\.dmp)"));
    ASSERT_EQ(dumps.size(), 1u);
    // The handler computes local time by hand; it must agree with the C library.
    std::string stamp = dumps[0].filename().string().substr(15, 19);
    // "quorvane_crash_" is 15 characters and the stamp 19, hence substr(15, 19). The stamp has the
    // form of local_stamp(), so it must lie between the two taken around the run; all three may be
    // equal within one second.
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    std::string report = read_file(dumps[0]);
    EXPECT_NE(report.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")\n"), std::string::npos) << report;
    EXPECT_NE(report.find("fault address: 0x"), std::string::npos);
    EXPECT_NE(report.find("\napplication version: 0.1.33\n"), std::string::npos) << report;
    // rip is the x86-64 instruction pointer, so this check ties the test to that processor.
    EXPECT_NE(report.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 30);  // registers and frames
    EXPECT_NE(out.stderr_text.find("Quorvane crash dump written to " + dumps[0].string() + "\n"), std::string::npos)
        << out.stderr_text;
    // Private from the first write, the data folder made by the handler included.
    EXPECT_EQ(mode_of(app), 0700u);
    EXPECT_EQ(mode_of(app / "crashes"), 0700u);
    EXPECT_EQ(mode_of(dumps[0]), 0600u);
    EXPECT_EQ(mode_of(app / "crashes" / "README.txt"), 0600u);
  }
  // A write to address 16 reports that address.
  auto segv = files_matching(dir_ / "segv" / "crashes", std::regex(R"(.*\.dmp)"));
  ASSERT_EQ(segv.size(), 1u);
  // 16 is 0x10, and the newline keeps a longer address such as 0x100 from matching.
  EXPECT_NE(read_file(segv[0]).find("fault address: 0x10\n"), std::string::npos);
}

// The head of a log entry up to the process id. It is not anchored, so a caller can check its
// position or count the entries.
const std::regex kEntryStart(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[panic\] pid=\d+ )");

TEST_F(CrashTest, UncaughtExceptionOnMainThreadExits101WithCrashLogEntry) {
  auto out = run({"throw-main", dir_.string()});
  EXPECT_EQ(out.status.text(), "exit code: 101");
  auto logs = files_matching(dir_ / "crashes", std::regex(R"(crash-\d{4}-\d\d-\d\d\.log)"));
  ASSERT_EQ(logs.size(), 1u);
  std::string log = read_file(logs[0]);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, kEntryStart)) << log;
  // The head stands at the very start and the suffix is compared whole, so the log holds this
  // entry and nothing else.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(m.suffix().str(), "thread 'main' uncaught exception of type std::runtime_error:\nboom on main\n");
  EXPECT_NE(out.stderr_text.find("boom on main"), std::string::npos);
}

TEST_F(CrashTest, UncaughtExceptionOnOtherThreadsLeavesTheProcessRunning) {
  // The child prints its line after polling the log for two entries, or giving up after 500 rounds
  // of 10 ms, about 5 seconds. The exit code and output show that neither exception ended it.
  auto out = run({"throw-threads", dir_.string()});
  EXPECT_EQ(out.status.text(), "exit code: 0");
  EXPECT_EQ(out.stdout_text, "still alive\n");
  auto logs = files_matching(dir_ / "crashes", std::regex(R"(crash-\d{4}-\d\d-\d\d\.log)"));
  ASSERT_EQ(logs.size(), 1u);  // both entries in one day's file
  std::string log = read_file(logs[0]);
  // The threads race, so the entries may come in either order and each is searched for on its own.
  // The first comes through the failure reporter for task threads, the second from a plain
  // std::thread.
  EXPECT_NE(log.find(" thread 'pipeline-job' ended by an uncaught exception:\nboom in task\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" uncaught exception of type std::logic_error:\nboom in raw thread\n"), std::string::npos) << log;
  // Counting the heads shows that neither exception was logged twice.
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), kEntryStart), std::sregex_iterator()), 2);
}

}  // namespace

namespace {

// With no dump or several, the text is "dumps: N", so a search for report text fails and the
// message shows the count.
std::string only_dump(const fs::path& crashes) {
  auto dumps = files_matching(crashes, std::regex(R"(.*\.dmp)"));
  return dumps.size() == 1 ? read_file(dumps[0]) : "dumps: " + std::to_string(dumps.size());
}

// Fatal signals end the process with a report even when another handler was
// chained to ours, when another process sent the signal, and when a worker
// thread overflowed its stack.
TEST_F(CrashTest, FatalSignalsEndTheProcessInEveryWay) {
  auto chained = run({"chained-segv", (dir_ / "chained").string()});
  EXPECT_EQ(chained.status.text(), "signal: 11");
  EXPECT_NE(only_dump(dir_ / "chained" / "crashes").find("fault address: 0x10\n"), std::string::npos);

  auto overflow = run({"overflow-worker", (dir_ / "overflow").string()});
  EXPECT_EQ(overflow.status.text(), "signal: 11");
  const std::string report = only_dump(dir_ / "overflow" / "crashes");
  EXPECT_NE(report.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << report;

  // Started without run(), which returns only after the child has ended: here the child's pid is
  // needed while it waits.
  qv::platform::SpawnOptions o;
  o.argv = {QV_CRASH_CHILD, "wait", (dir_ / "killed").string()};
  o.extra_env = {{"ASAN_OPTIONS", "handle_segv=0"}};
  auto child = qv::platform::ChildProcess::spawn(std::move(o));
  ASSERT_TRUE(child) << child.error();
  // Polls for up to 5 seconds for the read-me, a sign that installation has begun. The pause after
  // the loop leaves time for the rest of it before the signal is sent.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "killed" / "crashes" / "README.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(child->pid(), SIGSEGV), 0);
  auto status = child->wait_for_ms(10000);
  ASSERT_TRUE(status && status->has_value()) << "the process did not end";
  EXPECT_EQ((*status)->text(), "signal: 11");
  const std::string sent = only_dump(dir_ / "killed" / "crashes");
  // A signal sent by kill has a sender instead of a faulting address. This check alone would also
  // pass on "dumps: 0", so the next one is needed to prove that a report exists.
  EXPECT_EQ(sent.find("fault address"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\nsent by pid: " + std::to_string(::getpid()) + "\n"), std::string::npos) << sent;
}

}  // namespace
