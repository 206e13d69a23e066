// The desktop host's transport-neutral middle: what one page call means and
// where events go. Both transports (WebKitGTK script messages, the loopback
// WebSocket test bridge) hand every page message here with the caller they
// know natively, and register each page as an endpoint for events.
//
// Owns: the page message format ({"cmd", "args"} in, {"ok", "value"|"error"}
// out), the permission check of every call, running the shell operations
// ("plugin:<group>|<operation>": command rows whose handlers take the page
// call, joined in shell_operation_table()), the host's own operations (event
// listen/unlisten/emit, application name, version, identifier), the listeners
// of each endpoint and event delivery ({event, id, payload}).
// Does not belong here: application commands (the dispatcher), windows and
// sockets (platform/), the context's constants (app_context.h).
//
// Thread rules: handle_page_call, attach_endpoint and detach_endpoint run on
// the GUI thread, and so do the handlers of the shell operations (they are
// sync rows, run on the delivering thread). emit may be called from any
// thread: it hands the delivery to the GUI thread through the poster and
// never waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context.h"
#include "commands/command_rows.h"
#include "commands/dispatcher.h"
#include "quorvane/platform/webview_window.h"
#include "shell_contract.h"
#ifdef QV_TEST_BRIDGE
#include "quorvane/platform/test_bridge.h"
#endif

namespace qv::app {

struct PageCaller {
  std::string endpoint_id;   // one page: a window or a bridge connection
  std::string window_label;  // as the transport knows it, never from the message
  bool page_is_local = true;
};

// Hands the delivery text {"handlers": [[handlerId, eventId], ...], "event",
// "payload"} to one page.
using DeliverFn = std::function<void(const std::string& delivery_json)>;
// Sends the answer envelope to the page; callable once, from any thread.
using ReplyFn = std::function<void(std::string envelope_json)>;
// Runs a function on the GUI thread.
using PostFn = std::function<void(std::function<void()>)>;

// Largest page message taken: far above any command's arguments (an edit
// project is a few hundred KB), yet a runaway page cannot make the host parse
// gigabytes.
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{16} << 20;

struct PageMessage {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // {} when absent or not an object
};

// One page message {"cmd", "args"}: refused when larger than
// kMaxPageMessageBytes ("bridge message too large: N bytes, at most M"), when
// not JSON by the record layer's rules ("invalid bridge message: <reader
// text>") or without a text "cmd" ("invalid bridge message").
[[nodiscard]] Result<PageMessage> read_page_message(std::string_view message_json);
class DesktopHost;
class ShellOperations;

// What the handler of a shell operation takes besides its arguments record
// (as the managed state `page`): the page that called, the host and the
// window layer, and where the answer goes. An operation that answers later
// (a dialog, a notification) moves `reply` out; what its handler returns is
// then not sent.
struct PageCall {
  PageCaller caller;
  DesktopHost& host;
  ShellOperations* shell = nullptr;  // null until the windows exist
  ReplyFn reply;

  // The reply, for an operation that answers later; empty once taken.
  [[nodiscard]] ReplyFn take_reply() { return std::exchange(reply, nullptr); }
};

// The host's own shell operations: "plugin:app|version", "name",
// "identifier" and "plugin:event|listen", "unlisten", "emit".
[[nodiscard]] std::span<const CommandRow> host_operation_rows();

class DesktopHost final : public EventSink {
 public:
  // `context` outlives the host. The host is the dispatcher's event sink, so
  // the dispatcher comes after it: set_dispatcher before the first page call.
  DesktopHost(const AppContext& context, PostFn post_to_gui);
  void set_dispatcher(Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }
  // The window, dialog and notification operations (shell_operations.h).
  void set_shell_operations(ShellOperations& operations) { shell_operations_ = &operations; }

  void handle_page_call(const PageCaller& caller, const std::string& message_json, ReplyFn reply);

  // `window_label`: the window whose page this is, for events of that window.
  void attach_endpoint(const std::string& endpoint_id, DeliverFn deliver, std::string window_label = {});
  // Drops the endpoint and its listeners (page closed or reloaded).
  void detach_endpoint(const std::string& endpoint_id);
  // Drops only the listeners (the page navigated and registers again).
  void clear_listeners(const std::string& endpoint_id);

  void emit(std::string_view event, const JsonText& payload) override;
  // Delivers only to the pages of window `label`. Any thread.
  void emit_to_window(const std::string& label, std::string_view event, const nlohmann::json& payload);

  // Registers a listener of `event` for the page `endpoint_id`; answers the
  // new event id, or "the page is not attached".
  [[nodiscard]] Result<std::uint64_t> listen(const std::string& endpoint_id, std::string event, std::int64_t handler);
  // Removes the page's listener `event_id`; an unknown page or id is no error.
  void unlisten(const std::string& endpoint_id, std::uint64_t event_id);

  [[nodiscard]] const AppContext& context() const { return context_; }

 private:
  struct Listener {
    std::uint64_t event_id = 0;
    std::string event;
    std::int64_t handler_id = 0;
  };
  struct Endpoint {
    DeliverFn deliver;
    std::vector<Listener> listeners;
    std::string window_label;
  };

  void run_shell_operation(const PageCaller& caller, std::string name, nlohmann::json args, ReplyFn reply);
  // `only_window`: empty for every page.
  void deliver(const std::string& event, const std::string& payload_json, const std::string& only_window = {});

  const AppContext& context_;
  Dispatcher* dispatcher_ = nullptr;
  ShellOperations* shell_operations_ = nullptr;
  PostFn post_;
  AppHandle app_{*this};  // for the shell operations' rows, which take none
  std::map<std::string, Endpoint, std::less<>> endpoints_;
  std::uint64_t next_event_id_ = 1;
};

// The answer envelope of a call.
[[nodiscard]] std::string answer_envelope(const Answer& answer);

// A page path answered from the asset store: fallbacks logged, the content
// security policy on every page, 404 when nothing matches.
[[nodiscard]] platform::PageResponse serve_app_page(const AssetStore& store, std::string_view path);

// Hands `url` to the system's opener (xdg-open by argv) on the blocking pool.
void open_url_with_system(const std::string& url);

// The product's windows (and, in a test build, the WebSocket bridge), wired to
// `host`. GUI thread, after init_gui. All parts outlive the result.
struct DesktopWindows {
  std::unique_ptr<ShellOperations> shell;  // refers to `web`: destroyed after it
  std::unique_ptr<platform::WebHost> web;
#ifdef QV_TEST_BRIDGE
  std::unique_ptr<platform::TestBridge> bridge;
#endif
};
struct ShellServices;
// `web_data_dir` and `web_cache_dir`: the web engine's own folders (empty:
// its defaults).
[[nodiscard]] Result<DesktopWindows> open_desktop_windows(DesktopHost& host, const AppContext& context,
                                                          const FileAssetScope& scope,
                                                          std::function<void(const std::string&)> open_external,
                                                          const ShellServices& services,
                                                          const std::filesystem::path& web_data_dir = {},
                                                          const std::filesystem::path& web_cache_dir = {});

}  // namespace qv::app
