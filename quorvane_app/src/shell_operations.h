// The desktop shell's own operations that the pages call besides the
// application commands: deep links, file and message dialogs, notifications,
// window and web-view operations, and the window events the pages listen to.
// Part of the desktop host module; every call arrives through
// DesktopHost::handle_page_call after the permission check, from either
// transport (script messages of the windows, the WebSocket test bridge).
//
// Contract with the pages (keys, arguments, answers). A window operation acts
// on the window named by `label` when given, else on the calling window; an
// unknown label fails with "window not found: <label>".
//   "plugin:deep-link|get_current" {}            -> ["quorvane://..."] or null
//   "plugin:dialog|open" {options: {title?, multiple?, directory?,
//        defaultPath?, filters?: [{name, extensions: ["mp4", ...]}]}}
//        -> null when cancelled, else one path, or a list when multiple
//   "plugin:dialog|message" {message, title?, kind?: "info"|"warning"|"error",
//        okLabel?}                                -> true (OK) or false
//   "plugin:notification|is_permission_granted"  -> true (no per-application
//        permission on this system)
//   "plugin:notification|request_permission"     -> "granted"
//   "plugin:notification|notify" {options: {title, body?, icon?}} -> null, or
//        "notification service unavailable: ..."
//   "plugin:window|get_all_windows"              -> ["editor-x", "main"]
//   "plugin:asset|playback_url" {path}           -> "http://127.0.0.1:<port>/media/<token>"
//       for a file inside the asset scope; the web view's media stack reads
//       no custom scheme, so videos and sounds come from the playback server
//   "plugin:webview|create_webview_window" {options: {label, url, title?,
//        width?, height?, minWidth?, minHeight?, center?, decorations?,
//        backgroundColor?: "#rrggbb"}}            -> null once the window
//        exists; the error text otherwise. Also broadcast as the events
//        "window://created" {label} or "window://error" {label, error}. `url`
//        is a page of the application ("/?editor-task=..."), never another
//        origin.
//   "plugin:window|minimize" | "unminimize" | "show" | "set_focus" | "close"
//        | "toggle_maximize" | "start_dragging" {label?} -> null
//   "plugin:window|is_maximized" {label?}        -> true or false
// "close" is the user's close: window "main" follows the close-to-tray rules.
//
// Events delivered only to the pages of the window concerned:
//   "window://resized"    {width, height}  inner size, physical pixels
//   "window://drag-enter" {paths, position: {x, y}}  files dragged in
//   "window://drag-over"  {position: {x, y}}
//   "window://drag-drop"  {paths, position: {x, y}}
//   "window://drag-leave" null
// A mouse-down inside an element that carries the attribute
// data-window-drag-region, but not on a control in it, starts a window drag
// (a double click toggles maximised) without a call of the page's own (the
// page-side shell object does it).
//
// Test seam: in builds with the test bridge only, the environment variable
// QUORVANE_TEST_DIALOG_ANSWERS names a file of JSON lines; the n-th dialog of
// the run (open or message) is answered with line n instead of being shown
// (null, a path, a list of paths, true or false); past the last line dialogs
// answer null (cancelled) or false.
//
// Each operation is a command row (shell_operation_rows()) over a typed
// handler whose arguments are a record: a member of the wrong type is refused
// with the record layer's text, an absent one takes the default above, and
// members no record names are ignored. The windows' grant is exactly the
// names of shell_operation_table(), and the table is exactly the operations
// of shell_contract.h (names, argument records, answers), from which the
// UI's types are written.
//
// Does not belong here: the permission check and event listeners (desktop
// host), the GTK calls (platform/), what deep links are current (the deep-link
// facility hands them in).
//
// Thread rules: GUI thread, like DesktopHost::handle_page_call; the answers of
// the dialogs come later from the GUI loop, a notification's from the
// blocking pool.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_host.h"

namespace qv::app {

struct ShellServices {
  // The links the application was started with (or last routed); empty: none.
  std::function<std::vector<std::string>()> current_deep_links;
  // The asset scope: files the user picks or drops join it, and media is
  // served only from inside it. Absent: no media URL is given.
  FileAssetScope* asset_scope = nullptr;
  // Registers a canonical file with the playback server; answers its URL.
  std::function<Result<std::string>(const std::filesystem::path&)> register_playback;
};

class ShellOperations {
 public:
  ShellOperations(DesktopHost& host, ShellServices services);
  // The window layer; until bound every window operation fails.
  void bind(platform::WebHost& web);

  // Opens a page window and attaches it to the host for events.
  [[nodiscard]] Result<void> open_page_window(const platform::WindowSpec& spec);

  // The bodies of the operations, for their handlers.
  [[nodiscard]] std::vector<std::string> current_deep_links() const;
  void open_dialog(const PageCaller& caller, const DialogOptions& options, ReplyFn reply);
  void message_dialog(const MessageArgs& args, ReplyFn reply);
  // Null once the window exists, else the refusal (also sent as an event).
  [[nodiscard]] Answer create_window(const WindowOptions& options);
  [[nodiscard]] Answer playback_url(const std::string& text) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // A step of the window layer on window `label`: "window not found" until bound.
  [[nodiscard]] Result<void> window_step(Result<void> (platform::WebHost::*step)(std::string_view),
                                         const std::string& label);
  [[nodiscard]] Result<bool> is_maximized(const std::string& label) const;

 private:
  void on_window_event(const std::string& label, const platform::WindowEvent& event);
  void admit_picked(const std::vector<std::string>& paths) const;

  DesktopHost& host_;
  ShellServices services_;
  platform::WebHost* web_ = nullptr;
  std::size_t dialogs_shown_ = 0;
};

// The rows of the operations above: deep link, dialogs, notifications, the
// asset protocol's media URL, windows and web views.
[[nodiscard]] std::span<const CommandRow> shell_operation_rows();

// Every shell operation this build serves: the host's own rows and the rows
// above, joined once on first use.
[[nodiscard]] const HandlerTable& shell_operation_table();

// The endpoint id of a window's page.
[[nodiscard]] std::string window_endpoint(const std::string& label);

}  // namespace qv::app
