/*
 * Exercises the desktop host without a GUI, in both directions. A page message enters as JSON text
 * with an endpoint id and window label, passes parsing, the permission check and the dispatcher,
 * and comes back as an envelope holding ok with either a value or an error. Events go the other
 * way, from emit to the callbacks of attached endpoints that are listening. Page serving is tested
 * apart from this, straight from the embedded assets.
 */
#include "desktop_host.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "all_commands.h"
#include "quorvane/version.h"
#include "test_support.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// A host over the real dispatcher and command handlers, with a TaskStore in a
// temporary home; deliveries run at once instead of on a GUI loop.
struct HostFixture {
  // Members depend on those above them: the temporary home comes first and so is destroyed last,
  // after everything that may use it.
  test::TempEnv home;
  // Filled by a lambda called on the spot, because the context's initializer below already needs
  // the complete table.
  HandlerTable handlers = [] {
    HandlerTable all;
    register_all_commands(all);
    return all;
  }();
  std::unique_ptr<AppContext> context = std::move(*build_application_context(AssetStore::embedded(), handlers));
  StateRegistry states;
  DesktopHost host{*context, [](std::function<void()> fn) { fn(); }};
  AppHandle app{host};
  // A pointer because it is built in the constructor body, once the store is registered; declared
  // late, it is destroyed before the objects it points to.
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> delivered;

  HostFixture() {
    std::filesystem::create_directories(home.app_dir());
    states.manage<TaskStore>(StateObject::task_store, TaskStore::load_state_file(home.app_dir() / "state.json"));
    dispatcher = std::make_unique<Dispatcher>(
        DispatcherParts{.app = &app, .states = &states, .handlers = &handlers, .runtime = &Runtime::global()});
    // Host and dispatcher need each other: the dispatcher takes the handle over the host, so the
    // host exists first and is given the dispatcher afterwards.
    host.set_dispatcher(*dispatcher);
    host.attach_endpoint("window:main", [this](const std::string& d) { delivered.push_back(d); });
  }

  // Sends one page message and waits for its envelope.
  nlohmann::json call(const std::string& message, const std::string& label = "main") {
    // Shared with the callback, so an answer that arrives after the wait has given up still finds
    // a live promise.
    auto done = std::make_shared<std::promise<std::string>>();
    host.handle_page_call({.endpoint_id = "window:" + label, .window_label = label}, message,
                          [done](std::string envelope) { done->set_value(std::move(envelope)); });
    auto answer = done->get_future();
    // On timeout the result is a JSON string: comparing it with an expected object fails and
    // looking up a key in it throws, so a missing answer cannot pass.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timeout";
    return nlohmann::json::parse(answer.get());
  }
};

TEST(DesktopHost, AnswersCommandsShellOperationsAndRefusals) {
  HostFixture f;
  struct Case {
    const char* name;
    std::string message;
    const char* label;
    nlohmann::json expected;
  };
  // The error text tells the stages apart: a name the window may not use, or that nobody declared,
  // stops at the ACL, while a declared name without a handler gets past it and is "not found".
  const Case cases[] = {
      {"version", R"({"cmd":"plugin:app|version"})", "main", {{"ok", true}, {"value", std::string(kProductVersion)}}},
      {"name", R"({"cmd":"plugin:app|name","args":{}})", "editor-1", {{"ok", true}, {"value", "Quorvane"}}},
      {"window without capability", R"({"cmd":"load_config"})", "settings",
       {{"ok", false}, {"error", "Command load_config not allowed by ACL"}}},
      {"unknown name", R"({"cmd":"no_such_command"})", "main",
       {{"ok", false}, {"error", "Command no_such_command not allowed by ACL"}}},
      {"declared without handler", R"({"cmd":"list_server_tasks"})", "main",
       {{"ok", false}, {"error", "Command list_server_tasks not found"}}},
      {"shell operation nothing serves", R"({"cmd":"plugin:event|emit_to"})", "main",
       {{"ok", false}, {"error", "Command plugin:event|emit_to not allowed by ACL"}}},
      {"not a message", "[1,2", "main",
       {{"ok", false}, {"error", "invalid bridge message: EOF while parsing a list at line 1 column 4"}}},
      {"no command name", R"({"args":{}})", "main", {{"ok", false}, {"error", "invalid bridge message"}}},
  };
  // One host serves all the cases, so a refused or malformed message must not spoil the next call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.call(c.message, c.label), c.expected);
  }
  nlohmann::json config = f.call(R"({"cmd":"load_config","args":{}})");
  EXPECT_EQ(config["ok"], true) << config.dump();  // a fresh store answers its (empty) configuration
}

TEST(DesktopHost, HostileMessagesRefusedBeforeAdmission) {
  HostFixture f;
  using namespace std::string_literals;
  // Far past the record layer's nesting limit, from a window with no
  // permission at all: refused while parsing, nothing copied or walked.
  const std::size_t depth = 140000;
  // The text before the brackets is 33 characters, so the expected column 160 is the 127th opening
  // bracket of 140000.
  const std::string deep =
      R"({"cmd":"load_config","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  EXPECT_EQ(f.call(deep, "settings"),
            (nlohmann::json{{"ok", false},
                            {"error", "invalid bridge message: recursion limit exceeded at line 1 column 160"}}));
  // A NUL byte ends nothing: it and what follows make the message invalid.
  EXPECT_EQ(f.call("{\"cmd\":\"plugin:app|version\"}\0{}"s)["error"],
            "invalid bridge message: trailing characters at line 1 column 29");
  // The padding alone equals the cap, and the 46 bytes of JSON around it push the message over.
  std::string huge = R"({"cmd":"plugin:app|version","args":{"pad":")" + std::string(kMaxPageMessageBytes, 'x') + "\"}}";
  EXPECT_EQ(f.call(huge)["error"], "bridge message too large: " + std::to_string(huge.size()) + " bytes, at most 16777216");
  // Just under the cap still works.
  std::string large = R"({"cmd":"plugin:app|version","args":{"pad":")" + std::string(kMaxPageMessageBytes - 100, 'x') + "\"}}";
  // Padding of the cap less 100 plus the same 46 bytes leaves this message 54 bytes under the cap.
  EXPECT_EQ(f.call(large)["ok"], true);
}

TEST(DesktopHost, DeliversEventsOnlyToListeningPagesUntilUnlisten) {
  HostFixture f;
  // This window never listens; its prefixed entries would land in the same vector, so a stray
  // delivery shows up in the counts below.
  f.host.attach_endpoint("window:editor-1", [&](const std::string& d) { f.delivered.push_back("editor:" + d); });
  auto listen = f.call(R"({"cmd":"plugin:event|listen","args":{"event":"task-progress","target":{"kind":"Any"},"handler":3}})");
  ASSERT_EQ(listen["ok"], true);
  // The host picks this id; deliveries pair it with the page's handler number, here 3, and
  // unlisten needs it.
  std::uint64_t event_id = listen["value"].get<std::uint64_t>();

  f.host.emit("task-progress", JsonText{R"({"localId":"t1"})"});
  f.host.emit("clip-render-state", JsonText{"{}"});
  // Read without waiting, since the fixture runs deliveries inside emit; the second event has no
  // listener and adds nothing.
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(f.delivered[0]),
            nlohmann::json::parse(R"({"handlers":[[3,)" + std::to_string(event_id) +
                                  R"(]],"event":"task-progress","payload":{"localId":"t1"}})"));

  // A page's own emit reaches listeners the same way.
  ASSERT_EQ(f.call(R"({"cmd":"plugin:event|emit","args":{"event":"task-progress","payload":7}})")["ok"], true);
  ASSERT_EQ(f.delivered.size(), 2u);

  auto unlisten = f.call(R"({"cmd":"plugin:event|unlisten","args":{"event":"task-progress","eventId":)" +
                         std::to_string(event_id) + "}}");
  ASSERT_EQ(unlisten["ok"], true);
  f.host.emit("task-progress", JsonText{"1"});
  EXPECT_EQ(f.delivered.size(), 2u);

  // A reloaded page starts without listeners.
  f.call(R"({"cmd":"plugin:event|listen","args":{"event":"x","handler":1}})");
  // Takes the endpoint id, not the bare window label.
  f.host.clear_listeners("window:main");
  f.host.emit("x", JsonText{"1"});
  EXPECT_EQ(f.delivered.size(), 2u);
}

TEST(DesktopHost, PagesGetTheStoreWithPolicyAndFallbacks) {
  const AssetStore& store = AssetStore::embedded();
  auto root = serve_app_page(store, "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "text/html");
  ASSERT_EQ(root.headers.size(), 1u);
  EXPECT_EQ(root.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(root.headers[0].second, store.content_security_policy());
  EXPECT_EQ(serve_app_page(store, "/auth").body, root.body);
}

}  // namespace
}  // namespace qv::app
