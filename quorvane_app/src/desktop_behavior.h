// Desktop behaviour: what closing the main window does, the stored choice in
// desktop-behavior.json, the first-close dialog, the quit paths, the tray's
// menu, icon and unread badge, and the routing of second launches and deep
// links (deep_link.h). Owns `DesktopBehavior`, its file and the managed
// `DesktopBehaviorState`.
//
// Not here: the GTK window, the GLib loop and the tray's bus objects (the
// desktop host, desktop_shell.h and platform/tray.h); the command table
// (commands/).
//
// Thread rules: every operation runs on the event-loop thread except the
// dialog's answer callback, which may arrive on any thread and is handed back
// to the event-loop thread through `DesktopShell::run_on_main_thread`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/platform/tray.h"
#include "quorvane/poison_lock.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv {

// The stored choice; defaults are the built-in starting value.
struct DesktopBehavior {
  bool close_to_tray = true;
  bool close_behavior_confirmed = false;
  bool operator==(const DesktopBehavior&) const = default;
};

// Both keys optional (absent: the defaults above); array form [closeToTray,
// closeBehaviorConfirmed] with at most two elements.
const json::RecordSpec& record_spec(std::type_identity<DesktopBehavior>);

inline constexpr std::string_view kDesktopBehaviorFileName = "desktop-behavior.json";
inline constexpr std::string_view kBehaviorPoisonedText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kCloseDialogTitle = "Keep Quorvane running in the background?";
inline constexpr std::string_view kCloseDialogMessage =
    "Quorvane can keep long-running recognition, rendering, and publishing jobs active after the "
    "window closes. You can change this later in Settings or from the system tray.";
inline constexpr std::string_view kCloseDialogKeepButton = "Keep running";
inline constexpr std::string_view kCloseDialogQuitButton = "Quit Quorvane";

// The file form: four lines, two-blank indent, no newline at the end.
std::string desktop_behavior_file_text(const DesktopBehavior& behavior);
// The command answer form: {"closeToTray":..,"closeBehaviorConfirmed":..}.
std::string desktop_behavior_json(const DesktopBehavior& behavior);
// Reader: an object whose two keys are optional and whose other keys are
// skipped, or an array of at most two booleans.
[[nodiscard]] Result<DesktopBehavior> parse_desktop_behavior(std::string_view text);
// Missing, unreadable or non-UTF-8 file: the starting value silently; a file
// that doesn't parse: the starting value and a warn line.
DesktopBehavior load_desktop_behavior(const std::filesystem::path& file_path);

// How the user left the first-close dialog. Dismissing it (Escape, the window
// manager's close) is not an answer: nothing is decided.
enum class CloseDialogAnswer { keep_running, quit, dismissed };

// What this module needs of the desktop shell. The host implements it over
// its window and main loop; tests use a fake. Every call except
// `run_on_main_thread` is made on the event-loop thread.
// The main window's outer frame on the desktop, in physical pixels.
struct MainWindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  virtual bool has_main_window() = 0;
  // None without a main window or when the desktop does not tell where it is.
  [[nodiscard]] virtual std::optional<MainWindowBounds> main_window_bounds() { return std::nullopt; }
  [[nodiscard]] virtual Result<void> hide_main_window() = 0;
  // Restore from minimised, show, focus; each failure ignored.
  virtual void show_main_window() = 0;
  virtual void exit_event_loop(int exit_code) = 0;
  // Shows the dialog without blocking; `on_answer` is called once, on any thread.
  virtual void show_close_dialog(std::function<void(CloseDialogAnswer)> on_answer) = 0;
  // Queues `task` on the event-loop thread; callable from any thread.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
};

// The eighth managed state object, registered by `setup_tray`; lives until
// the process ends. `tray` is null when no tray icon exists.
struct DesktopBehaviorState {
  DesktopBehaviorState(std::filesystem::path path, platform::RgbaImage base_image, DesktopBehavior loaded)
      : file_path(std::move(path)), tray_base_image(std::move(base_image)), behavior(loaded) {}

  const std::filesystem::path file_path;
  const platform::RgbaImage tray_base_image;
  std::shared_ptr<platform::Tray> tray;  // set once by setup_tray
  // Set once by setup_tray when no panel shows a tray: nothing could bring a
  // hidden window back, so closing the main window quits instead.
  bool without_tray = false;
  PoisonLock<DesktopBehavior> behavior;  // the file is written while held
  std::atomic<bool> quit_requested{false};
  std::atomic<bool> close_dialog_open{false};
};

enum class WindowEventKind { close_requested, other };

// Whether the shell should let the event go ahead (false: the close is prevented).
[[nodiscard]] bool handle_window_event(DesktopShell& shell, DesktopBehaviorState& state,
                                       std::string_view window_label, WindowEventKind event);
[[nodiscard]] Result<DesktopBehavior> get_desktop_behavior(DesktopBehaviorState& state);
[[nodiscard]] Result<DesktopBehavior> set_close_to_tray(DesktopBehaviorState& state, bool enabled);
void toggle_close_to_tray(DesktopBehaviorState& state);
void show_close_behavior_dialog(DesktopShell& shell, DesktopBehaviorState& state);
// Runs on the event-loop thread (the dialog's callback hands it over there).
void handle_close_dialog_answer(DesktopShell& shell, DesktopBehaviorState& state, CloseDialogAnswer answer);
void hide_main_window_to_tray(DesktopShell& shell);
void show_main_window(DesktopShell& shell);
void quit_application(DesktopShell& shell, DesktopBehaviorState& state);
void quit_for_update(DesktopShell& shell, DesktopBehaviorState& state);

// The running application's desktop side, installed once after the state is
// registered (by the setup hook, or a harness). Command bodies that receive
// only the application handle (quit_for_update) reach the shell and the state
// through it. Thread rules: install before the first command; read anywhere.
struct DesktopApp {
  DesktopShell* shell = nullptr;
  std::shared_ptr<DesktopBehaviorState> state;
};
void install_desktop_app(DesktopShell& shell, std::shared_ptr<DesktopBehaviorState> state);
[[nodiscard]] DesktopApp installed_desktop_app();
// A shell without window, dialog or event loop, for running commands headless.
DesktopShell& headless_desktop_shell();
// The state as the tray setup makes it, without a tray icon, installed with
// the headless shell (the command harness uses it).
std::shared_ptr<DesktopBehaviorState> make_headless_desktop_behavior_state(const std::filesystem::path& app_data_dir);

// ---- Tray (menu, icon, unread badge) ----

inline constexpr std::string_view kTrayIconId = "quorvane-main-tray";
inline constexpr std::string_view kTrayOpenId = "quorvane-tray-open";
inline constexpr std::string_view kTrayUnreadId = "quorvane-tray-unread";
inline constexpr std::string_view kTrayBackgroundId = "quorvane-tray-background";
inline constexpr std::string_view kTrayQuitId = "quorvane-tray-quit";
inline constexpr std::string_view kTrayRunningTooltip = "Quorvane \u00b7 Running";

std::string unread_activity_text(std::uint32_t count);
std::string tray_tooltip_text(std::uint32_t count);
// The six entries, the check item ticked as `close_to_tray`.
std::vector<platform::TrayMenuItem> tray_menu_items(bool close_to_tray);
// 32 x 32, transparent with a filled green disc.
platform::RgbaImage generated_tray_base_image();
// A copy of `base` with a red dot in a white ring at the upper right corner;
// `base` unchanged when it is smaller than 8 pixels or its size is off.
platform::RgbaImage draw_tray_badge(const platform::RgbaImage& base);
// 32 x 32 red dot with a white ring, centred, for the window overlay.
platform::RgbaImage overlay_badge_image();

using TrayFactory = std::function<Result<std::unique_ptr<platform::Tray>>(platform::TraySpec)>;

// Loads the choice, makes the base image (a copy of `default_icon` when the
// application has one), builds the tray through `make_tray` (which may answer
// no tray at all) and answers the state for the caller to register. The handlers built into the tray capture
// `shell` and the state: both must outlive the tray.
[[nodiscard]] Result<std::shared_ptr<DesktopBehaviorState>> setup_tray(
    DesktopShell& shell, const std::filesystem::path& app_data_dir, const TrayFactory& make_tray,
    std::optional<platform::RgbaImage> default_icon = std::nullopt);
void handle_tray_menu_event(DesktopShell& shell, DesktopBehaviorState& state, std::string_view item_id);
void handle_tray_icon_event(DesktopShell& shell, const platform::TrayIconEvent& event);
[[nodiscard]] Result<void> set_tray_unread_count(DesktopShell& shell, DesktopBehaviorState& state,
                                                 std::uint32_t count);

}  // namespace qv
