// The program itself on a private Xvfb display: it starts, shows window
// "main" with the UI, and the screen (read from the X server's frame buffer,
// not from the program) is not blank.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "all_commands.h"
#include "quorvane/platform/process.h"
#include "quorvane/version.h"
#include "test_support.h"

namespace qv {
namespace {

// The session log's text so far.
std::string session_log_text(const std::filesystem::path& app_dir) {
  std::string log;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(app_dir / "logs", ec)) log += test::read_file(entry.path());
  return log;
}

bool wait_for(const std::function<bool()>& done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(GuiApp, StartsAndPaintsTheUiOnScreen) {
  test::TempEnv home;
  auto display = test::VirtualDisplay::start(home.root() / "fb");
  ASSERT_TRUE(display) << display.error();
  auto app = platform::ChildProcess::spawn(
      {.argv = {QV_APP_BINARY}, .extra_env = {{"DISPLAY", (*display)->name()}, {"GDK_BACKEND", "x11"}}});
  ASSERT_TRUE(app) << app.error();

  // The window paints #faf9f5 first, then the page's text on it.
  test::PixelStats stats;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto exited = app->wait_for_ms(0);
    ASSERT_TRUE(exited && !exited->has_value()) << "the program ended early";
    auto screen = (*display)->read_screen();
    ASSERT_TRUE(screen) << screen.error();
    std::size_t window_pixels = 0;
    for (auto p : screen->pixels) window_pixels += (p == 0xfaf9f5);
    stats = test::pixel_stats(screen->pixels, 0xfaf9f5);
    if (window_pixels > 100000 && stats.distinct_colours > 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(stats.distinct_colours, 8u) << "the screen shows no page";

  // The deep-link scheme is registered once the page is up; the start-up
  // update check of this first run goes out once its configuration is saved.
  wait_for([&] { return session_log_text(home.app_dir()).find("deep link scheme") != std::string::npos; }, 30);
  wait_for([&] { return session_log_text(home.app_dir()).find("startup update check begin") != std::string::npos; }, 30);
  (void)app->kill();
  const std::string log = session_log_text(home.app_dir());
  EXPECT_NE(log.find("deep link scheme"), std::string::npos) << log;
  EXPECT_NE(log.find("starting Quorvane client version=" + std::string(kProductVersion)), std::string::npos);
  EXPECT_NE(log.find("startup update check begin"), std::string::npos) << log;
  EXPECT_EQ(log.find("startup update check failed"), std::string::npos) << log;
  // Only the commands the table declares without a handler answer "Command
  // <name> not found", which the page logs, and the start-up update check
  // cannot reach the service from a test machine; any other error line is a
  // fault, a handled command answering "not found" too.
  std::set<std::string> unhandled;
  app::HandlerTable commands;
  app::register_all_commands(commands);
  for (const app::CommandRow* row : commands.rows()) {
    if (row->kind == app::CommandKind::declared) unhandled.insert(app::command_not_found_text(row->name));
  }
  ASSERT_EQ(unhandled.size(), 4u);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[error]") == std::string::npos) continue;
    const bool unhandled_command =
        std::ranges::any_of(unhandled, [&](const std::string& text) { return line.ends_with(text); });
    EXPECT_TRUE(unhandled_command || line.find("[update] check_client_update request failed") != std::string::npos)
        << line;
  }
}

// SIGTERM and SIGINT quit through the ordinary quit path while start-up jobs
// may still run (the game-config sync; the scheme registration waits for the
// page), and the sanitizers see nothing destroyed under a running job.
TEST(GuiApp, QuitSignalsTakeTheOrdinaryQuitPath) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempEnv home;
    auto display = test::VirtualDisplay::start(home.root() / "fb");
    ASSERT_TRUE(display) << display.error();
    std::string errors;
    auto app = platform::ChildProcess::spawn({.argv = {QV_APP_BINARY},
                                              .extra_env = {{"DISPLAY", (*display)->name()}, {"GDK_BACKEND", "x11"}},
                                              .on_stderr_line = [&](std::string_view line) {
                                                errors += std::string(line) + "\n";
                                              }});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(wait_for([&] { return session_log_text(home.app_dir()).find("system tray") != std::string::npos; }, 60));
    ASSERT_EQ(::kill(app->pid(), sig), 0);
    auto status = app->wait_for_ms(60000);
    ASSERT_TRUE(status && status->has_value()) << "the program did not end";
    EXPECT_EQ((*status)->text(), "exit code: 0") << errors;
    const std::string log = session_log_text(home.app_dir());
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    std::size_t at = 0;
    for (std::string line : {"[info] [app] quit requested by signal " + name,
                             std::string("[info] [desktop] explicit application quit requested"),
                             std::string("[info] [app] shutting down"),
                             std::string("[info] [app] background work stopped")}) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
  }
}

// A fatal signal from outside once the page is loaded (the web view's script
// engine has chained its handlers to ours) ends the process with a report,
// and the next launch shows its window: no spinning process keeps the
// single-instance lock.
TEST(GuiApp, KilledBySegvEndsAndTheNextLaunchShowsAWindow) {
  test::TempEnv home;
  auto display = test::VirtualDisplay::start(home.root() / "fb");
  ASSERT_TRUE(display) << display.error();
  const std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", (*display)->name()}, {"GDK_BACKEND", "x11"}, {"ASAN_OPTIONS", "handle_segv=0"}};
  auto shows_page = [&] {
    auto screen = (*display)->read_screen();
    return screen && test::pixel_stats(screen->pixels, 0xfaf9f5).distinct_colours > 8;
  };
  auto first = platform::ChildProcess::spawn({.argv = {QV_APP_BINARY}, .extra_env = env});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(wait_for(shows_page, 60)) << "no page on screen";
  ASSERT_EQ(::kill(first->pid(), SIGSEGV), 0);
  auto status = first->wait_for_ms(20000);
  ASSERT_TRUE(status && status->has_value()) << "the killed program is still running";
  EXPECT_EQ((*status)->text(), "signal: 11");
  bool dumped = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.app_dir() / "crashes")) {
    dumped |= entry.path().extension() == ".dmp";
  }
  EXPECT_TRUE(dumped);

  auto second = platform::ChildProcess::spawn({.argv = {QV_APP_BINARY}, .extra_env = env});
  ASSERT_TRUE(second) << second.error();
  const std::size_t lines_before = session_log_text(home.app_dir()).size();
  EXPECT_TRUE(wait_for(
      [&] { return session_log_text(home.app_dir()).find("system tray", lines_before) != std::string::npos; }, 60))
      << "the next launch did not start its window";
  auto still = second->wait_for_ms(0);
  EXPECT_TRUE(still && !still->has_value()) << "the next launch ended instead of showing a window";
  (void)second->kill();
}

}  // namespace
}  // namespace qv
