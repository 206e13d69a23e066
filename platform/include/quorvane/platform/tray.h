// The tray icon of the desktop session: a StatusNotifierItem exported on the
// session bus over GDBus, with its menu exported as com.canonical.dbusmenu.
// Owns the bus objects of one icon and its menu; knows nothing of what the
// entries mean (the application's tray module decides texts and actions).
// The Windows taskbar overlay has no Linux counterpart on the window, so the
// overlay image is published as the item's overlay pixmap instead.
//
// Thread rules: create, every setter and the destructor run on the thread that
// runs the default GLib main context (the event-loop thread); the callbacks are
// called there too, from that main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.h"

namespace qv::platform {

// 8-bit RGBA pixels, rows from top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class TrayItemKind { plain, check, separator };

struct TrayMenuItem {
  std::string id;  // empty for separators
  TrayItemKind kind = TrayItemKind::plain;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class TrayMouseButton { left, right, middle };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  TrayMouseButton button = TrayMouseButton::left;
};

struct TraySpec {
  std::string id;  // also the item's Id property
  std::string title;
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(std::string_view item_id)> on_menu_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// One tray icon with its menu. Abstract so that the application's logic can be
// tested against a fake; `create_status_notifier_tray` gives the real one.
class Tray {
 public:
  virtual ~Tray() = default;
  [[nodiscard]] virtual Result<void> set_item_text(std::string_view item_id, std::string_view text) = 0;
  [[nodiscard]] virtual Result<void> set_item_checked(std::string_view item_id, bool checked) = 0;
  [[nodiscard]] virtual Result<void> set_tooltip(std::string_view text) = 0;
  [[nodiscard]] virtual Result<void> set_icon(const RgbaImage& image) = 0;
  // nullopt removes the overlay.
  [[nodiscard]] virtual Result<void> set_overlay(const std::optional<RgbaImage>& image) = 0;
};

// Exports the item on the session bus and registers it with the
// StatusNotifierWatcher (again whenever a watcher appears later). Fails when
// there is no session bus or the objects can't be exported.
//
// On this bus protocol a host opens the menu itself on a click when the item
// says so, and reports only "Activate" for the primary action; that action is
// delivered as a left double click, the gesture that opens the window on the
// original platform.
[[nodiscard]] Result<std::unique_ptr<Tray>> create_status_notifier_tray(TraySpec spec);

// Whether the session's bus can be reached ($DBUS_SESSION_BUS_ADDRESS or
// $XDG_RUNTIME_DIR/bus; no bus is started on demand): without it no panel can
// show a tray. The reason when not.
[[nodiscard]] Result<void> session_bus_available();

// Whether a panel shows tray items: a StatusNotifierWatcher on the session bus
// that reports a registered host. Without one an exported item is seen by
// nobody. The reason when not.
[[nodiscard]] Result<void> status_notifier_host_available();

}  // namespace qv::platform
