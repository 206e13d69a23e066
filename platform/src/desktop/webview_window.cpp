/*
 * Shows an application's web pages in GTK windows with WebKitGTK views, and carries messages
 * between page and program. WebHost keeps its Window records by label; GTK and WebKit callbacks
 * get raw pointers to those records and pass events on to handlers set by the caller. Opening a
 * window shows a plain coloured frame first and builds the view afterwards from the main loop.
 * Pages are served through a private URI scheme, and their messages are answered through
 * MessageReply. Call prepare_gui_rendering, then init_gui, before opening windows; except for
 * MessageReply::send and post_to_gui_thread, the code expects to run on the GUI thread.
 */
#include "quorvane/platform/webview_window.h"

#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <utility>
#include <vector>

#include "page_shell.h"
#include "proxy_policy.h"

// GTK, fontconfig and JavaScriptCore keep process-lifetime caches that the
// leak checker of sanitizer builds reports at exit; they are not ours. So
// does OpenSSL's per-thread error state of a thread still running when a
// window program ends (it is freed only when its thread ends).
extern "C" const char* __lsan_default_suppressions() {
  // The sanitizer finds this function by its name and reads one pattern per line. A pattern is
  // matched against the frames of the allocation's call stack, so an allocation made anywhere
  // beneath one of these libraries is left out of the report, even if our code started the call.
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libharfbuzz\nleak:libEGL\nleak:libGLX\nleak:libgio-2.0.so\nleak:libatk\nleak:libdbus\n"
         "leak:libcrypto.so\n";
}

namespace qv::platform {
namespace {

// Kept outside the loop object, so the code set by quit_gui_loop is still there when run_gui_loop
// returns it.
int g_exit_code = 0;
GMainLoop* g_loop = nullptr;
bool g_draw_without_gl = false;  // set once by prepare_gui_rendering

// A GPU this process may draw with: a DRM render node it may open, or the
// proprietary NVIDIA driver, whose GL needs none.
bool gpu_usable() {
  // Both read and write access are needed to draw, so a device node that merely exists does not
  // count.
  if (::access("/dev/nvidiactl", R_OK | W_OK) == 0) return true;
  std::error_code ec;
  // A missing or unreadable /dev/dri sets ec and leaves the loop without a pass, which means no
  // GPU. Entries such as card0 are skipped; renderD128 counts if this process may open it.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->path().filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

// Must stay equal to the name in bridge_script, which reads
// window.webkit.messageHandlers.quorvane. If the two differ, the script finds no handler and
// returns without making the shell.
constexpr const char* kHandlerName = "quorvane";

// A text as the body of a JavaScript string: anything but plain label
// characters is written as a \u escape.
std::string js_text(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
  return out;
}

// The page-side shell object. Only the top frame gets it, with a per-run
// nonce that every message must carry: a frame of another origin can reach
// the message handler but not the nonce. It also knows the label of its window.
std::string bridge_script(std::string_view nonce, std::string_view label) {
  // The script is joined from three pieces around the nonce and the shell source. The nonce goes
  // in unescaped, so it must hold no quote or backslash, while the label passes through js_text.
  // The host's answer arrives as JSON text: with ok true the promise yields value, otherwise it
  // throws error, the shape that refusal_envelope also produces.
  return std::string(R"JS((() => {
  if (window.__QUORVANE__ || window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  if (!handler) return;
  const nonce = ")JS") + std::string(nonce) + "\";\n  const label = \"" + js_text(label) + "\";\n" +
         std::string(detail::kMakeShellScript) + R"JS(
  makeShell((cmd, args) =>
    handler.postMessage(JSON.stringify({ nonce, cmd, args: args ?? {} })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    }), label);
})();)JS";
}

// Builds a failed answer in the form the page script unpacks: the text a"b gives
// {"ok":false,"error":"a\"b"}. Only quotes and backslashes are escaped, so the text must hold no
// control characters such as line breaks.
std::string refusal_envelope(std::string_view text) {
  std::string out = "{\"ok\":false,\"error\":\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"}";
}

// Pulls "nonce", a string value, out of the flat message text without a JSON
// library; the host parses the rest.
bool nonce_matches(std::string_view message, std::string_view nonce) {
  // JSON.stringify in bridge_script writes no space around the colon, so an exact search for this
  // piece is enough. A sender that formats its JSON differently would be refused.
  std::string needle = "\"nonce\":\"" + std::string(nonce) + "\"";
  return message.find(needle) != std::string_view::npos;
}

// Decides which links may be handed to open_external. A refused navigation with another scheme,
// such as file:, is just dropped.
bool is_external_scheme(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

}  // namespace

// Shared by the copies of one MessageReply. The reply pointer doubles as the "not answered yet"
// mark: send takes it out, and whatever is left when the last copy goes is answered with an error.
struct MessageReply::State {
  // Guards reply, since send may be called from several threads at once.
  std::mutex mutex;
  WebKitScriptMessageReply* reply = nullptr;  // owned ref, released on the GUI thread
  JSCContext* context = nullptr;              // owned ref: the page's script context

  ~State() {
    // The pointers are copied to locals because the posted function may run after this State is
    // gone. An unanswered reply is finished with an error, so the page's promise is rejected
    // instead of waiting forever.
    WebKitScriptMessageReply* left = reply;
    JSCContext* page = context;
    post_to_gui_thread([left, page] {
      if (left) {
        webkit_script_message_reply_return_error_message(left, "bridge answer lost");
        webkit_script_message_reply_unref(left);
      }
      if (page) g_object_unref(page);
    });
  }
};

// May be called from any thread and more than once. The swap under the lock lets exactly one call
// take the reply; later calls find null and return without effect.
void MessageReply::send(std::string envelope_json) const {
  WebKitScriptMessageReply* reply = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    std::swap(reply, state_->reply);
  }
  if (!reply) return;
  // The state (and with it the page's context) lives until the answer went.
  post_to_gui_thread([reply, state = state_, text = std::move(envelope_json)] {
    // The page receives the envelope as a string and parses it itself.
    JSCValue* value = jsc_value_new_string(state->context, text.c_str());
    // Hands the string to the waiting promise in the page. Our references to the value and the
    // reply are dropped right after, and the page's context is released when the last holder of
    // the state lets go.
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
  });
}

// Turns GL off for machines without a usable GPU. Must run before init_gui, because GDK reads
// GDK_GL while it starts. A GDK_GL value already in the environment is kept, and a set
// WEBKIT_FORCE_COMPOSITING_MODE skips the whole step.
void prepare_gui_rendering() {
  if (gpu_usable() || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr) return;
  // Read later by build_view, which then also tells WebKit not to use hardware acceleration.
  g_draw_without_gl = true;
  ::setenv("GDK_GL", "disable", 0);
}

// The names are set before GTK starts so that the windows made later carry the id as both parts of
// their WM_CLASS, by which desktops group windows and find the launcher entry. An empty id leaves
// GTK's own choice. Without a display this fails instead of ending the process.
Result<void> init_gui(const std::string& app_id) {
  if (!app_id.empty()) {
    g_set_prgname(app_id.c_str());
    gdk_set_program_class(app_id.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
  return {};
}

void set_default_window_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
  // Four bytes per pixel with no padding between rows: a 32 by 32 icon needs exactly 4096 bytes.
  // Anything else is ignored, as the pixbuf would otherwise read past the end. The cast makes the
  // product run in size_t and not overflow int.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return;
  // g_bytes_new copies the pixels, so the caller's vector may go away at once. The pixbuf keeps
  // its own reference to the bytes, and GTK its own to the pixbuf, which is why both are released
  // here.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// Blocks until quit_gui_loop is called and returns the code given there, or 0 if none was ever
// set.
int run_gui_loop() {
  g_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(g_loop);
  g_main_loop_unref(g_loop);
  g_loop = nullptr;
  return g_exit_code;
}

void quit_gui_loop(int exit_code) {
  g_exit_code = exit_code;
  // Without a running loop only the exit code is stored; a loop started afterwards still runs
  // until it is asked to quit.
  if (g_loop) g_main_loop_quit(g_loop);
}

// GLib delivers these signals from the main loop and not inside a signal handler, so the handler
// may allocate, lock and call GTK. Nothing happens while the loop is not running. Call it once, as
// the two sources stay in place after each signal.
void on_quit_signals(std::function<void(std::string_view)> handler) {
  // Static, because the callbacks below capture nothing and can still reach it.
  static std::function<void(std::string_view)> quit_handler;
  quit_handler = std::move(handler);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    quit_handler("SIGTERM");
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_unix_signal_add(SIGINT, [](gpointer) -> gboolean {
    quit_handler("SIGINT");
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// Runs fn on the GUI thread. From another thread, while the loop runs, it is queued; on the GUI
// thread itself it runs at once, before this call returns, so callers must not hold a lock that fn
// needs.
void post_to_gui_thread(std::function<void()> fn) {
  // Boxed on the heap because GLib passes a single pointer. The destroy callback deletes the box
  // after fn has run, or if the source is dropped before that.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs the main loop in steps until done() holds or the time is up. The condition is tested before
// the clock, so a timeout of 0 still gives true if done() already holds.
bool pump_gui_until(const std::function<bool()>& done, int timeout_ms) {
  // The monotonic clock counts microseconds: 500 ms becomes 500000. A change of the system time
  // does not move the deadline.
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // Wake up at least every 10 ms so the deadline is kept without events.
    bool fired = false;
    guint tick = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // If another event ended the iteration, the tick is still pending and points at the local
    // variable fired. It has to go before that variable leaves scope. A tick that did fire has
    // already removed itself.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

// State of one window, whose address is handed to signal handlers and timers. After the GTK window
// is destroyed the record stays in the host's map with window and view null, so both pointers must
// be tested before use. A closed label is replaced by open_window.
struct Window {
  WebHost::Impl* host = nullptr;
  std::string label;
  std::string start_uri;
  GdkRGBA background{};
  GtkWidget* window = nullptr;
  // Null between open_window and build_view as well, so an open window does not yet imply a view.
  // The pointer holds no reference of its own: the GTK window owns the view.
  WebKitWebView* view = nullptr;  // made once the window's first frame is out
  gulong first_draw = 0;          // handler that schedules the view
  guint view_idle = 0;            // pending sources that make the view
  guint view_timeout = 0;
  bool load_reported = false;
  std::vector<std::function<void()>> after_load;  // run when load_reported turns true
  bool centered = false;
  // The mouse button last pressed on the view, while it is held.
  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  };
  // Filled by on_button_press and needed by start_dragging, since a window move can only be begun
  // from a real press with its position and time.
  std::optional<Press> press;
  // Last size sent to the event handler, in device pixels. Starting at zero makes the first real
  // size count as a change.
  int reported_width = 0;
  int reported_height = 0;
  // A drag from another program: its paths arrive asynchronously, the drop
  // is reported once they are known.
  bool drag_inside = false;
  // Set from the drop until it is reported. It tells on_drag_data_received to report a drop
  // instead of an enter, and on_drag_leave that the leave belongs to a drop.
  bool drop_pending = false;
  double drag_x = 0;
  double drag_y = 0;
  std::vector<std::string> drag_paths;
  bool drag_paths_known = false;
};

// Shared state behind WebHost. Its address is given to the scheme handlers and to each Window, so
// it lives on the heap and must not move.
struct WebHost::Impl {
  WebHostConfig config;
  // One value per host, placed in each window's script and compared in on_script_message.
  std::string nonce = detail::random_hex(24);
  WebKitWebContext* context = nullptr;  // made with the first view
  // The transparent comparator lets find take a string_view without building a string. Records are
  // held by pointer, so their addresses stay the same while others are added or erased.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::function<bool(const std::string&)> close_request;
  std::function<void(const std::string&)> load_finished;
  std::function<void(const std::string&)> page_committed;
  std::function<void(const std::string&, const WindowEvent&)> window_event;

  void report(Window* window, WindowEvent event) {
    if (window_event) window_event(window->label, event);
  }

  std::string origin() const { return config.app_scheme + "://" + config.app_host; }
  bool on_own_origin(const char* uri) const {
    return uri && std::string_view(uri).starts_with(origin() + "/");
  }
  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

namespace {

// Answers a scheme request from a page held in memory. WebKit reads the stream after this function
// has returned, so the body is copied into memory that the stream frees itself.
void finish_with_bytes(WebKitURISchemeRequest* request, const PageResponse& response) {
  gpointer copy = g_memdup2(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(response.body.size()), g_free);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(out, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appended and not replaced, so a name listed twice is sent twice.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
  g_object_unref(stream);
}

// The same error code is used for any refusal; only the text differs. WebKit does not take over
// the error, so it is freed here.
void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Serves the application's own pages. The scheme is registered for any host name, so the origin is
// checked here too. A missing or empty path is served as "/".
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<WebHost::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!host->on_own_origin(uri) || !host->config.serve_page) {
    finish_with_error(request, "not found");
    return;
  }
  finish_with_bytes(request, host->config.serve_page(path && *path ? path : "/"));
}

// asset://localhost/<percent-encoded absolute path>: a local file, only when
// the scope admits its canonical path.
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<WebHost::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // The first slash only separates the host from the encoded path: /%2Ftmp%2Fa.png gives
  // /tmp/a.png. A malformed escape gives null, which leaves the path empty and the request refused
  // below.
  char* decoded = raw && raw[0] == '/' ? g_uri_unescape_string(raw + 1, nullptr) : nullptr;
  std::error_code ec;
  // Resolves symbolic links and ".." before the scope is asked, so the decision is made about the
  // file that will really be opened and not about the name the page used. A file that does not
  // exist sets ec.
  std::filesystem::path path = decoded ? std::filesystem::canonical(decoded, ec) : std::filesystem::path();
  g_free(decoded);
  // The order counts: is_regular_file overwrites ec, so the error from canonical has to be tested
  // first. allow_asset_file comes last and sees only existing regular files; without such a
  // callback no file is served.
  if (path.empty() || ec || !std::filesystem::is_regular_file(path, ec) || !host->config.allow_asset_file ||
      !host->config.allow_asset_file(path)) {
    finish_with_error(request, "asset not allowed");
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!stream) {
    finish_with_error(request, "asset not readable");
    return;
  }
  auto size = static_cast<gint64>(std::filesystem::file_size(path, ec));
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  // A length of -1 means unknown, so the file is still sent if its size could not be read. WebKit
  // holds its own reference to the stream.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), ec ? -1 : size, mime);
  g_free(mime);
  g_free(type);
  g_object_unref(stream);
}

// Receives a posted message together with its pending reply. The answer may come long after this
// returns, so references to the reply and the page's context are taken. TRUE says that the message
// is handled. If on_message drops its MessageReply unanswered, the State destructor rejects the
// page's promise.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  WebHost::Impl* host = window->host;
  auto state = std::make_shared<MessageReply::State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  MessageReply answer(state);
  // A message that is not a string becomes an empty text, which cannot contain the nonce and is
  // therefore refused.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  if (!host->on_own_origin(webkit_web_view_get_uri(window->view)) || !nonce_matches(message, host->nonce) ||
      !host->config.on_message) {
    answer.send(refusal_envelope("message refused: not from the application's page"));
    return TRUE;
  }
  host->config.on_message(window->label, std::move(message), answer);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Decisions about responses are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  bool own = window->host->on_own_origin(uri) || target == "about:blank" || target == "about:srcdoc";
  // Only navigation inside the existing view is allowed. A request for a new window falls through
  // and is ignored even for our own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view never leaves the application's origin and never opens a second
  // view; a link the user followed goes to the system's browser instead.
  webkit_policy_decision_ignore(decision);
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (by_user && is_external_scheme(target) && window->host->config.open_external) {
    window->host->config.open_external(std::string(target));
  }
  return TRUE;
}

// Reports each committed page, but only the first finished load. WebKit also sends the finished
// event after a load that failed, so a broken first page still releases the waiting callbacks.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && window->host->page_committed) window->host->page_committed(window->label);
  if (event != WEBKIT_LOAD_FINISHED || window->load_reported) return;
  window->load_reported = true;
  if (window->host->load_finished) window->host->load_finished(window->label);
  // The list is moved out before the callbacks run, so one that calls after_page_load does not
  // change the list being walked. As load_reported is already true, such a call goes to the timer
  // instead.
  for (auto& fn : std::exchange(window->after_load, {})) fn();
}

// Returning TRUE stops GTK from closing the window. So a close_request handler that returns true
// keeps it open, and without a handler the window is destroyed and on_destroy follows.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  return window->host->close_request && window->host->close_request(window->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Both sources carry this Window pointer and would otherwise try to build a view for a window
  // that is gone.
  for (guint* pending : {&window->view_idle, &window->view_timeout}) {
    if (*pending) g_source_remove(*pending);
    *pending = 0;
  }
  window->window = nullptr;
  window->view = nullptr;
  // Sent after the pointers are cleared, so a handler that asks has_window already gets false.
  window->host->report(window, WindowEvent{.kind = WindowEventKind::destroyed});
}

// Configure events also arrive when the window only moves, so the size is compared with the last
// one reported. Sizes are sent in device pixels: 800 by 600 at scale 2 is reported as 1600 by
// 1200.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  width *= scale;
  height *= scale;
  if (width != window->reported_width || height != window->reported_height) {
    window->reported_width = width;
    window->reported_height = height;
    window->host->report(window, WindowEvent{.kind = WindowEventKind::resized, .width = width, .height = height});
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // For a double click GTK sends an extra event of another type, which is skipped so that press
  // describes a plain press. Returning FALSE lets the page receive the click as well.
  if (event->type == GDK_BUTTON_PRESS) window->press = Window::Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Window*>(data)->press.reset();
  return FALSE;
}

// ---- Files dragged from other programs ----
// The view's own drag target would hand the page file contents only; the
// pages need paths, so the window takes drops of URI lists itself.

enum { kDropUriList = 1 };

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

void report_drop(Window* window) {
  // Both flags are cleared before the report, so a leave timer still pending finds nothing inside
  // and stays silent.
  window->drop_pending = false;
  window->drag_inside = false;
  window->host->report(window, WindowEvent{.kind = WindowEventKind::drag_drop,
                                           .x = window->drag_x,
                                           .y = window->drag_y,
                                           .paths = window->drag_paths});
}

// Called repeatedly while a drag is over the view, and must answer each time with a drag status.
// The first call asks for the paths; until they arrive nothing is reported, so the page side sees
// drag_enter before any drag_over. TRUE also keeps the view's own handler from running.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->drag_x = x;
  window->drag_y = y;
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  // The drag offers no URI list. An action of 0 tells the source that a drop would be refused
  // here.
  if (target == GDK_NONE) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (!window->drag_inside) {
    window->drag_inside = true;
    window->drag_paths_known = false;
    window->drag_paths.clear();
    gtk_drag_get_data(widget, context, target, time);  // enter is reported with the paths
  } else if (window->drag_paths_known) {
    window->host->report(window, WindowEvent{.kind = WindowEventKind::drag_over, .x = window->drag_x, .y = window->drag_y});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // GTK sends leave just before a drop too; a leave not followed by a drop
  // soon is a real one.
  if (!window->drag_inside || window->drop_pending) return;
  // After 100 ms the flags are looked at again. If a drop came meanwhile, drop_pending is set or
  // drag_inside is already false, and no leave is reported.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer pending) -> gboolean {
        auto* w = static_cast<Window*>(pending);
        if (w->drag_inside && !w->drop_pending && w->window) {
          w->drag_inside = false;
          w->host->report(w, WindowEvent{.kind = WindowEventKind::drag_leave});
        }
        return G_SOURCE_REMOVE;
      },
      window, nullptr);
}

// Finishes the drop at once if the paths are known. Otherwise it asks for them and leaves the rest
// to on_drag_data_received, guided by drop_pending. The source waits for gtk_drag_finish, so each
// way out has to lead to it.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->drag_x = x;
  window->drag_y = y;
  window->drop_pending = true;
  if (window->drag_paths_known) {
    report_drop(window);
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
  }
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE) {
    window->drop_pending = false;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->drag_paths = local_paths(selection);
  // A quick drop can have two requests under way, one from the motion and one from the drop. The
  // first answer reports the drop; the second then finds the paths known and no drop pending, and
  // must not report a late drag_enter.
  const bool first = !window->drag_paths_known;
  window->drag_paths_known = true;
  if (window->drop_pending) {
    report_drop(window);
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  if (first) {
    window->host->report(window, WindowEvent{.kind = WindowEventKind::drag_enter,
                                             .x = window->drag_x,
                                             .y = window->drag_y,
                                             .paths = window->drag_paths});
  }
}

void take_file_drops(Window* window) {
  GtkWidget* view = GTK_WIDGET(window->view);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, kDropUriList}};
  // With no default flags GTK answers neither motion nor drop by itself; the handlers below do it.
  // The call also replaces the target list that the view had set.
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  // Handlers run before the view's own class handlers and stop them.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), window);
  // This signal has no return value that could end its emission, unlike motion and drop, where
  // TRUE does so. It is stopped by name, or the view's own handler would run as well.
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* c, guint t, gpointer d) {
                     on_drag_leave(w, c, t, d);
                     g_signal_stop_emission_by_name(w, "drag-leave");
                   }),
                   window);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* s, guint i,
                                  guint t, gpointer d) {
                     on_drag_data_received(w, c, x, y, s, i, t, d);
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                   }),
                   window);
}

// Prepares the page side of one window. Each window needs its own manager because the script
// contains its label and the handler receives its Window. The caller owns the returned reference.
WebKitUserContentManager* make_content_manager(Window* window) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script = bridge_script(window->host->nonce, window->label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  return manager;
}

}  // namespace

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebHost::~WebHost() {
  // Windows destroyed here are not the user's doing: nobody is told.
  impl_->window_event = nullptr;
  impl_->close_request = nullptr;
  for (auto& [label, window] : impl_->windows) {
    if (window->view_idle) g_source_remove(window->view_idle);
    if (window->view_timeout) g_source_remove(window->view_timeout);
    if (window->window) gtk_widget_destroy(window->window);
  }
  if (impl_->context) g_object_unref(impl_->context);
}

// Only stores the configuration. The web context is made later with the first view, so creating a
// host costs little.
Result<std::unique_ptr<WebHost>> WebHost::create(WebHostConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  return std::unique_ptr<WebHost>(new WebHost(std::move(impl)));
}

namespace {

// Making the web context starts the graphics stack (hundreds of ms with a
// software renderer), so it waits for the first view.
WebKitWebContext* web_context(WebHost::Impl& impl) {
  if (impl.context) return impl.context;
  if (!impl.config.data_dir.empty() || !impl.config.cache_dir.empty()) {
    std::string data = impl.config.data_dir.string();
    std::string cache = impl.config.cache_dir.string();
    // An empty directory is passed as null, which leaves that location to WebKit's default.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
        cache.empty() ? nullptr : cache.c_str(), nullptr);
    impl.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    impl.context = webkit_web_context_new();
  }
  detail::set_proxy_policy(webkit_web_context_get_website_data_manager(impl.context));
  webkit_web_context_register_uri_scheme(impl.context, impl.config.app_scheme.c_str(), on_app_scheme, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.context, "asset", on_asset_scheme, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Secure makes WebKit treat these schemes like https, so pages may use features kept for secure
  // contexts and are not blocked as mixed content. CORS-enabled lets pages send cross-origin
  // requests to them, as from the application's origin to asset.
  for (const char* scheme : {impl.config.app_scheme.c_str(), "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  return impl.context;
}

// Until the view covers it, the window shows the page background's colour.
gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  const GdkRGBA& colour = static_cast<Window*>(data)->background;
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
  cairo_paint(cr);
  return FALSE;
}

// Creates the view, connects it and starts the first page. It does nothing if the window was
// closed meanwhile or already has a view, so a late source does no harm.
void build_view(Window* window) {
  if (!window->window || window->view) return;
  // The background frame goes to the X server before the slow part starts.
  gdk_display_flush(gtk_widget_get_display(window->window));
  WebKitUserContentManager* manager = make_content_manager(window);
  // Context and content manager can only be given while the view is being constructed. The new
  // object has a floating reference, which the container takes over below.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(*window->host),
                                              "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (g_draw_without_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_set_background_color(window->view, &window->background);
  // The handlers are connected before load_uri, so the very first navigation already passes
  // through on_decide_policy and its load events are seen.
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window);
  g_signal_connect(window->view, "button-release-event", G_CALLBACK(on_button_release), window);
  take_file_drops(window);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  webkit_web_view_load_uri(window->view, window->start_uri.c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
}

// Either pending source makes the view and drops the other.
gboolean on_view_source(gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The source now running ends by returning G_SOURCE_REMOVE, so only the other one is removed by
  // hand. Both ids are cleared before the view is built, so on_destroy cannot remove a source that
  // no longer exists.
  const guint current = g_source_get_id(g_main_current_source());
  for (guint* pending : {&window->view_idle, &window->view_timeout}) {
    if (*pending && *pending != current) g_source_remove(*pending);
    *pending = 0;
  }
  build_view(window);
  return G_SOURCE_REMOVE;
}

// The view is made right after the window's first frame, or after a short
// wait when no frame came.
void schedule_view(Window* window) {
  constexpr guint kViewLatestMs = 250;
  window->first_draw = g_signal_connect_after(
      window->window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        // Disconnected on its first call, so later frames schedule nothing.
        g_signal_handler_disconnect(widget, w->first_draw);
        w->first_draw = 0;
        // Below the redraw priority: runs once the paint is done.
        if (!w->view_idle) w->view_idle = g_idle_add_full(GDK_PRIORITY_REDRAW + 10, on_view_source, w, nullptr);
        return FALSE;
      }),
      window);
  window->view_timeout = g_timeout_add(kViewLatestMs, on_view_source, window);
}

}  // namespace

std::string WebHost::app_origin() const { return impl_->origin(); }

// Builds and shows a window; the only failure is a label whose window is still open. Signals are
// connected and the view scheduled before the show call, so the first draw and configure events
// are not lost. The page itself starts loading later, from the main loop.
Result<void> WebHost::open_window(const WindowSpec& spec) {
  if (Window* old = impl_->find(spec.label)) {
    if (old->window) return fail("a window labelled " + spec.label + " already exists");
    impl_->windows.erase(spec.label);  // closed earlier: the label is free again
  }
  auto window = std::make_unique<Window>();
  window->host = impl_.get();
  window->label = spec.label;
  window->start_uri = impl_->origin() + spec.start_path;
  // Bytes become fractions between 0 and 1: 255 gives 1.0 and 51 gives 0.2.
  window->background = GdkRGBA{spec.background_rgba[0] / 255.0, spec.background_rgba[1] / 255.0,
                               spec.background_rgba[2] / 255.0, spec.background_rgba[3] / 255.0};

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(gtk_window, spec.decorated);
  gtk_window_set_resizable(gtk_window, spec.resizable);
  if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  // Stops GTK from painting the theme's background over the colour drawn by on_window_draw.
  gtk_widget_set_app_paintable(window->window, TRUE);
  g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), window.get());
  g_signal_connect(window->window, "draw", G_CALLBACK(on_window_draw), window.get());
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), window.get());
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
  schedule_view(window.get());
  gtk_widget_show(window->window);
  impl_->windows.emplace(spec.label, std::move(window));
  return {};
}

bool WebHost::has_window(std::string_view label) const {
  Window* window = impl_->find(label);
  return window && window->window;
}

// Destroys the window at once without asking the close_request handler; request_close is the way
// that asks. An unknown or closed label is ignored.
void WebHost::close_window(std::string_view label) {
  Window* window = impl_->find(label);
  if (window && window->window) gtk_widget_destroy(window->window);
}

Result<void> WebHost::hide_window(std::string_view label) {
  Window* window = impl_->find(label);
  if (!window || !window->window) return fail("window not found: " + std::string(label));
  // The page stays loaded and keeps running, and show or show_window brings the window back.
  gtk_widget_hide(window->window);
  return {};
}

void WebHost::hide_all_windows() {
  GdkDisplay* display = nullptr;
  for (auto& [label, window] : impl_->windows) {
    if (!window->window) continue;
    display = gtk_widget_get_display(window->window);
    gtk_widget_hide(window->window);
  }
  // Sends the hide requests out now, so the windows vanish even if the caller does not return to
  // the main loop soon. They share one display, so the last one seen is enough.
  if (display) gdk_display_flush(display);
}

// Brings a window back from being hidden, minimized or behind others. Unlike show and focus it
// ignores an unknown label.
void WebHost::show_window(std::string_view label) {
  Window* window = impl_->find(label);
  if (!window || !window->window) return;
  gtk_window_deiconify(GTK_WINDOW(window->window));
  gtk_widget_show(window->window);
  gtk_window_present(GTK_WINDOW(window->window));
}

bool WebHost::is_window_visible(std::string_view label) const {
  Window* window = impl_->find(label);
  // This is GTK's own flag, set by show and cleared by hide. A minimized or covered window still
  // counts as visible.
  return window && window->window && gtk_widget_get_visible(window->window);
}

// Gives position and size including the window manager's frame, in device pixels: a frame at 10,20
// of 800 by 600 at scale 2 becomes 20,40 and 1600 by 1200. Nothing is returned for a closed or not
// yet realized window, or outside X11.
std::optional<WindowOuterBounds> WebHost::outer_bounds(std::string_view label) const {
  Window* window = impl_->find(label);
  if (!window || !window->window) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window->window);
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk))) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(window->window);
  return WindowOuterBounds{frame.x * scale, frame.y * scale, static_cast<std::uint32_t>(frame.width * scale),
                           static_cast<std::uint32_t>(frame.height * scale)};
}

void WebHost::set_close_request_handler(std::function<bool(const std::string&)> handler) {
  impl_->close_request = std::move(handler);
}

void WebHost::set_load_finished_handler(std::function<void(const std::string&)> handler) {
  impl_->load_finished = std::move(handler);
}

void WebHost::set_page_committed_handler(std::function<void(const std::string&)> handler) {
  impl_->page_committed = std::move(handler);
}

void WebHost::set_window_event_handler(std::function<void(const std::string&, const WindowEvent&)> handler) {
  impl_->window_event = std::move(handler);
}

// Lists open windows in alphabetical order, the order of the map. Records of closed windows are
// skipped.
std::vector<std::string> WebHost::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) {
    if (window->window) labels.push_back(label);
  }
  return labels;
}

namespace {

// Common check for the window commands below, so that a closed window and an unknown label give
// the same error.
Result<GtkWindow*> live_window(WebHost::Impl& impl, std::string_view label) {
  Window* window = impl.find(label);
  if (!window || !window->window) return fail("window not found: " + std::string(label));
  return GTK_WINDOW(window->window);
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the window is realized there is no GdkWindow, and the state counts as neither maximized
  // nor minimized.
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

Result<void> WebHost::minimize(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  gtk_window_iconify(window);
  return {};
}

Result<void> WebHost::unminimize(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  gtk_window_deiconify(window);
  return {};
}

Result<void> WebHost::show(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  gtk_widget_show(GTK_WIDGET(window));
  return {};
}

Result<void> WebHost::focus(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  gtk_window_present(window);
  return {};
}

Result<void> WebHost::toggle_maximize(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  // The state is what the window manager last reported, so it changes only after its event has
  // been handled. Two toggles in quick succession may both see the old state.
  if (window_state(window) & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return {};
}

Result<bool> WebHost::is_maximized(std::string_view label) const {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  return (window_state(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<bool> WebHost::is_minimized(std::string_view label) const {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  return (window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<void> WebHost::request_close(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  // Sends a delete event through the main loop, as if the user had pressed the close button.
  // on_delete_event may refuse it, so success here does not mean that the window is closed.
  gtk_window_close(window);
  return {};
}

// Hands the move over to the window manager, using the press that on_button_press recorded. It
// fails once the button has been released.
Result<void> WebHost::start_dragging(std::string_view label) {
  QV_TRY_ASSIGN(GtkWindow * window, live_window(*impl_, label));
  const Window* state = impl_->find(label);
  if (!state->press) return fail("no mouse button is held");
  gtk_window_begin_move_drag(window, static_cast<gint>(state->press->button), static_cast<gint>(state->press->x_root),
                             static_cast<gint>(state->press->y_root), state->press->time);
  return {};
}

namespace {

// Runs `fn` once from the GUI loop, `ms` from now.
void run_after_ms(int ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// Runs fn once, after the next frame drawn from now on or after latest_ms, whichever comes first.
// For an unknown or closed window only the timer remains. fn is called from the main loop and
// never inside this call.
void WebHost::after_first_frame(std::string_view label, std::function<void()> fn, int latest_ms) {
  struct Once {
    std::function<void()> fn;
    gulong handler = 0;
    GtkWidget* widget = nullptr;
    void run() {
      if (!fn) return;
      // Emptied before the call, so fn cannot run twice even if it pumps the main loop and the
      // other path fires meanwhile.
      auto call = std::move(fn);
      fn = nullptr;
      call();
    }
  };
  Window* window = impl_->find(label);
  auto once = std::make_shared<Once>();
  once->fn = std::move(fn);
  // The draw handler runs before the frame is copied to the screen, and
  // post_to_gui_thread would call straight back on this thread: an idle
  // source below the redraw priority runs only once the paint is done.
  auto post_run = [once] {
    auto* boxed_once = new std::shared_ptr<Once>(once);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<Once>*>(data))->run();
          return G_SOURCE_REMOVE;
        },
        boxed_once, [](gpointer data) { delete static_cast<std::shared_ptr<Once>*>(data); });
  };
  if (window && window->window) {
    auto* boxed = new std::function<void()>(post_run);
    once->widget = window->window;
    once->handler = g_signal_connect_data(
        window->window, "draw",
        G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // The box's address is unique to this connection, so matching on it removes just this
          // handler. GTK then deletes the box through the callback given below, as it also does if
          // the window is destroyed without another draw.
          g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
          return FALSE;
        }),
        boxed, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_AFTER);
  }
  run_after_ms(latest_ms, [once] { once->run(); });
}

// Runs fn once, when the first load has finished or after latest_ms. If the page has loaded
// already or there is no such window, it runs with a delay of 0, still from the main loop and not
// inside this call.
void WebHost::after_page_load(std::string_view label, std::function<void()> fn, int latest_ms) {
  auto once = std::make_shared<std::function<void()>>(std::move(fn));
  auto run = [once] {
    // The load event and the timer share one function, and the exchange empties it for whichever
    // comes second.
    if (auto call = std::exchange(*once, nullptr)) call();
  };
  Window* window = impl_->find(label);
  const bool waits = window && window->window && !window->load_reported;
  if (waits) window->after_load.push_back(run);
  run_after_ms(waits ? latest_ms : 0, run);
}

// Starts a script without waiting for it; results and errors are dropped. Before the view exists
// the call has no effect, so use after_page_load to reach a page that is still to come.
void WebHost::evaluate(std::string_view label, const std::string& script) {
  Window* window = impl_->find(label);
  if (!window || !window->view) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Runs the text as the body of an async function, so it may use await and must return its result.
// done is called once: immediately if there is no view, otherwise later from the main loop with
// the result as JSON text.
void WebHost::call_async_function(std::string_view label, const std::string& function_body,
                                  std::function<void(Result<std::string>)> done) {
  Window* window = impl_->find(label);
  if (!window || !window->view) {
    done(fail("no window " + std::string(label)));
    return;
  }
  auto* boxed = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      window->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the boxed callback, so it is freed on each way out of this
        // function.
        std::unique_ptr<std::function<void(Result<std::string>)>> callback(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*callback)(fail(text));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        // A value without a JSON form, such as undefined, is passed on as null.
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*callback)(out);
      },
      boxed);
}

// Takes a picture of the visible part of the page, not of its full scrolled length. As in
// call_async_function, done runs at once if there is no view and otherwise later from the main
// loop.
void WebHost::snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) {
  Window* window = impl_->find(label);
  if (!window || !window->view) {
    done(fail("no window " + std::string(label)));
    return;
  }
  auto* boxed = new std::function<void(Result<Snapshot>)>(std::move(done));
  webkit_web_view_get_snapshot(
      window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<Snapshot>)>> callback(
            static_cast<std::function<void(Result<Snapshot>)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          (*callback)(fail(text));
          return;
        }
        // Drawing still pending has to be finished before the pixel memory is read directly.
        cairo_surface_flush(surface);
        Snapshot shot;
        shot.width = cairo_image_surface_get_width(surface);
        shot.height = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data_bytes = cairo_image_surface_get_data(surface);
        shot.pixels.resize(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height));
        // Rows are copied one by one because cairo may pad them: the source advances by stride
        // bytes, the target by exactly width pixels of 4 bytes. At width 100, row 2 starts at
        // pixel 200 in the result and at byte 2 * stride in the surface.
        for (int y = 0; y < shot.height; ++y) {
          std::memcpy(&shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width)],
                      data_bytes + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(shot.width) * 4);
        }
        cairo_surface_destroy(surface);
        (*callback)(std::move(shot));
      },
      boxed);
}

}  // namespace qv::platform
