/*
 * Checks the application context that start-up builds: its fixed configuration, the table that
 * decides which window may call which command, and the helpers for label patterns, versions and
 * readable files. The command table and the context are each built once, on first use, and then
 * shared read-only by the tests that need them. The permission tests ask that real table rather
 * than a made-up one, so a change in the registered commands can show up here. The file scope test
 * works on its own scratch folder instead.
 */
#include "app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "all_commands.h"
#include "task_store/asset_scope.h"
#include "test_support.h"

namespace qv::app {
namespace {

// Every family of the build, joined as start-up joins them.
const HandlerTable& commands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The lambda lets the table be filled by a call and still be const.
  static const HandlerTable all = [] {
    HandlerTable table;
    register_all_commands(table);
    return table;
  }();
  return all;
}

const AppContext& context() {
  // If building fails, the exception leaves the static uninitialised: the test that asked fails
  // with the message, and the next caller tries again. The command table is finished before the
  // context is, so it is also destroyed after it.
  static std::unique_ptr<AppContext> built = [] {
    auto made = build_context_on_own_thread(AssetStore::embedded(), commands());
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }();
  return *built;
}

TEST(AppContext, HoldsTheBuildTimeConfiguration) {
  const AppContext& c = context();
  EXPECT_EQ(c.identifier, "com.quorvane.app");
  EXPECT_EQ(c.version_text, QV_PROJECT_VERSION);
  EXPECT_EQ(c.version.major, QV_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(c.version.minor, QV_PROJECT_VERSION_MINOR);
  EXPECT_EQ(c.version.patch, QV_PROJECT_VERSION_PATCH);
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.width, 1280);
  EXPECT_EQ(c.main_window.height, 800);
  EXPECT_EQ(c.main_window.min_width, 1024);
  EXPECT_EQ(c.main_window.min_height, 680);
  EXPECT_FALSE(c.main_window.decorated);
  // Compared as text, so key order and spacing count, not just the JSON value.
  EXPECT_EQ(c.deep_link_plugin_settings, R"({"desktop":{"schemes":["quorvane"]}})");
  // The joined rows and the shell operations, each once.
  EXPECT_EQ(c.permissions.allowed.size(), commands().allow_list().size() + granted_shell_operations().size());
  // A literal count on purpose: granting or removing a shell operation has to be repeated here.
  // The sum above would follow such a change unnoticed.
  EXPECT_EQ(granted_shell_operations().size(), 23u);
  // Compares addresses: the context must refer to the one embedded store, not to a copy.
  EXPECT_EQ(c.assets, &AssetStore::embedded());
}

// npm needs a literal version in the UI's package; the build gives the UI the
// project's, and the package must say the same.
TEST(AppContext, UiPackageCarriesTheProjectVersion) {
  // A missing or malformed file makes the parse throw, which fails the test.
  auto read = [](const char* name) {
    std::ifstream in(std::filesystem::path(QV_UI_DIR) / name);
    return nlohmann::json::parse(in);
  };
  nlohmann::json package = read("package.json");
  nlohmann::json lock = read("package-lock.json");
  // The lock file carries the version twice, at the top and in the root package stored under the
  // empty key. The objects are not const, so a missing field reads as null and fails the
  // comparison below with its name.
  const std::pair<const char*, nlohmann::json> fields[] = {
      {"package.json version", package["version"]},
      {"package-lock.json version", lock["version"]},
      {"package-lock.json root package", lock["packages"][""]["version"]},
  };
  for (const auto& [where, version] : fields) {
    SCOPED_TRACE(where);
    EXPECT_EQ(version, std::string(kAppVersion)) << "set it with: npm version " << kAppVersion << " --no-git-tag-version";
  }
}

TEST(AppContext, PermissionCheckByKeyLabelAndOrigin) {
  const PermissionTable& table = context().permissions;
  struct Case {
    const char* key;
    const char* label;
    bool local;
    bool admitted;
  };
  // A call needs a granted key, a matching label and a local origin together. Labels are
  // case-sensitive; "editor-" passes with nothing after the dash, while "editor" does not. Keys
  // match whole: toggle_maximize is granted, yet maximize is refused.
  const Case cases[] = {
      {"load_config", "main", true, true},
      {"quit_for_update", "editor-abc-clip1", true, true},
      {"set_close_to_tray", "editor-", true, true},
      {"plugin:event|listen", "editor-x", true, true},
      {"load_config", "editor", true, false},
      {"load_config", "Main", true, false},
      {"plugin:event|listen", "settings", true, false},
      {"load_config", "main", false, false},
      {"list_server_tasks", "main", true, true},
      {"no_such_command", "main", true, false},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|unmaximize", "main", true, false},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:notification|notify", "main", true, true},
      {"plugin:notification|show", "main", true, false},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      // Granted once but served by nothing: refused at the door.
      {"plugin:event|emit_to", "main", true, false},
      {"plugin:path|join", "main", true, false},
      {"plugin:app|bundle_type", "main", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.label);
    auto result = table.check(c.key, c.label, c.local);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted) {
      // The refusal names only the key, whether the key, the label or the origin was at fault.
      EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(AppContext, LabelGlobsAndVersions) {
  struct Glob {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star stands for any run of characters, including none, and the pattern must cover the whole
  // label. In "a*b*c" against "aXbYc" the stars take X and Y; "aXbY" fails because nothing is left
  // for the final c.
  const Glob globs[] = {{"editor-*", "editor-", true},  {"editor-*", "editor-a-b", true}, {"editor-*", "editor", false},
                        {"main", "main", true},         {"main", "main2", false},        {"*-x", "a-x", true},
                        {"a*b*c", "aXbYc", true},       {"a*b*c", "aXbY", false},        {"*", "", true}};
  for (const Glob& g : globs) {
    SCOPED_TRACE(std::string(g.pattern) + " ~ " + g.label);
    EXPECT_EQ(label_matches(g.pattern, g.label), g.matches);
  }
  EXPECT_TRUE(parse_semantic_version("10.0.2"));
  // Each text breaks the rule of exactly three plain numbers in its own way: too few parts, a
  // suffix, a leading zero, letters, too many parts, nothing at all.
  for (const char* bad : {"0.1", "0.1.33-beta", "01.1.1", "a.b.c", "0.1.33.4", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_semantic_version(bad).error(), std::string("invalid semantic version: ") + bad);
  }
}

TEST(FileAssetScope, AdmitsFilesUnderItsFoldersAndAdmittedFilesOnly) {
  test::ScratchDir scratch("desktop-host");
  auto root = scratch.path() / "data" / "Quorvane";
  auto outside = scratch.path() / "Videos";
  std::filesystem::create_directories(root / "tasks" / "t1");
  std::filesystem::create_directories(outside);
  // The files must really exist, because std::filesystem::canonical throws for a missing path.
  for (auto p : {root / "tasks" / "t1" / "thumb.jpg", outside / "clip.jpg"}) std::ofstream(p) << "x";
  FileAssetScope scope({root});
  auto canonical = [](const std::filesystem::path& p) { return std::filesystem::canonical(p); };
  EXPECT_TRUE(scope.is_allowed(canonical(root / "tasks" / "t1" / "thumb.jpg")));
  EXPECT_FALSE(scope.is_allowed(canonical(outside / "clip.jpg")));
  EXPECT_FALSE(scope.is_allowed(canonical(root)));  // the folder itself is not a file under it
  // A path that climbs out resolves outside before it is checked.
  EXPECT_FALSE(scope.is_allowed(std::filesystem::weakly_canonical(root / ".." / "Videos" / "clip.jpg")));
  // The same file was refused a few lines above, so the answer changes through this call alone. It
  // admits a single file; its folder is not among the scope's roots.
  ASSERT_TRUE(allow_asset_path(&scope, outside / "clip.jpg"));
  EXPECT_TRUE(scope.is_allowed(canonical(outside / "clip.jpg")));
}

}  // namespace
}  // namespace qv::app
