// Helpers of the desktop host tests: a private Xvfb display and reading what
// it shows. Temporary homes come from quorvane_test/temp_env.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {

// An Xvfb server on a display of its own, its screen also written to
// <fb_dir>/Xvfb_screen0 (XWD format) so a test can read what is shown.
class VirtualDisplay {
 public:
  [[nodiscard]] static Result<std::unique_ptr<VirtualDisplay>> start(const std::filesystem::path& fb_dir);
  ~VirtualDisplay();
  [[nodiscard]] const std::string& name() const { return name_; }

  struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
  };
  // The current screen content.
  [[nodiscard]] Result<Screen> read_screen() const;

 private:
  VirtualDisplay(platform::ChildProcess server, std::string name, std::filesystem::path fb_dir)
      : server_(std::move(server)), name_(std::move(name)), fb_dir_(std::move(fb_dir)) {}
  platform::ChildProcess server_;
  std::string name_;
  std::filesystem::path fb_dir_;
};

// A virtual display made the one GTK opens (DISPLAY set, X11 forced, no
// Wayland), with the GUI toolkit started on it.
[[nodiscard]] Result<std::unique_ptr<VirtualDisplay>> start_gui_display(const std::filesystem::path& fb_dir);

// How many distinct colours and how many pixels differ from `background`.
struct PixelStats {
  std::size_t distinct_colours = 0;
  std::size_t non_background = 0;
};
[[nodiscard]] PixelStats pixel_stats(const std::vector<std::uint32_t>& pixels, std::uint32_t background_rgb);

}  // namespace qv::test
