// Compiled to nothing unless the build option QV_TEST_BRIDGE is on.
#ifdef QV_TEST_BRIDGE
#include "quorvane/platform/test_bridge.h"

#include <libsoup/soup.h>

#include <map>

#include <nlohmann/json.hpp>

#include "page_shell.h"

namespace qv::platform {
namespace {

// bridge_script() spells this path out again in the socket address; change both together.
constexpr const char* kBridgePath = "/__bridge";
constexpr const char* kScriptPath = "/__quorvane_ipc.js";

// The page-side shell object over the WebSocket. The token reaches the page in
// the address fragment (never sent to the server with a page request) and is
// kept for reloads in the tab's session storage.
std::string bridge_script() {
  // Without a token the script installs nothing. Calls made before the socket opens wait in
  // `queue` and go out in order on open. Each call's promise waits in `pending` under its number
  // until the reply with that number arrives or the socket closes, which rejects what is left.
  // makeShell is pasted into the same function, so the shell can be built around this invoke. An
  // absent window label reads "main" in the shell but is left out of the address.
  return std::string(R"JS((() => {
  if (window.__QUORVANE__) return;
  const key = "quorvane.testBridgeToken";
  const windowKey = "quorvane.testBridgeWindow";
  const hash = new URLSearchParams(location.hash.slice(1));
  const fromHash = hash.get("qv-bridge-token");
  if (fromHash) sessionStorage.setItem(key, fromHash);
  if (hash.get("qv-window")) sessionStorage.setItem(windowKey, hash.get("qv-window"));
  const token = sessionStorage.getItem(key);
  if (!token) return;
  const label = sessionStorage.getItem(windowKey) || "";
  const socket = new WebSocket("ws://" + location.host + "/__bridge?token=" + encodeURIComponent(token) +
    (label ? "&window=" + encodeURIComponent(label) : ""));
  const pending = new Map();
  const queue = [];
  let nextCall = 1;)JS") + std::string(detail::kMakeShellScript) + R"JS(
  const shell = makeShell((cmd, args) => new Promise((resolve, reject) => {
    if (socket.readyState > WebSocket.OPEN) { reject("bridge closed"); return; }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    const text = JSON.stringify({ id, cmd, args: args ?? {} });
    if (socket.readyState === WebSocket.OPEN) socket.send(text); else queue.push(text);
  }), label || "main");
  socket.addEventListener("open", () => { for (const text of queue.splice(0)) socket.send(text); });
  socket.addEventListener("message", (e) => {
    const m = JSON.parse(e.data);
    if (m.reply !== undefined) {
      const p = pending.get(m.reply);
      pending.delete(m.reply);
      if (p) { if (m.answer.ok) p.resolve(m.answer.value); else p.reject(m.answer.error); }
    } else if (m.deliver) {
      shell.__deliver(m.deliver);
    }
  });
  socket.addEventListener("close", () => {
    for (const p of pending.values()) p.reject("bridge closed");
    pending.clear();
  });
})();
)JS";
}

// Goes through the whole text even after a difference, so the time taken doesn't show how much of
// the token matched.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value comes back with its percent-encoding undone. A missing query, one that can't be parsed
// and an absent name all give an empty text.
std::string query_value(GUri* uri, const char* name) {
  const char* query = g_uri_get_query(uri);
  if (!query) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  const char* value = static_cast<const char*>(g_hash_table_lookup(params, name));
  // Copied before the table that owns the value is released.
  std::string out = value ? value : "";
  g_hash_table_unref(params);
  return out;
}

}  // namespace

struct TestBridge::Impl {
  TestBridgeConfig config;
  std::string token = detail::random_hex(32);
  // Zero until start() has read back the port the system chose; origin() and host() are built from
  // it.
  std::uint16_t port = 0;
  SoupServer* server = nullptr;
  // Each connection in the map holds one reference, taken in on_ws_open and dropped in
  // on_ws_closed or by the destructor.
  std::map<SoupWebsocketConnection*, std::string> connections;
  std::uint64_t next_connection = 1;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Exact Host on every request; exact Origin and the token on every request
  // that could reach the WebSocket handler: the server matches its path as a
  // prefix ("/__bridge/x", "/__bridge;x"), and any request asking to upgrade.
  bool admitted(SoupServerMessage* msg) const {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* host_header = soup_message_headers_get_one(headers, "Host");
    if (!host_header || std::string_view(host_header) != host()) return false;
    GUri* uri = soup_server_message_get_uri(msg);
    const bool upgrade = soup_message_headers_get_one(headers, "Upgrade") != nullptr ||
                         soup_message_headers_header_contains(headers, "Connection", "Upgrade");
    // Plain page requests need no token. The script's own path doesn't begin with the bridge path,
    // so a page can fetch the script before it has opened a socket.
    if (!upgrade && !std::string_view(g_uri_get_path(uri)).starts_with(kBridgePath)) return true;
    const char* origin_header = soup_message_headers_get_one(headers, "Origin");
    if (!origin_header || std::string_view(origin_header) != origin()) return false;
    return same_text(query_value(uri, "token"), token);
  }
};

namespace {

void early_check(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<TestBridge::Impl*>(data);
  // A status set in an early handler makes libsoup skip the normal and the WebSocket handler for
  // this request.
  if (!impl->admitted(msg)) soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
}

void serve_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* impl = static_cast<TestBridge::Impl*>(data);
  if (std::string_view(soup_server_message_get_method(msg)) != "GET") {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  PageResponse response;
  if (std::string_view(path) == kScriptPath) {
    response.content_type = "text/javascript";
    response.body = bridge_script();
  } else if (impl->config.serve_page) {
    response = impl->config.serve_page(path);
    if (response.content_type == "text/html") {
      // The script goes in directly after the opening head tag, six characters long, and so ahead
      // of the page's own scripts. A page without exactly that tag, or with a longer content type
      // such as one naming a charset, is served unchanged.
      std::size_t head = response.body.find("<head>");
      if (head != std::string::npos) {
        response.body.insert(head + 6, std::string("<script src=\"") + kScriptPath + "\"></script>");
      }
    }
  } else {
    response.status = 404;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  // The body is copied because `response` ends with this function, before the answer is sent.
  soup_server_message_set_response(msg, response.content_type.empty() ? nullptr : response.content_type.c_str(),
                                   SOUP_MEMORY_COPY, response.body.data(), response.body.size());
}

void on_ws_message(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer data) {
  auto* impl = static_cast<TestBridge::Impl*>(data);
  if (type != SOUP_WEBSOCKET_DATA_TEXT || !impl->config.on_message) return;
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  std::string text(bytes ? bytes : "", size);
  // Parsing runs without exceptions: bad JSON gives a discarded value, which fails the object test
  // below. A message without a whole-number id is dropped, since a reply could not name it.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer()) return;
  std::int64_t id = parsed["id"].get<std::int64_t>();
  // This reference keeps the connection alive until the answer is sent. The task posted by `reply`
  // drops it, so on_message has to call `reply` exactly once.
  g_object_ref(connection);
  auto reply = [connection, id](std::string envelope) {
    // `reply` does no more than post, so the state check, the send and the release run on the GUI
    // thread.
    post_to_gui_thread([connection, id, envelope = std::move(envelope)] {
      if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        // The envelope is pasted in as it stands and must be JSON itself: id 7 with
        // {"ok":true,"value":1} gives {"reply":7,"answer":{"ok":true,"value":1}}.
        std::string out = "{\"reply\":" + std::to_string(id) + ",\"answer\":" + envelope + "}";
        soup_websocket_connection_send_text(connection, out.c_str());
      }
      g_object_unref(connection);
    });
  };
  impl->config.on_message(impl->connections[connection], std::move(text), std::move(reply));
}

void on_ws_closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* impl = static_cast<TestBridge::Impl*>(data);
  auto it = impl->connections.find(connection);
  if (it == impl->connections.end()) return;
  // Told before the erase, because the id passed on lives in the map entry.
  if (impl->config.on_close) impl->config.on_close(it->second);
  impl->connections.erase(it);
  g_object_unref(connection);
}

void on_ws_open(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* connection,
                gpointer data) {
  auto* impl = static_cast<TestBridge::Impl*>(data);
  const std::string window_label = query_value(soup_server_message_get_uri(msg), "window");
  // The first connection is "bridge:1". The count goes up for each one, so a page that reconnects
  // gets a new id.
  std::string id = "bridge:" + std::to_string(impl->next_connection++);
  impl->connections[connection] = id;
  g_object_ref(connection);
  g_signal_connect(connection, "message", G_CALLBACK(on_ws_message), impl);
  g_signal_connect(connection, "closed", G_CALLBACK(on_ws_closed), impl);
  if (impl->config.on_open) {
    // The sender holds no reference of its own: it may be used until on_close is called for this
    // id, and not beyond the bridge's life. The text must be JSON, as it is pasted into the
    // message.
    impl->config.on_open(id, window_label, [connection](std::string text) {
      if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        std::string out = "{\"deliver\":" + text + "}";
        soup_websocket_connection_send_text(connection, out.c_str());
      }
    });
  }
}

}  // namespace

TestBridge::TestBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestBridge::~TestBridge() {
  for (auto& [connection, id] : impl_->connections) g_object_unref(connection);
  if (impl_->server) {
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
  }
}

Result<std::unique_ptr<TestBridge>> TestBridge::start(TestBridgeConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->server = soup_server_new(nullptr, nullptr);
  // Handlers are kept per path: the bridge's own path needs the check too.
  soup_server_add_early_handler(impl->server, nullptr, early_check, impl.get(), nullptr);
  soup_server_add_early_handler(impl->server, kBridgePath, early_check, impl.get(), nullptr);
  soup_server_add_handler(impl->server, nullptr, serve_http, impl.get(), nullptr);
  // No origin is given to libsoup here, since admitted() has already compared it.
  soup_server_add_websocket_handler(impl->server, kBridgePath, nullptr, nullptr, on_ws_open, impl.get(), nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port, which is read back below.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  gboolean ok = soup_server_listen(impl->server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::string text = std::string("test bridge cannot listen: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    g_object_unref(impl->server);
    impl->server = nullptr;
    return fail(text);
  }
  GSList* uris = soup_server_get_uris(impl->server);
  if (uris) impl->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return std::unique_ptr<TestBridge>(new TestBridge(std::move(impl)));
}

std::uint16_t TestBridge::port() const { return impl_->port; }
const std::string& TestBridge::token() const { return impl_->token; }
std::string TestBridge::origin() const { return impl_->origin(); }

}  // namespace qv::platform
#endif  // QV_TEST_BRIDGE
