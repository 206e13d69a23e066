// Shared helpers of the desktop host tests: a private temporary home with the
// XDG variables pointing into it, and a private Xvfb display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/platform/process.h"

namespace qv::test {

// A fresh folder under QV_TEST_TMP (or the system temp), removed at the end.
// With `as_home`, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and TMPDIR point into it for this process and its children.
class TempHome {
 public:
  explicit TempHome(bool as_home = true);
  ~TempHome();
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path data_home() const { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path app_data() const { return data_home() / "Quorvane"; }
  // The environment a child needs to see the same folders.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const;

 private:
  std::filesystem::path root_;
};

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

// How many distinct colours and how many pixels differ from `background`.
struct PixelStats {
  std::size_t distinct_colours = 0;
  std::size_t non_background = 0;
};
[[nodiscard]] PixelStats pixel_stats(const std::vector<std::uint32_t>& pixels, std::uint32_t background_rgb);

// Reads a whole file; empty when missing.
[[nodiscard]] std::string slurp(const std::filesystem::path& path);

}  // namespace qv::test
