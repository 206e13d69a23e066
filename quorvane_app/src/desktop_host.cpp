/*
 * Carries calls from web pages to native handlers and events from native code back to the pages. A
 * page message is parsed, checked against the permissions and then run by one of two dispatchers:
 * a short-lived one for "plugin:" names, the application's own for the rest. The answer returns as
 * a JSON envelope. Emitted events are posted to the GUI thread, where the endpoint table is walked
 * and each listening page gets one delivery. An endpoint must be attached before it can listen.
 * The window set-up at the end connects these paths to the web host.
 */
#include "desktop_host.h"

#include <cstdio>

#include <memory>
#include <optional>
#include <utility>

#include "logger.h"
#include "quorvane/record_json.h"
#include "shell_operations.h"
#include "quorvane/platform/desktop_open.h"
#include "quorvane/platform/process.h"
#include "quorvane/runtime.h"

namespace qv::app {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

Answer handle_app_version(CallContext&, std::shared_ptr<PageCall> call) {
  return json_answer(call->host.context().version_text);
}

Answer handle_app_name(CallContext&, std::shared_ptr<PageCall> call) {
  return json_answer(call->host.context().product_name);
}

Answer handle_app_identifier(CallContext&, std::shared_ptr<PageCall> call) {
  return json_answer(call->host.context().identifier);
}

// Two numbers are in play: `args.handler` is the page's own number for its callback and returns
// with each delivery, while the answered id is the host's and is what the page passes to unlisten.
Answer handle_event_listen(CallContext&, std::shared_ptr<PageCall> call, ListenArgs args) {
  QV_TRY_ASSIGN(std::uint64_t id, call->host.listen(call->caller.endpoint_id, std::move(args.event), args.handler));
  return json_answer(id);
}

Answer handle_event_unlisten(CallContext&, std::shared_ptr<PageCall> call, const UnlistenArgs& args) {
  // A call without an id is accepted and does nothing, so a page may unlisten without first
  // checking that it ever listened.
  if (args.eventId) call->host.unlisten(call->caller.endpoint_id, *args.eventId);
  return null_answer();
}

Answer handle_event_emit(CallContext&, std::shared_ptr<PageCall> call, const EmitArgs& args) {
  // Goes to listeners in all windows, the sender's included. A missing payload becomes the JSON
  // literal null, since deliver pastes the text into its message and an empty string would break
  // the syntax.
  call->host.emit(args.event, JsonText{args.payload ? args.payload->dump() : "null"});
  return null_answer();
}

}  // namespace

std::span<const CommandRow> host_operation_rows() {
  static const CommandRow rows[] = {
      serve_operation<handle_app_version>(shell_ops::app_version),
      serve_operation<handle_app_name>(shell_ops::app_name),
      serve_operation<handle_app_identifier>(shell_ops::app_identifier),
      serve_operation<handle_event_listen>(shell_ops::event_listen),
      serve_operation<handle_event_unlisten>(shell_ops::event_unlisten),
      serve_operation<handle_event_emit>(shell_ops::event_emit),
  };
  return rows;
}

// A good answer is already JSON and is pasted in unparsed: the text 7 gives {"ok":true,"value":7}.
// An error is plain text, so the library has to quote it; with the replace handler, invalid UTF-8
// in it becomes a replacement character where dump would otherwise throw and the page would get no
// reply.
std::string answer_envelope(const Answer& answer) {
  if (answer) return "{\"ok\":true,\"value\":" + answer->text + "}";
  return nlohmann::json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace);
}

DesktopHost::DesktopHost(const AppContext& context, PostFn post_to_gui)
    : context_(context), post_(std::move(post_to_gui)) {}

Result<PageMessage> read_page_message(std::string_view message_json) {
  // The size is tested before parsing, so an oversized message costs no parse tree.
  if (message_json.size() > kMaxPageMessageBytes) {
    return fail("bridge message too large: " + std::to_string(message_json.size()) + " bytes, at most " +
                std::to_string(kMaxPageMessageBytes));
  }
  // The record layer's parse: nesting past its limit, a NUL byte and anything
  // after the value are refused before any part of the message is used.
  auto parsed = json::parse_text(message_json);
  if (!parsed) return fail("invalid bridge message: " + parsed.error());
  nlohmann::json& message = *parsed;
  // nlohmann's find answers end() on a value that is not an object, so a message such as [1] or 5
  // falls into the same error as a missing "cmd".
  auto cmd = message.find("cmd");
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) return fail("invalid bridge message");
  PageMessage out;
  out.name = std::move(cmd->get_ref<std::string&>());
  auto args = message.find("args");
  // Missing or non-object args are not an error here: {"cmd":"x","args":[1]} keeps the name and
  // leaves `args` as PageMessage starts it. Whether an argument is needed is for the command's own
  // reader to decide.
  if (args != message.end() && args->is_object()) out.args = std::move(*args);  // moved, never copied
  return out;
}

// The reply is used once on each path: called directly for a bad message or a refusal, otherwise
// moved into the dispatcher's answer. After such a move it must not be called here again.
void DesktopHost::handle_page_call(const PageCaller& caller, const std::string& message_json, ReplyFn reply) {
  auto message = read_page_message(message_json);
  if (!message) {
    reply(answer_envelope(fail(std::move(message).error())));
    return;
  }
  std::string name = std::move(message->name);
  nlohmann::json args = std::move(message->args);
  // Checked before the names are split by prefix, so shell operations and application commands
  // pass the same gate. A new branch belongs below this test.
  if (auto admitted = context_.permissions.check(name, caller.window_label, caller.page_is_local); !admitted) {
    reply(answer_envelope(fail(admitted.error())));
    return;
  }
  if (name.starts_with(kShellPrefix)) {
    run_shell_operation(caller, std::move(name), std::move(args), std::move(reply));
    return;
  }
  Call call{.window_label = caller.window_label,
            .name = std::move(name),
            .arguments = std::move(args),
            .answer = answer_to([reply = std::move(reply)](Answer answer) { reply(answer_envelope(answer)); })};
  // Without a dispatcher a command is answered like an unknown one. The rejection goes through
  // call.answer because `reply` has already been moved into it.
  if (!dispatcher_) {
    call.answer->reject(command_not_found_text(call.name));
    return;
  }
  dispatcher_->invoke(std::move(call));
}

// A shell operation runs through a dispatcher of its own over the shell's
// rows, with this call as the one managed state; its rows are sync, so the
// handler runs here, on the GUI thread, before the dispatcher is gone.
void DesktopHost::run_shell_operation(const PageCaller& caller, std::string name, nlohmann::json args,
                                      ReplyFn reply) {
  // The reply lives in the PageCall, not in the answer callback, so that an operation can take it
  // and answer later by itself.
  auto page = std::make_shared<PageCall>(PageCall{caller, *this, shell_operations_, std::move(reply)});
  StateRegistry states;
  states.manage(StateObject::page_call, page);
  Dispatcher shell(DispatcherParts{
      .app = &app_, .states = &states, .handlers = &shell_operation_table(), .runtime = &Runtime::global()});
  shell.invoke(Call{.window_label = caller.window_label,
                    .name = std::move(name),
                    .arguments = std::move(args),
                    .answer = answer_to([page](Answer answer) {
                      // An empty function means the reply was already taken; sending here as well
                      // would answer the page twice.
                      if (ReplyFn reply = page->take_reply()) reply(answer_envelope(answer));
                    })});
}

Result<std::uint64_t> DesktopHost::listen(const std::string& endpoint_id, std::string event, std::int64_t handler) {
  auto endpoint = endpoints_.find(endpoint_id);
  if (endpoint == endpoints_.end()) return fail("the page is not attached");
  // One counter serves all endpoints, so an id is not reused across windows, and a refused listen
  // uses none up.
  std::uint64_t id = next_event_id_++;
  endpoint->second.listeners.push_back({id, std::move(event), handler});
  return id;
}

// An unknown endpoint or id is passed over in silence. The search stays within the caller's
// endpoint, so a page cannot remove another page's listener by guessing its number.
void DesktopHost::unlisten(const std::string& endpoint_id, std::uint64_t event_id) {
  auto endpoint = endpoints_.find(endpoint_id);
  if (endpoint == endpoints_.end()) return;
  std::erase_if(endpoint->second.listeners, [&](const Listener& l) { return l.event_id == event_id; });
}

// Attaching an id again replaces the whole entry, its old listeners included.
void DesktopHost::attach_endpoint(const std::string& endpoint_id, DeliverFn deliver, std::string window_label) {
  endpoints_[endpoint_id] = Endpoint{std::move(deliver), {}, std::move(window_label)};
}

void DesktopHost::detach_endpoint(const std::string& endpoint_id) { endpoints_.erase(endpoint_id); }

// Used when a window commits a new page: the old document's callback numbers mean nothing to the
// new one. The endpoint itself stays, since without it the new page could not listen.
void DesktopHost::clear_listeners(const std::string& endpoint_id) {
  auto it = endpoints_.find(endpoint_id);
  if (it != endpoints_.end()) it->second.listeners.clear();
}

// The task runs later, so it owns copies of the event and the payload; only the host is held by
// pointer and must outlive the queue. Listeners are looked up at delivery, so one added between
// emit and delivery still hears the event.
void DesktopHost::emit(std::string_view event, const JsonText& payload) {
  post_([this, event = std::string(event), payload = payload.text] { deliver(event, payload); });
}

void DesktopHost::emit_to_window(const std::string& label, std::string_view event, const nlohmann::json& payload) {
  post_([this, label, event = std::string(event),
         payload = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
    deliver(event, payload, label);
  });
}

// An empty `only_window` means all windows. For listeners with handler 5 and id 1, and handler 8
// and id 2, on event "x" with payload null, an endpoint receives
// {"handlers":[[5,1],[8,2]],"event":"x","payload":null}. The payload must already be valid JSON
// text.
void DesktopHost::deliver(const std::string& event, const std::string& payload_json, const std::string& only_window) {
  std::string event_json = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (auto& [id, endpoint] : endpoints_) {
    if (!only_window.empty() && endpoint.window_label != only_window) continue;
    std::string handlers;
    for (const Listener& l : endpoint.listeners) {
      if (l.event != event) continue;
      if (!handlers.empty()) handlers += ',';
      handlers += "[" + std::to_string(l.handler_id) + "," + std::to_string(l.event_id) + "]";
    }
    // Pages with no listener for this event are not woken. Those with several get a single
    // message, so a large payload crosses once per page.
    if (handlers.empty() || !endpoint.deliver) continue;
    endpoint.deliver("{\"handlers\":[" + handlers + "],\"event\":" + event_json + ",\"payload\":" + payload_json +
                     "}");
  }
}

platform::PageResponse serve_app_page(const AssetStore& store, std::string_view path) {
  platform::PageResponse response;
  bool fallback = false;
  std::string key = store.resolve(path, &fallback);
  if (fallback && !key.empty()) write_log(log_level::info, log_target::app, "asset fallback " + std::string(path) + " -> " + key);
  // An empty key means the store found neither the path nor a fallback. It is turned into the same
  // kind of error as a failed serve, so both end in the one 404 below.
  auto served = key.empty() ? Result<ServedAsset>(fail("asset not found: " + std::string(path))) : store.serve(key);
  if (!served) {
    write_log(log_level::warn, log_target::app, served.error());
    response.status = 404;
    response.content_type = "text/plain";
    response.body = served.error();
    return response;
  }
  response.content_type = served->content_type;
  response.body = std::move(served->bytes);
  // The match is on the exact string: if the store ever adds a charset to the type, this test has
  // to change with it, or pages go out without their policy.
  if (response.content_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", store.content_security_policy());
  }
  return response;
}

void open_url_with_system(const std::string& url) {
  // Runs as a runtime task so that the caller does not wait for the desktop's opener. The URL is
  // captured by value because the task may outlive the caller's string.
  Runtime::global().spawn([url] {
    auto opened = platform::open_with_desktop(url);
    if (!opened) write_log(log_level::warn, log_target::app, "failed to open external link: " + opened.error());
  });
}

namespace {

#ifdef QV_TEST_BRIDGE
Result<std::unique_ptr<platform::TestBridge>> start_test_bridge(DesktopHost& host, const AppContext& context) {
  platform::TestBridgeConfig config;
  config.serve_page = [&context](std::string_view path) { return serve_app_page(*context.assets, path); };
  // Each connection plays the window its page names (window "main" unless
  // the page asked for another label), so editor pages can be tested too.
  auto labels = std::make_shared<std::map<std::string, std::string>>();
  // The connection id serves as the endpoint id, so several connections can play the same window
  // and each still has its own listeners. The shared `labels` map lets on_message find the window
  // that on_open chose.
  config.on_open = [&host, labels](const std::string& id, const std::string& window_label,
                                   std::function<void(std::string)> send) {
    std::string label = window_label.empty() ? std::string(kMainWindowLabel) : window_label;
    (*labels)[id] = label;
    host.attach_endpoint(id, [send = std::move(send)](const std::string& delivery) { send(delivery); }, label);
  };
  config.on_message = [&host, labels](const std::string& id, std::string message,
                                      std::function<void(std::string)> reply) {
    auto it = labels->find(id);
    std::string label = it == labels->end() ? std::string(kMainWindowLabel) : it->second;
    host.handle_page_call({.endpoint_id = id, .window_label = label, .page_is_local = true}, message,
                          std::move(reply));
  };
  config.on_close = [&host, labels](const std::string& id) {
    labels->erase(id);
    host.detach_endpoint(id);
  };
  QV_TRY_ASSIGN(auto bridge, platform::TestBridge::start(std::move(config)));
  // The end-to-end driver reads this line to find the bridge.
  std::printf("quorvane test bridge: %s token=%s\n", bridge->origin().c_str(), bridge->token().c_str());
  // Output to a pipe is buffered, so without the flush the line could stay here while the driver
  // waits for it.
  std::fflush(stdout);
  return bridge;
}
#endif

}  // namespace

// The callbacks keep references to `host`, `context` and `scope`, so all three must outlive the
// returned windows.
Result<DesktopWindows> open_desktop_windows(DesktopHost& host, const AppContext& context, const FileAssetScope& scope,
                                            std::function<void(const std::string&)> open_external,
                                            const ShellServices& services, const std::filesystem::path& web_data_dir,
                                            const std::filesystem::path& web_cache_dir) {
  platform::WebHostConfig config;
  config.data_dir = web_data_dir;
  config.cache_dir = web_cache_dir;
  config.serve_page = [&context](std::string_view path) { return serve_app_page(*context.assets, path); };
  config.allow_asset_file = [&scope](const std::filesystem::path& path) { return scope.is_allowed(path); };
  config.on_message = [&host](const std::string& label, std::string message, platform::MessageReply reply) {
    host.handle_page_call({.endpoint_id = window_endpoint(label), .window_label = label, .page_is_local = true},
                          message, [reply](std::string envelope) { reply.send(std::move(envelope)); });
  };
  config.open_external = std::move(open_external);
  QV_TRY_ASSIGN(auto web, platform::WebHost::create(std::move(config)));
  // The order matters: the shell needs the web host to bind to, and both the shell operations and
  // the page-committed handler must be in place before the first window opens, because its page
  // may call and listen as soon as it loads.
  auto shell = std::make_unique<ShellOperations>(host, services);
  shell->bind(*web);
  host.set_shell_operations(*shell);
  web->set_page_committed_handler([&host](const std::string& label) { host.clear_listeners(window_endpoint(label)); });
  QV_TRY(shell->open_page_window(context.main_window));
  // Moving the unique_ptrs leaves the objects where they are, so the references bound above stay
  // good for as long as the caller keeps the result.
  DesktopWindows windows{.shell = std::move(shell), .web = std::move(web)};
#ifdef QV_TEST_BRIDGE
  QV_TRY_ASSIGN(windows.bridge, start_test_bridge(host, context));
#endif
  return windows;
}

}  // namespace qv::app
