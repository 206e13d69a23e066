// The desktop window layer: GTK3 windows each holding one WebKitGTK web view
// that shows the application's own pages.
//
// Owns: the GTK main loop, the web context with the application's page scheme
// (registered secure and CORS-enabled) and the "asset" scheme for local files,
// the injected page-side bridge object, script messages with reply, the
// navigation policy that keeps every view on the application's origin, and
// handing external links to the opener.
// Does not belong here: what a page call means (the desktop host and the
// command dispatcher), which files the asset scope admits and which bytes a
// page path gets (callbacks of WebHostConfig), the content of the pages.
//
// Thread rules: everything runs on the GUI thread (the thread that called
// init_gui) unless a function says otherwise. post_to_gui_thread and
// MessageReply::send may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/result.h"

namespace qv::platform {

// Where no GPU can be opened (no usable render node), the toolkit and the web
// views draw without GL: it would run on the CPU through a software
// rasteriser, which costs hundreds of milliseconds before the first frame and
// again before the first page content. A GDK_GL the user set stays, and
// WEBKIT_FORCE_COMPOSITING_MODE keeps GL everywhere. Sets an environment
// variable, so call it first in main, before any thread starts; without the
// call everything uses GL as it can.
void prepare_gui_rendering();
// Connects to the display. Fails with "cannot open display" when there is
// none. Call once, on the thread that will run the loop. A non-empty `app_id`
// becomes the program name GTK reports as the windows' application id
// (Wayland) and WM class (X11), so docks match them to the launcher entry of
// the same name.
[[nodiscard]] Result<void> init_gui(const std::string& app_id = {});
// Runs the main loop until quit_gui_loop; returns the code given to it.
int run_gui_loop();
// Ends run_gui_loop with `exit_code`. GUI thread only.
void quit_gui_loop(int exit_code = 0);
// SIGTERM and SIGINT no longer end the process at once: `handler` runs on the
// GUI thread with the signal's name ("SIGTERM", "SIGINT") and takes the
// ordinary quit path. Call once, after init_gui.
void on_quit_signals(std::function<void(std::string_view signal_name)> handler);
// Runs `fn` on the GUI thread soon. Any thread.
void post_to_gui_thread(std::function<void()> fn);
// Serves the GUI thread's pending events until `done` answers true or
// `timeout_ms` passed; answers whether `done` came true. For tests and
// benchmarks that drive a window step by step. GUI thread only.
bool pump_gui_until(const std::function<bool()>& done, int timeout_ms);

// The one answer to a page's script message. Copies share the answer; the
// first send wins. A reply dropped unsent answers a refusal, so a page's
// promise never hangs.
class MessageReply {
 public:
  struct State;
  explicit MessageReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // `envelope_json` is the JSON text handed to the page's bridge object. Any
  // thread.
  void send(std::string envelope_json) const;

 private:
  std::shared_ptr<State> state_;
};

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebHostConfig {
  // Pages live at <app_scheme>://<app_host>/. The scheme is not the deep-link
  // scheme, so deep links never navigate the view.
  std::string app_scheme = "quorvane-app";
  std::string app_host = "app";
  // Answers a page path ("/index.html", "/assets/x.js"); GUI thread.
  std::function<PageResponse(std::string_view path)> serve_page;
  // The asset protocol's scope: true when the canonical file path may load.
  std::function<bool(const std::filesystem::path&)> allow_asset_file;
  // One page call: the window's label as the host knows it, the message text
  // {"cmd", "args"} and the reply. Only messages from the top frame of a view
  // that shows the application's origin arrive here.
  std::function<void(const std::string& window_label, std::string message_json, MessageReply reply)> on_message;
  // An external link the user followed (http, https, mailto).
  std::function<void(const std::string& url)> open_external;
  // Where the web engine keeps its own data (local storage, databases) and
  // its caches; empty: the engine's defaults.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

struct WindowSpec {
  std::string label = "main";
  std::string title = "Quorvane";
  std::string start_path = "/index.html";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 680;
  bool decorated = false;
  bool resizable = true;
  // Centred on the screen instead of placed by the window manager.
  bool centered = false;
  // Shown before the page paints, the page background's colour.
  std::uint8_t background_rgba[4] = {250, 249, 245, 255};
};

// What happens to a window that the application shows to its page.
enum class WindowEventKind { resized, drag_enter, drag_over, drag_drop, drag_leave, destroyed };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::resized;
  int width = 0;  // resized: the new inner size in physical pixels
  int height = 0;
  double x = 0;  // drag_*: the pointer in the view, logical pixels
  double y = 0;
  std::vector<std::string> paths;  // drag_enter, drag_drop: local files dropped
};

struct WindowOuterBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Sets the icon every window shows unless it names its own (RGBA rows top to
// bottom). GUI thread.
void set_default_window_icon(int width, int height, const std::vector<std::uint8_t>& rgba);

// A snapshot of a view's visible area, 32-bit pixels 0xAARRGGBB.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class WebHost {
 public:
  // After init_gui, on the GUI thread. The web context (and with it the
  // graphics stack) is made together with the first view.
  [[nodiscard]] static Result<std::unique_ptr<WebHost>> create(WebHostConfig config);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // "<scheme>://<host>" of the application's pages.
  [[nodiscard]] std::string app_origin() const;
  // The base of local-file URLs: "asset://localhost/" + the encoded path.
  [[nodiscard]] static std::string asset_base() { return "asset://localhost/"; }

  // Shows the window at once, painted in the spec's background colour; its
  // web view is made and starts loading the page right after that first
  // frame (or after 250 ms when no frame came), so a slow web engine start
  // never holds back the first frame. Until then the window has no page:
  // evaluate is ignored, call_async_function and snapshot fail.
  [[nodiscard]] Result<void> open_window(const WindowSpec& spec);
  [[nodiscard]] bool has_window(std::string_view label) const;
  // Destroys the window; `on_closed` runs afterwards.
  void close_window(std::string_view label);
  // Hides the window; it stays alive with its page. Fails for an unknown label.
  [[nodiscard]] Result<void> hide_window(std::string_view label);
  // Hides every window and hands that to the display server at once, for a
  // quit whose last steps run after the event loop has ended.
  void hide_all_windows();
  // Brings the window forward: un-minimise, show, focus. Unknown labels are ignored.
  void show_window(std::string_view label);
  // Whether the window is shown (not hidden).
  [[nodiscard]] bool is_window_visible(std::string_view label) const;
  // Where the window's outer frame is on the desktop and its size, in
  // physical pixels; none for an unknown label, a window not on screen yet,
  // or a display server that does not tell a window's position (Wayland).
  [[nodiscard]] std::optional<WindowOuterBounds> outer_bounds(std::string_view label) const;
  // Called when the user closes a window (before it is destroyed). Return
  // true to keep the window open.
  void set_close_request_handler(std::function<bool(const std::string& label)> handler);
  // Called once per window when its first page load finished.
  void set_load_finished_handler(std::function<void(const std::string& label)> handler);
  // Called whenever a window commits a new page (first load and reloads): the
  // old page's listeners are gone.
  void set_page_committed_handler(std::function<void(const std::string& label)> handler);
  // Size changes, files dragged from the system over the view (the view's
  // own drag handling is replaced: pages get paths, never file contents) and
  // the end of a window.
  void set_window_event_handler(std::function<void(const std::string& label, const WindowEvent& event)> handler);

  // The labels of the windows that exist, in label order.
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // The window operations of the pages' custom title bar. Each fails with
  // "window not found: <label>" for a label without a window.
  [[nodiscard]] Result<void> minimize(std::string_view label);
  [[nodiscard]] Result<void> unminimize(std::string_view label);
  [[nodiscard]] Result<void> show(std::string_view label);
  [[nodiscard]] Result<void> focus(std::string_view label);
  [[nodiscard]] Result<void> toggle_maximize(std::string_view label);
  [[nodiscard]] Result<bool> is_maximized(std::string_view label) const;
  [[nodiscard]] Result<bool> is_minimized(std::string_view label) const;
  // As if the user closed the window: the close request handler decides.
  [[nodiscard]] Result<void> request_close(std::string_view label);
  // Lets the window manager move the window with the mouse button that is
  // pressed on its view; fails with "no mouse button is held" otherwise.
  [[nodiscard]] Result<void> start_dragging(std::string_view label);

  // Runs `fn` once, at idle after the window's first frame was painted and
  // sent to the screen (or after `latest_ms` when nothing was drawn by then),
  // after the window's view was made.
  void after_first_frame(std::string_view label, std::function<void()> fn, int latest_ms = 2000);
  // Runs `fn` once on the GUI thread when the window's page has first
  // finished loading (soon, when it already has or there is no such window),
  // or after `latest_ms` when it has not by then.
  void after_page_load(std::string_view label, std::function<void()> fn, int latest_ms);

  // Runs `script` in the window's top frame; ignored for an unknown label.
  void evaluate(std::string_view label, const std::string& script);
  // Runs `function_body` as an async function in the top frame and hands over
  // its result as JSON text, or the exception's text.
  void call_async_function(std::string_view label, const std::string& function_body,
                           std::function<void(Result<std::string>)> done);
  // Snapshot of the visible part of the view.
  void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done);

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
