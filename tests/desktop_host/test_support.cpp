/*
 * Runs a private Xvfb server, makes it the display GTK opens, and turns its screen file into
 * pixels a test can count. start_gui_display starts the server, sets the environment and then
 * starts the toolkit, in that order. The returned object owns the server process, so it has to
 * live as long as the GUI is in use. read_screen parses the file afresh on each call, and
 * pixel_stats reduces its pixels to two numbers.
 */
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <future>
#include <mutex>
#include <thread>

#include "quorvane/platform/webview_window.h"

namespace qv::test {
namespace fs = std::filesystem;

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::start(const fs::path& fb_dir) {
  fs::create_directories(fb_dir);
  // Xvfb writes the display number it chose on its own line once it listens.
  auto first_line = std::make_shared<std::promise<std::string>>();
  // A promise can be set once, and a second set_value would throw, so later output lines are
  // dropped. The callback shares ownership because it can outlive this function.
  auto reported = std::make_shared<std::once_flag>();
  platform::SpawnOptions options{.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                          "tcp", "-fbdir", fb_dir.string()}};
  options.on_stdout_line = [first_line, reported](std::string_view line) {
    std::call_once(*reported, [&] { first_line->set_value(std::string(line)); });
  };
  QV_TRY_ASSIGN(auto server, platform::ChildProcess::spawn(std::move(options)));
  auto number = first_line->get_future();
  if (number.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    (void)server.kill();
    return fail("Xvfb did not report a display");
  }
  return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(std::move(server), ":" + number.get(), fb_dir));
}

VirtualDisplay::~VirtualDisplay() { (void)server_.kill(); }

Result<std::unique_ptr<VirtualDisplay>> start_gui_display(const fs::path& fb_dir) {
  QV_TRY_ASSIGN(std::unique_ptr<VirtualDisplay> display, VirtualDisplay::start(fb_dir));
  ::setenv("DISPLAY", display->name().c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // GTK reads these variables when it opens its display, so they must be set first. On failure the
  // display is destroyed and its server killed.
  QV_TRY(platform::init_gui());
  return display;
}

Result<VirtualDisplay::Screen> VirtualDisplay::read_screen() const {
  std::string data = read_file(fb_dir_ / "Xvfb_screen0");
  // Reads past the end give 0, so an empty or cut-off file yields bpp 0 and is refused below.
  auto be32 = [&](std::size_t at) -> std::uint32_t {
    if (at + 4 > data.size()) return 0;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  // XWD header: header size, ..., width at 16, height at 20, bits per pixel
  // at 44, bytes per line at 48, colour map entries at 76.
  std::uint32_t header = be32(0);
  Screen screen;
  screen.width = static_cast<int>(be32(16));
  screen.height = static_cast<int>(be32(20));
  std::uint32_t bpp = be32(44), line = be32(48), ncolors = be32(76);
  // A colour map entry takes 12 bytes: a 160-byte header and 256 entries put the first pixel at
  // 160 + 3072 = 3232.
  std::size_t offset = header + static_cast<std::size_t>(ncolors) * 12;
  if (bpp != 32 || screen.width <= 0 || offset + static_cast<std::size_t>(line) * screen.height > data.size()) {
    return fail("unexpected screen file");
  }
  screen.pixels.reserve(static_cast<std::size_t>(screen.width) * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      // Rows advance by the file's own line length, which may exceed width * 4.
      std::size_t at = offset + static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * 4;
      // Little-endian server: bytes B, G, R, X.
      auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
      // Bytes 30 20 10 00 (hex) become 0x102030.
      screen.pixels.push_back(byte(2) << 16 | byte(1) << 8 | byte(0));
    }
  }
  return screen;
}

PixelStats pixel_stats(const std::vector<std::uint32_t>& pixels, std::uint32_t background_rgb) {
  std::set<std::uint32_t> colours;
  PixelStats stats;
  for (std::uint32_t p : pixels) {
    std::uint32_t rgb = p & 0xFFFFFF;
    // The cap bounds the set, so distinct_colours stops at 4096 while non_background still counts
    // the whole screen.
    if (colours.size() < 4096) colours.insert(rgb);
    if (rgb != background_rgb) ++stats.non_background;
  }
  stats.distinct_colours = colours.size();
  return stats;
}

}  // namespace qv::test
