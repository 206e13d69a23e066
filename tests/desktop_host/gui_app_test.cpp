// The program itself on a private Xvfb display: it starts, shows window
// "main" with the UI, and the screen (read from the X server's frame buffer,
// not from the program) is not blank.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "quorvane/platform/process.h"
#include "test_support.h"

namespace qv {
namespace {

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
  (void)app->kill();

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(home.app_dir() / "logs")) {
    log += test::read_file(entry.path());
  }
  EXPECT_NE(log.find("starting Quorvane client version=0.1.33"), std::string::npos);
  // Commands whose families have not landed yet answer "Command <name> not
  // found", which the page logs; any other error line is a fault.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[error]") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(Command \S+ not found$)"))) << line;
  }
}

}  // namespace
}  // namespace qv
