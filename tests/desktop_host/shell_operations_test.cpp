#include "shell_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "all_commands.h"
#include "quorvane/version.h"
#include "test_support.h"

namespace qv::app {
namespace {

std::set<std::string> row_names(const HandlerTable& table) {
  std::set<std::string> names;
  for (const CommandRow* row : table.rows()) names.emplace(row->name);
  return names;
}

// The grant is the rows: every granted shell operation has a handler that
// runs on the delivering (GUI) thread, and nothing is served but not granted.
TEST(ShellOperationRows, EveryGrantedOperationHasAHandlerAndEveryHandlerIsGranted) {
  const HandlerTable& shell = shell_operation_table();
  for (const CommandRow* row : shell.rows()) {
    SCOPED_TRACE(std::string(row->name));
    EXPECT_TRUE(row->name.starts_with("plugin:"));
    EXPECT_NE(row->handler, nullptr);
    EXPECT_EQ(row->kind, CommandKind::sync);
  }
  const std::vector<std::string> granted = granted_shell_operations();
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), row_names(shell));
  EXPECT_EQ(granted.size(), shell.size());

  // The windows' permission: its "plugin:" keys are exactly the rows.
  HandlerTable commands;
  register_all_commands(commands);
  auto context = build_application_context(AssetStore::embedded(), commands);
  ASSERT_TRUE(context) << context.error();
  std::set<std::string> permitted;
  for (const auto& [key, grants] : (*context)->permissions.allowed) {
    if (key.starts_with("plugin:")) permitted.insert(key);
  }
  EXPECT_EQ(permitted, row_names(shell));
}

Answer stand_in(CallContext&, std::shared_ptr<PageCall>, const PlaybackUrlArgs&) { return null_answer(); }

// The served rows are held against the contract the UI's types come from: a
// row it lacks, an operation left unserved, or other arguments under a
// declared name are refused, each named.
TEST(ShellOperationRows, ServedRowsMustBeTheContract) {
  const std::vector<const CommandRow*> served = shell_operation_table().rows();
  ASSERT_TRUE(check_served_operations(served, shell_operation_contract()));

  const CommandRow extra = sync_command<stand_in>("plugin:window|maximise");
  const CommandRow other_arguments = sync_command<stand_in>("plugin:window|minimize");
  std::vector<const CommandRow*> with_extra = served;
  with_extra.push_back(&extra);
  std::vector<const CommandRow*> without_last(served.begin(), served.end() - 1);
  std::vector<const CommandRow*> changed = served;
  std::ranges::replace_if(changed, [](const CommandRow* row) { return row->name == "plugin:window|minimize"; },
                          &other_arguments);
  const struct {
    std::vector<const CommandRow*> rows;
    std::string error;
  } cases[] = {
      {with_extra, "shell operation plugin:window|maximise is served but not in the contract"},
      {without_last, "shell operation " + std::string(served.back()->name) + " is in the contract but not served"},
      {changed, "shell operation plugin:window|minimize takes other arguments than the contract declares"},
  };
  for (const auto& c : cases) {
    auto checked = check_served_operations(c.rows, shell_operation_contract());
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
}

// Every shell operation the pages name (the UI's sources and the page-side
// shell script) is served: an op left out of the rows would be refused at the
// door. The type checks (*.check.ts) name refused operations on purpose.
TEST(ShellOperationRows, EveryOperationThePagesNameIsServed) {
  const std::filesystem::path ui = std::filesystem::path(QV_UI_DIR);
  std::vector<std::filesystem::path> sources = {ui / "../../platform/src/desktop/page_shell.h"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui / "src")) {
    const std::string name = entry.path().filename().string();
    const bool source = name.ends_with(".ts") || name.ends_with(".tsx");
    const bool page = name.find(".test.") == std::string::npos && name.find(".check.") == std::string::npos;
    if (entry.is_regular_file() && source && page) sources.push_back(entry.path());
  }
  const std::regex operation(R"(plugin:[a-z-]+\|[a-z_]+)");
  std::set<std::string> named;
  for (const auto& path : sources) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (std::sregex_iterator it(text.begin(), text.end(), operation), end; it != end; ++it) named.insert(it->str());
  }
  EXPECT_GE(named.size(), 15u) << "the sources were not found or no longer name their operations";
  for (const std::string& key : named) {
    EXPECT_NE(shell_operation_table().find(key), nullptr) << key << " is named by a page but not served";
  }
}

// A host with the shell's operations but no window layer (nothing shown),
// dialogs answered by the test seam from an empty file.
struct ShellFixture {
  test::TempEnv home;
  std::unique_ptr<AppContext> context = std::move(*build_application_context(AssetStore::embedded(), HandlerTable{}));
  DesktopHost host{*context, [](std::function<void()> fn) { fn(); }};
  ShellOperations shell{host, {}};
  std::vector<std::string> delivered;

  ShellFixture() {
    host.set_shell_operations(shell);
    host.attach_endpoint("window:main", [this](const std::string& d) { delivered.push_back(d); });
    const std::filesystem::path answers = home.root() / "dialog-answers.jsonl";
    std::ofstream{answers};
    ::setenv("QUORVANE_TEST_DIALOG_ANSWERS", answers.c_str(), 1);
  }
  ~ShellFixture() { ::unsetenv("QUORVANE_TEST_DIALOG_ANSWERS"); }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                      const std::string& label = "main") {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answers = std::make_shared<int>(0);
    host.handle_page_call({.endpoint_id = "window:" + label, .window_label = label},
                          nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(),
                          [done, answers](std::string envelope) {
                            if (++*answers == 1) done->set_value(std::move(envelope));
                          });
    EXPECT_EQ(*answers, 1) << cmd << " answered before returning, exactly once";
    return nlohmann::json::parse(done->get_future().get());
  }
};

nlohmann::json ok(const nlohmann::json& value) { return {{"ok", true}, {"value", value}}; }
nlohmann::json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Each operation through its row, with the arguments the page leaves out
// taking their defaults, and a member of the wrong type refused by the
// arguments record. (The notification is left to the window tests: it would
// reach the desktop's notification service.)
TEST(ShellOperationRows, AnswerThroughTheirRowsWithRecordArguments) {
  ShellFixture f;
  struct Case {
    const char* cmd;
    nlohmann::json args;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"plugin:app|version", {}, ok(std::string(kProductVersion))},
      {"plugin:app|identifier", {}, ok("com.quorvane.app")},
      {"plugin:deep-link|get_current", {}, ok(nullptr)},
      {"plugin:notification|is_permission_granted", {}, ok(true)},
      {"plugin:notification|request_permission", {}, ok("granted")},
      {"plugin:asset|playback_url", {}, error("asset not allowed: ")},
      {"plugin:window|get_all_windows", {}, ok(nlohmann::json::array())},
      {"plugin:window|minimize", {}, error("window not found: main")},
      {"plugin:window|close", {{"label", "editor-2"}}, error("window not found: editor-2")},
      {"plugin:window|is_maximized", {{"label", nullptr}}, error("window not found: main")},
      {"plugin:webview|create_webview_window", {{"options", {{"url", "/"}}}},
       error("missing or invalid argument label")},
      {"plugin:event|unlisten", {{"event", "x"}}, ok(nullptr)},
#ifdef QV_TEST_BRIDGE
      // Answered later by the dialog: the seam's empty file cancels both.
      {"plugin:dialog|open", {{"options", {{"multiple", true}, {"filters", {{{"name", "Video"}}}}}}}, ok(nullptr)},
      {"plugin:dialog|message", {{"message", "Saved"}}, ok(false)},
#endif
      {"plugin:window|show", {{"label", 5}},
       error("invalid args `label` for command `plugin:window|show`: invalid type: integer `5`, expected a string")},
      {"plugin:event|listen", {{"event", "x"}},
       error("invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing required "
             "key handler")},
      {"plugin:dialog|open", {{"options", {{"multiple", "yes"}}}},
       error("invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a "
             "boolean")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(f.call(c.cmd, c.args.is_null() ? nlohmann::json::object() : c.args), c.expected);
  }
  // The refused window was announced to the listening pages.
  f.call("plugin:event|listen", {{"event", "window://error"}, {"handler", 4}});
  f.call("plugin:webview|create_webview_window", {{"options", {{"url", "https://example.invalid/"}}}});
  ASSERT_EQ(f.delivered.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(f.delivered[0])["payload"],
            (nlohmann::json{{"label", ""}, {"error", "missing or invalid argument label"}}));
}

}  // namespace
}  // namespace qv::app
