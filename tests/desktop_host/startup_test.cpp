// Start-up of the real program as a child process, in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/process.h"
#include "quorvane/version.h"
#include "test_support.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

std::string session_log(const fs::path& app_data) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app_data / "logs", ec)) all += test::read_file(entry.path());
  return all;
}

std::string crash_logs(const fs::path& app_data) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app_data / "crashes", ec)) {
    if (entry.path().filename().string().starts_with("crash-")) all += test::read_file(entry.path());
  }
  return all;
}

// No display at all: the start lines are written in order, then building the
// application fails and the process ends through the fatal path.
TEST(Startup, StartLinesInOrderThenFatalExitWithoutDisplay) {
  test::TempEnv home;
  auto run = platform::run_process(
      {.argv = {QV_APP_BINARY, "quorvane://auth/callback?code=secret-code&state=1"},
       .extra_env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 101) << run->status.text() << "\n" << run->stderr_text;

  std::string log = session_log(home.app_dir());
  const std::string in_order[] = {"[info] [app] starting Quorvane client version=" + std::string(kProductVersion),
                                  "[info] [app] startup args count=2", "[info] [app] current_exe resolved file_ext=\n",
                                  "[info] [app] current_dir resolved"};
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    SCOPED_TRACE(line);
    std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << log;
    at = found;
  }
  EXPECT_EQ(log.find("secret-code"), std::string::npos);
  EXPECT_NE(crash_logs(home.app_dir()).find("error while building Quorvane: cannot open display"),
            std::string::npos);
  EXPECT_NE(run->stderr_text.find("error while building Quorvane"), std::string::npos);
}

// "--version" and "--help" print and end before anything else: no window is
// asked for (no display here), and the empty home stays empty (no session
// log, no crash log, no data folder).
TEST(Startup, VersionAndHelpPrintAndExitWithoutTouchingTheHome) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;  // the start of standard output
  } const cases[] = {
      {{"--version"}, "Quorvane " + std::string(kProductVersion) + "\n"},
      {{"--help"}, "Usage: quorvane_app [quorvane://URL]\n"},
      {{"quorvane://auth/callback?code=1", "--version"}, "Quorvane " + std::string(kProductVersion) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    test::TempEnv home;
    std::vector<std::string> argv = {QV_APP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = platform::run_process(
        {.argv = argv, .working_dir = home.root(), .extra_env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, 0) << run->status.text() << "\n" << run->stderr_text;
    EXPECT_TRUE(run->stdout_text.starts_with(c.printed)) << run->stdout_text;
    EXPECT_EQ(run->stderr_text, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      if (!entry.is_directory()) left.push_back(entry.path().string());
    }
    for (const char* dir : {"home", "data", "config", "cache"}) {
      EXPECT_TRUE(fs::is_empty(home.root() / dir)) << dir;
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// An application data folder that cannot be made (the data home is a file):
// the fatal start-up error with its text, in the crash log under the working
// folder, instead of a silent start without a log.
TEST(Startup, UnusableAppDataFolderIsFatal) {
  test::TempEnv home;
  const fs::path blocker = home.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  auto run = platform::run_process({.argv = {QV_APP_BINARY},
                                    .working_dir = home.root(),
                                    .extra_env = {{"XDG_DATA_HOME", blocker.string()}, {"DISPLAY", ""}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 101) << run->status.text() << "\n" << run->stderr_text;
  EXPECT_NE(run->stderr_text.find("Quorvane: failed to resolve app data directory: \""), std::string::npos)
      << run->stderr_text;
  const std::string crash_log = crash_logs(home.root());
  EXPECT_NE(crash_log.find("main.cpp:"), std::string::npos) << "the entry carries the source location: " << crash_log;
  EXPECT_NE(crash_log.find("failed to resolve app data directory: \""), std::string::npos) << crash_log;
}

// An upload that a crash cut off is "interrupted" after the next start, before
// any window exists, so it is never taken for one still running.
TEST(Startup, UploadsLeftRunningAreMarkedInterrupted) {
  test::TempEnv home;
  test::write_file(home.app_dir() / "publishing-state.json",
                   R"({"settings":{},"tasks":[{"localPublishId":"u","platform":"youtube","sourceVideoPath":"/v.mp4",)"
                   R"("title":"t","description":"","categoryId":"20","privacyStatus":"public","status":"uploading",)"
                   R"("uploadProgress":0.4,"createdAt":"1","updatedAt":"1"}],"youtubeAccounts":[]})");
  auto run = platform::run_process({.argv = {QV_APP_BINARY}, .extra_env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}});
  ASSERT_TRUE(run) << run.error();
  const std::string state = test::read_file(home.app_dir() / "publishing-state.json");
  EXPECT_NE(state.find(R"("status": "interrupted")"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("currentErrorCode": "publish_interrupted")"), std::string::npos) << state;
  EXPECT_EQ(state.find("uploading"), std::string::npos) << state;
}

// A running update helper holds update.lock (this test process stands in,
// recorded as its holder) and "installing" exists: the application leaves
// the relaunch marker, logs the deferral, says why and ends with 0 before
// anything else happens.
TEST(Startup, DefersWhileTheUpdateHelperInstalls) {
  test::TempEnv home;
  fs::path updater = home.app_dir() / "updater";
  fs::create_directories(updater);
  std::ofstream(updater / "installing") << "1";
  auto holder = platform::FileLock::try_acquire(updater / "update.lock");
  ASSERT_TRUE(holder && *holder);
  ASSERT_TRUE((*holder)->record_holder());

  // No notification service here: the reason goes to standard error.
  auto run = platform::run_process(
      {.argv = {QV_APP_BINARY}, .extra_env = {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0) << run->stderr_text;
  EXPECT_NE(run->stderr_text.find("An update of Quorvane is being installed. Quorvane starts again by itself when the "
                                  "update is done."),
            std::string::npos)
      << run->stderr_text;
  EXPECT_EQ(test::read_file(updater / "relaunch-after-install"), "1");
  std::string log = session_log(home.app_dir());
  EXPECT_NE(log.find("[info] [update] startup deferred while update helper installs the prepared version"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("starting Quorvane client"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.app_dir() / "state.json"));
}

// A marker a killed helper left, with update.lock free or held by a program
// that is no helper: the start goes on (here to the fatal path without a
// display) and the marker is gone.
TEST(Startup, NoDeferralWithoutAHelperHoldingTheLock) {
  for (const bool foreign_holder : {false, true}) {
    SCOPED_TRACE(foreign_holder ? "held by another program" : "lock free");
    test::TempEnv home;
    fs::path updater = home.app_dir() / "updater";
    fs::create_directories(updater);
    std::ofstream(updater / "installing") << "1";
    std::optional<platform::ChildProcess> holder;
    if (foreign_holder) {
      holder.emplace(*platform::ChildProcess::spawn({.argv = {"flock", (updater / "update.lock").string(), "sleep", "60"}}));
      for (int i = 0; i < 200 && !platform::is_file_lock_held(updater / "update.lock").value_or(false); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    auto run = platform::run_process({.argv = {QV_APP_BINARY}, .extra_env = {{"DISPLAY", ""}, {"GDK_BACKEND", "x11"}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, 101);
    EXPECT_FALSE(fs::exists(updater / "relaunch-after-install"));
    EXPECT_FALSE(fs::exists(updater / "installing"));
  }
}

}  // namespace
}  // namespace qv
