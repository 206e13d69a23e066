/*
 * Tests the session log from line formatting to the deletion of aged files. The fixture puts a
 * settable clock and a path observer in place of the real ones and resets the process-wide log
 * around each test, so timestamps and file names are exact. Most tests open the log in a scratch
 * folder, write through the public functions and compare the file's text. The published path is
 * checked both in the `QUORVANE_SESSION_LOG` variable and through the observer. Retention tests
 * set file times by hand relative to the same fixed moment.
 */
#include "logger.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Holds the fake time as a raw tick count, since the clock hook is a plain function with no state
// of its own. It is atomic because the concurrent test has several threads logging at once.
std::atomic<Clock::rep> g_fake_now{0};
Clock::time_point fake_clock() { return Clock::time_point(Clock::duration(g_fake_now.load())); }
void set_fake_now(Clock::time_point t) { g_fake_now.store(t.time_since_epoch().count()); }

// 2025-03-07 14:05:09 UTC; the tests run with TZ=UTC so local time is UTC.
constexpr Clock::time_point kMarch7 = Clock::time_point(std::chrono::seconds(1741356309));

std::vector<std::string> g_observed;
void observe_path(const char* path) { g_observed.emplace_back(path); }

using qv::test::read_file;

// `getline` strips the line feed, so expected lines are written without one.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::unsetenv("QUORVANE_SESSION_LOG");
    // Clears whatever an earlier test left open before the fake clock and observer go in.
    qv::reset_session_log_for_tests();
    qv::set_session_log_clock(fake_clock);
    qv::set_session_log_path_observer(observe_path);
    g_observed.clear();
    set_fake_now(kMarch7);
  }
  void TearDown() override {
    qv::reset_session_log_for_tests();
    qv::set_session_log_path_observer(nullptr);
    qv::set_session_log_clock(nullptr);
  }
  // Gives a visible marker for an unset variable, so that it can't be mistaken for one set to an
  // empty string.
  static std::string session_variable() {
    const char* v = std::getenv("QUORVANE_SESSION_LOG");
    return v != nullptr ? v : "<unset>";
  }
  // Must stay above `dir_`, which refers to this object's path: members are initialised in the
  // order they are declared.
  qv::test::ScratchDir scratch_{"logger"};
  const fs::path& dir_ = scratch_.path();
};

TEST(LogLine, FormatAndEscaping) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    const char* name;
    Clock::duration offset;
    const char *level, *target, *message, *detail;
    const char* expected;
  };
  // Each CR and LF is escaped on its own, so `\r\n` becomes four visible characters. The ` | `
  // separator appears only with a non-empty detail, and a lone line feed counts as one. Times are
  // cut, not rounded: 1999 µs gives `.001`.
  const Case cases[] = {
      {"first line of a session", 42ms, "info", "logger", "session started pid=4242", "",
       "2025-03-07 14:05:09.042 [info] [logger] session started pid=4242\n"},
      {"CR LF in the message", 0ms, "warn", "app", "a\r\nb", "", "2025-03-07 14:05:09.000 [warn] [app] a\\r\\nb\n"},
      {"detail appended", 999ms, "error", "task", "failed", "x=1", "2025-03-07 14:05:09.999 [error] [task] failed | x=1\n"},
      {"detail of only a line feed", 7ms, "info", "app", "m", "\n", "2025-03-07 14:05:09.007 [info] [app] m | \\n\n"},
      {"CR first, then LF, in the detail", 0ms, "info", "app", "", "\n\r", "2025-03-07 14:05:09.000 [info] [app]  | \\n\\r\n"},
      {"sub-millisecond part is truncated", 1999us, "info", "app", "m", "", "2025-03-07 14:05:09.001 [info] [app] m\n"},
      {"empty level and target", 0ms, "", "", "m", "", "2025-03-07 14:05:09.000 [] [] m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::format_log_line(kMarch7 + c.offset, c.level, c.target, c.message, c.detail), c.expected);
  }
}

TEST_F(LoggerTest, InitWritesFirstLineAndPublishesPath) {
  // The comparison with the whole file below proves that this line was neither written nor kept
  // for later.
  qv::write_log("info", "app", "before init is dropped");
  set_fake_now(kMarch7 + 42ms);
  qv::init_session_log(dir_);
  fs::path log = dir_ / "logs" / "client-2025-03-07.log";
  EXPECT_EQ(read_file(log),
            "2025-03-07 14:05:09.042 [info] [logger] session started pid=" + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(session_variable(), log.string());
  EXPECT_EQ(g_observed, std::vector<std::string>{log.string()});
  EXPECT_EQ(qv::session_log_date(), "2025-03-07");
}

TEST_F(LoggerTest, PrivateFromTheFirstLine) {
  const fs::path app = dir_ / "new app folder";
  ::umask(022);
  // Under umask 022 default modes would come out as 0755 for folders and 0644 for the file, so the
  // modes expected below appear only if the logger asks for them itself.
  qv::init_session_log(app);
  struct stat info {};
  for (const auto& [path, mode] : {std::pair{app, 0700u}, std::pair{app / "logs", 0700u},
                                   std::pair{app / "logs" / "client-2025-03-07.log", 0600u}}) {
    SCOPED_TRACE(path.string());
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits and keeps the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

TEST_F(LoggerTest, InitFailures) {
  // A file where the logs folder belongs: no log and no variable.
  std::ofstream(dir_ / "logs") << "x";
  qv::init_session_log(dir_);
  EXPECT_EQ(session_variable(), "<unset>");
  fs::remove(dir_ / "logs");

  // The day's file can't be opened: the variable is already set, lines drop.
  fs::create_directories(dir_ / "logs" / "client-2025-03-07.log");
  qv::init_session_log(dir_);
  EXPECT_EQ(session_variable(), (dir_ / "logs" / "client-2025-03-07.log").string());
  qv::write_log("info", "app", "dropped");
  // The folder still occupies the log's path, so the write neither replaced it nor failed loudly.
  EXPECT_FALSE(fs::is_regular_file(dir_ / "logs" / "client-2025-03-07.log"));
}

TEST_F(LoggerTest, DaySwitchMovesToTheNewFile) {
  set_fake_now(Clock::time_point(std::chrono::seconds(1741391999)) + 900ms);  // 23:59:59.900
  qv::init_session_log(dir_);
  qv::write_log("info", "app", "late");
  fs::path day1 = dir_ / "logs" / "client-2025-03-07.log";
  fs::path day2 = dir_ / "logs" / "client-2025-03-08.log";

  // The new day's file can't be opened: lines go on into the old file.
  fs::create_directories(day2);
  // 1741392000 is midnight UTC, one second after the value used above, so this write is the first
  // of the new day.
  set_fake_now(Clock::time_point(std::chrono::seconds(1741392000)) + 5ms);
  qv::write_log("info", "app", "still old file");
  EXPECT_EQ(session_variable(), day1.string());
  fs::remove(day2);

  // The clock has not moved since the failed switch. The line landing in the new file shows that
  // the switch is tried again on a later write.
  qv::write_log("info", "app", "after midnight");
  EXPECT_EQ(lines_of(day2), std::vector<std::string>{"2025-03-08 00:00:00.005 [info] [app] after midnight"});
  auto old_lines = lines_of(day1);
  // The session's opening line, "late" and "still old file". The new file gets no opening line of
  // its own.
  ASSERT_EQ(old_lines.size(), 3u);
  EXPECT_EQ(old_lines[2], "2025-03-08 00:00:00.005 [info] [app] still old file");
  EXPECT_EQ(session_variable(), day2.string());
  // The failed switch was not announced: the observer saw each path once, when its file was really
  // in use.
  EXPECT_EQ(g_observed, (std::vector<std::string>{day1.string(), day2.string()}));
}

TEST_F(LoggerTest, ClientEventsDefaultsAndEscapedLevelAndSource) {
  qv::init_session_log(dir_);
  struct Case {
    const char* name;
    qv::ClientLogRequest request;
    const char* expected_tail;
  };
  // A missing level falls back to `info` and a missing source to `frontend`, but an empty level is
  // kept as empty brackets.
  const Case cases[] = {
      {"no level, no source", {std::nullopt, std::nullopt, "clicked", std::nullopt}, " [info] [frontend] clicked"},
      {"empty level", {std::string(), std::string("page"), "m", std::string("d")}, " [] [page] m | d"},
      {"line breaks in level and source can't forge a line",
       {std::string("info] [x] fake\n2025-03-07 00:00:00.000 [error"), std::string("ui\r\n"), "m", std::nullopt},
       " [info] [x] fake\\n2025-03-07 00:00:00.000 [error] [ui\\r\\n] m"},
  };
  for (const auto& c : cases) qv::log_client_event(c.request);
  auto lines = lines_of(dir_ / "logs" / "client-2025-03-07.log");
  // One opening line plus one per case. A line break that got through unescaped would raise the
  // count.
  ASSERT_EQ(lines.size(), 1 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The timestamp, as in `2025-03-07 14:05:09.000`, takes 23 characters; the comparison starts
    // at the space after it. Index `i + 1` skips the opening line.
    EXPECT_EQ(lines[i + 1].substr(23), cases[i].expected_tail);
  }
}

TEST_F(LoggerTest, ConcurrentWritersLeaveWholeLines) {
  qv::init_session_log(dir_);
  constexpr int kThreads = 8, kLines = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        qv::write_log("info", "task", "thread=" + std::to_string(t) + " line=" + std::to_string(i), "payload-xyz");
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = lines_of(dir_ / "logs" / "client-2025-03-07.log");
  // 8 threads of 10,000 lines plus the opening line make 80,001.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The level and target part is 15 characters long, so the message starts at 23 + 15 = 38, the
    // offset parsed below.
    ASSERT_EQ(line.substr(23, 15), " [info] [task] ") << line;
    ASSERT_TRUE(line.ends_with(" | payload-xyz")) << line;
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + 38, "thread=%d line=%d", &t, &n), 2) << line;
    // Threads may interleave freely, but each one's own numbers must run 0, 1, 2 and so on without
    // a gap or repeat.
    ASSERT_EQ(n, next[t]++) << "lines of one thread out of order or lost";
  }
}

// Retention, against a fixed "now" so the cut-off is exact.
TEST_F(LoggerTest, RetentionDeletesOnlyAgedMatchingFiles) {
  const Clock::time_point now = kMarch7;
  // 2,592,000 seconds are 30 days, which puts the cut-off at 2025-02-05 14:05:09.
  const Clock::time_point cutoff = now - std::chrono::seconds(2'592'000);
  const Clock::time_point old = cutoff - 24h;
  qv::init_session_log(dir_);  // current file: logs/client-2025-03-07.log

  struct Entry {
    const char* path;
    Clock::time_point written;
    bool deleted;
  };
  // Name and age must both match. A file written exactly at the cut-off stays while one a
  // millisecond older goes, and `client_legacy.log` counts only inside `logs`.
  const Entry entries[] = {
      {"logs/client-2024-01-01.log", old, true},
      {"logs/client_legacy.log", old, true},
      {"logs/client-2025-03-07.log", old, false},  // the open file, however old
      {"logs/client-2024-01-01.txt", old, false},
      {"logs/client-at-cutoff.log", cutoff, false},
      {"logs/client-just-before.log", cutoff - 1ms, true},
      {"logs/client-recent.log", now - 1h, false},
      {"logs/client-\xff\xfe.log", old, false},  // not UTF-8
      {"local-ai/local-ai-2024-01-01.log", old, true},
      {"local-ai/client_legacy.log", old, false},
      {"crashes/crash-2024-01-01.log", old, true},
      {"crashes/client_legacy.log", old, false},
      {"crashes/quorvane_crash_2024-01-01_00-00-00_pid1.dmp", old, true},
      {"crashes/quorvane.dmp", old, true},
      {"crashes/other.dmp", old, false},
      {"crashes/quorvane_crash_recent.dmp", now - 1h, false},
      {"crashes/README.txt", old, false},
  };
  fs::create_directories(dir_ / "local-ai");
  fs::create_directories(dir_ / "crashes");
  fs::create_directories(dir_ / "logs" / "client-old.log");  // a folder is never deleted
  // Name and age would both qualify, so only its being a folder keeps it.
  fs::last_write_time(dir_ / "logs" / "client-old.log", std::chrono::file_clock::from_sys(old));
  for (const auto& e : entries) {
    fs::path p = dir_ / e.path;
    // The session's own log already exists and is left alone, since opening it here would truncate
    // it.
    if (!fs::exists(p)) std::ofstream(p) << "x";
    // Set after the file is written, because writing would move the time back to the present.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(e.written));
  }

  qv::Result<std::uint64_t> deleted = qv::cleanup_old_client_logs(dir_);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();

  std::uint64_t expected = 0;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(fs::exists(dir_ / e.path), !e.deleted);
    expected += e.deleted ? 1 : 0;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "logs" / "client-old.log"));
  EXPECT_EQ(*deleted, expected);

  // Every deletion must leave its own line in the current log, worded differently for logs and
  // crash dumps. The table marks seven entries for deletion, so seven lines are expected.
  std::uint64_t logged = 0;
  for (const auto& line : lines_of(dir_ / "logs" / "client-2025-03-07.log")) {
    if (line.find("[info] [logger] deleted old client log log_name=") != std::string::npos ||
        line.find("[info] [logger] deleted old crash dump file_name=") != std::string::npos) {
      ++logged;
    }
  }
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(qv::cleanup_old_client_logs(dir_ / "missing"), 0u);
}

TEST_F(LoggerTest, RetentionErrors) {
  fs::create_directories(dir_ / "logs");
  // Thirty days before this moment lies below the earliest time the clock can represent, so no
  // cut-off can be computed.
  set_fake_now(Clock::time_point::min() + 1h);
  EXPECT_EQ(qv::cleanup_log_folder(dir_ / "logs", "client-", std::nullopt, true),
            qv::Result<std::uint64_t>(qv::fail("Invalid log retention cutoff")));
  set_fake_now(kMarch7);
  std::ofstream(dir_ / "crashes") << "a file, not a folder";
  // A path that is not a folder counts as nothing to delete, not as an error.
  EXPECT_EQ(qv::cleanup_crash_dumps(dir_ / "crashes"), 0u);
}

}  // namespace
