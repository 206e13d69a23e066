// The tray's menu, texts, images and handlers.
#include <algorithm>

#include "desktop_behavior.h"
#include "logger.h"

namespace qv {
namespace {

using platform::RgbaImage;
using platform::TrayItemKind;
using platform::TrayMenuItem;

// Colours are four bytes in R, G, B, A order. paint_disc copies them over a pixel without
// blending, so the alpha of 255 makes the painted pixel opaque.
constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
constexpr std::uint8_t kRed[4] = {231, 76, 60, 255};
constexpr std::uint8_t kGreen[4] = {35, 91, 67, 255};

// The product is taken in size_t, so large 32-bit sides do not wrap. Zero bytes also mean zero
// alpha: whatever no disc covers stays transparent.
RgbaImage blank_image(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

// Paints every pixel within `radius_sq` (squared distance) of (cx, cy).
void paint_disc(RgbaImage& image, std::int64_t cx, std::int64_t cy, std::int64_t radius_sq,
                const std::uint8_t (&colour)[4], bool inclusive) {
  for (std::int64_t y = 0; y < image.height; ++y) {
    for (std::int64_t x = 0; x < image.width; ++x) {
      // Coordinates are signed because x - cx goes negative left of the centre. Comparing squares
      // keeps everything in integers, and as only pixels of the image are visited, a disc reaching
      // past an edge is clipped.
      const std::int64_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (inclusive ? d > radius_sq : d >= radius_sq) continue;
      std::copy(colour, colour + 4, image.rgba.begin() + (y * image.width + x) * 4);
    }
  }
}

}  // namespace

std::string unread_activity_text(std::uint32_t count) {
  if (count == 0) return "No unread activity";
  if (count == 1) return "1 unread notification";
  return std::to_string(count) + " unread notifications";
}

// With unread items the tooltip repeats the menu line's wording: 3 gives "Quorvane · 3 unread
// notifications".
std::string tray_tooltip_text(std::uint32_t count) {
  if (count == 0) return std::string(kTrayRunningTooltip);
  return "Quorvane \u00b7 " + unread_activity_text(count);
}

// The ids given here are what handle_tray_menu_event compares. The unread line has no branch
// there, so it only informs; set_tray_unread_count later rewrites its text through the same id.
std::vector<TrayMenuItem> tray_menu_items(bool close_to_tray) {
  return {
      {std::string(kTrayOpenId), TrayItemKind::plain, "Open Quorvane", true, false},
      {std::string(kTrayUnreadId), TrayItemKind::plain, unread_activity_text(0), false, false},
      {"", TrayItemKind::separator, "", true, false},
      {std::string(kTrayBackgroundId), TrayItemKind::check, "Keep running when window closes", true, close_to_tray},
      {"", TrayItemKind::separator, "", true, false},
      {std::string(kTrayQuitId), TrayItemKind::plain, "Quit Quorvane", true, false},
  };
}

RgbaImage generated_tray_base_image() {
  RgbaImage image = blank_image(32, 32);
  // Squared distances are whole numbers, so "below 197" paints the same pixels as "at most 196":
  // radius 14 around the centre, columns 2 to 30.
  paint_disc(image, 16, 16, 197, kGreen, /*inclusive=*/false);
  return image;
}

RgbaImage draw_tray_badge(const RgbaImage& base) {
  RgbaImage image = base;
  const std::uint64_t w = base.width;
  const std::uint64_t h = base.height;
  // A buffer that does not match its stated size would be written out of bounds, and under 8
  // pixels a side there is no room for a badge; both get the plain copy back.
  if (base.rgba.size() != w * h * 4 || w < 8 || h < 8) return image;
  // The badge is about a third of the shorter side, in the top right corner. For 32x32: d = 34 / 3
  // = 11, r = 5, centre (26, 6), a white disc of radius 6 and on it a red one of radius 5. The
  // lower bound of 4 for d keeps r at 2 or more.
  const std::uint64_t d = (std::min(w, h) + 2) / 3;
  const std::int64_t r = static_cast<std::int64_t>((d < 5 ? 4 : d) / 2);
  const std::int64_t cx = static_cast<std::int64_t>(w) - r - 1;
  const std::int64_t cy = r + 1;
  paint_disc(image, cx, cy, (r + 1) * (r + 1), kWhite, /*inclusive=*/true);
  paint_disc(image, cx, cy, r * r, kRed, /*inclusive=*/true);
  return image;
}

RgbaImage overlay_badge_image() {
  RgbaImage image = blank_image(32, 32);
  // White goes first with radius 14, then red with radius 11, which leaves a white ring three
  // pixels wide.
  paint_disc(image, 16, 16, 196, kWhite, /*inclusive=*/true);
  paint_disc(image, 16, 16, 121, kRed, /*inclusive=*/true);
  return image;
}

Result<std::shared_ptr<DesktopBehaviorState>> setup_tray(DesktopShell& shell,
                                                         const std::filesystem::path& app_data_dir,
                                                         const TrayFactory& make_tray,
                                                         std::optional<RgbaImage> default_icon) {
  const auto file_path = app_data_dir / kDesktopBehaviorFileName;
  const DesktopBehavior loaded = load_desktop_behavior(file_path);
  RgbaImage base = default_icon ? std::move(*default_icon) : generated_tray_base_image();
  // The state is handed `base` before the spec takes it by move below; set_tray_unread_count needs
  // this unbadged image for every later icon.
  auto state = std::make_shared<DesktopBehaviorState>(file_path, base, loaded);

  platform::TraySpec spec;
  spec.id = std::string(kTrayIconId);
  spec.title = "Quorvane";
  spec.icon = std::move(base);
  spec.tooltip = std::string(kTrayRunningTooltip);
  spec.menu = tray_menu_items(loaded.close_to_tray);
  spec.menu_on_left_click = true;
  // The state lives until the process ends; a raw pointer keeps the tray
  // (owned by the state) from owning its owner.
  DesktopBehaviorState* raw = state.get();
  // The handlers hold `shell` by reference, so it has to outlive the tray.
  spec.on_menu_item = [&shell, raw](std::string_view id) { handle_tray_menu_event(shell, *raw, id); };
  spec.on_icon_event = [&shell](const platform::TrayIconEvent& event) { handle_tray_icon_event(shell, event); };
  // The factory has three outcomes: an error ends the set-up, a null tray is a success on a
  // desktop without one, and a tray is kept by the state.
  QV_TRY_ASSIGN(auto tray, make_tray(std::move(spec)));
  state->tray = std::move(tray);
  if (state->tray) {
    write_log(log_level::info, log_target::desktop, "system tray initialized");
  } else {
    state->without_tray = true;
    write_log(log_level::info, log_target::desktop, "no system tray: closing the main window quits the application");
  }
  return state;
}

void handle_tray_menu_event(DesktopShell& shell, DesktopBehaviorState& state, std::string_view item_id) {
  if (item_id == kTrayOpenId) {
    show_main_window(shell);
  } else if (item_id == kTrayBackgroundId) {
    toggle_close_to_tray(state);
  } else if (item_id == kTrayQuitId) {
    quit_application(shell, state);
  }
}

void handle_tray_icon_event(DesktopShell& shell, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEventKind::double_click && event.button == platform::TrayMouseButton::left) {
    show_main_window(shell);
  }
}

// Updates run in order and the first error ends them, leaving the earlier ones in place. Without a
// tray the call succeeds and changes nothing.
Result<void> set_tray_unread_count(DesktopShell& shell, DesktopBehaviorState& state, std::uint32_t count) {
  if (state.tray) {
    QV_TRY(state.tray->set_item_text(kTrayUnreadId, unread_activity_text(count)));
    QV_TRY(state.tray->set_tooltip(tray_tooltip_text(count)));
    // The badge is drawn on the stored base image each time, so badges do not pile up and a count
    // of 0 restores the plain icon.
    QV_TRY(state.tray->set_icon(count == 0 ? state.tray_base_image : draw_tray_badge(state.tray_base_image)));
  }
  // The main window's taskbar overlay has no Linux counterpart; its badge goes
  // onto the tray item's overlay instead, still only while the window exists.
  if (!shell.has_main_window() || !state.tray) return {};
  if (count == 0) return state.tray->set_overlay(std::nullopt);
  return state.tray->set_overlay(overlay_badge_image());
}

}  // namespace qv
