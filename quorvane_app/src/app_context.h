// The application context: the desktop shell's whole configuration of
// quorvane_app, fixed when the program is built and made once at start-up
// (identity and version, window "main", the asset protocol's file scope, the
// deep-link scheme, the capability of the windows and the resolved permission
// table), plus the asset protocol's scope that the back end can widen.
//
// Owns: these constants, the permission check of every page call (application
// commands and shell operations alike) and the file scope's admission.
// Does not belong here: the command table and its allow list (commands/), the
// window and web view (platform/webview_window.h), the asset bytes
// (asset_store.h).
//
// Thread rules: an AppContext is immutable after build_application_context
// and may be read from any thread. FileAssetScope locks itself.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "asset_store.h"
#include "commands/dispatcher.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane/result.h"
#include "quorvane/version.h"
#include "task_store/asset_scope.h"

namespace qv::app {

inline constexpr std::string_view kAppIdentifier = "com.quorvane.app";
inline constexpr std::string_view kProductName = "Quorvane";
inline constexpr std::string_view kAppVersion = kProductVersion;
inline constexpr std::string_view kPackageName = "quorvane_app";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "quorvane";
inline constexpr std::size_t kContextThreadStackBytes = 8u * 1024u * 1024u;

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};
// "MAJOR.MINOR.PATCH" without pre-release or build parts.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// A glob over a whole window label: "*" matches any run, the empty run too;
// every other character matches itself, case included.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

struct Grant {
  bool local_only = true;
  std::vector<std::string> window_patterns;
};

// What the shell consults on every page call: command key -> grants. The key
// of an application command is its bare name; of a shell operation
// "plugin:<plugin>|<command>".
struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;

  // Fails with "Command <key> not allowed by ACL" unless a grant of the key
  // matches a local page in a window whose label fits one of its patterns.
  [[nodiscard]] Result<void> check(std::string_view key, std::string_view window_label, bool page_is_local) const;
};

// The shell operations the windows' capability grants: the names of the
// rows this build serves (shell_operation_table(), shell_operations.h). Any
// other "plugin:" name is in no grant, so the page learns at the door that
// nothing serves it.
[[nodiscard]] std::vector<std::string> granted_shell_operations();

// The asset protocol's file scope: files under the scope's folders
// (the Linux stand-ins for "$DATA/Quorvane/**" and its siblings) plus single
// files the back end admitted while running.
class FileAssetScope final : public AssetScope {
 public:
  explicit FileAssetScope(std::vector<std::filesystem::path> roots);
  [[nodiscard]] Result<void> allow_file(const std::filesystem::path& path) override;
  // `path` must already be canonical (the asset protocol resolves it).
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;
  [[nodiscard]] std::vector<std::filesystem::path> roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> admitted_;
};

// The scope's folders on this system: <data home>/Quorvane, <data home>/Quorvane
// Dev, <data home>/com.quorvane.app/Quorvane and .../Quorvane Dev, and the
// per-user private temporary folder. Folders that cannot be resolved are left
// out.
[[nodiscard]] std::vector<std::filesystem::path> default_asset_scope_roots();

struct AppContext {
  std::string identifier{kAppIdentifier};
  std::string product_name{kProductName};
  std::string version_text{kAppVersion};
  SemanticVersion version;
  std::string package_name{kPackageName};
  platform::WindowSpec main_window;
  std::string dev_server_url = "http://127.0.0.1:1421/";
  std::vector<std::string> deep_link_schemes{std::string(kDeepLinkScheme)};
  std::string deep_link_plugin_settings = R"({"desktop":{"schemes":["quorvane"]}})";
  PermissionTable permissions;
  const AssetStore* assets = nullptr;  // referenced, never copied
};

// Builds the context from constants, the given store and the commands this
// build serves (their names are the permission's allow list). Fails only for
// a build fault (an unparsable version or window pattern).
[[nodiscard]] Result<std::unique_ptr<AppContext>> build_application_context(const AssetStore& assets,
                                                                            const HandlerTable& commands);

// Runs build_application_context on a thread with an 8 MiB stack and waits
// for it. Fails with the thread's error text when the thread cannot start.
[[nodiscard]] Result<std::unique_ptr<AppContext>> build_context_on_own_thread(const AssetStore& assets,
                                                                              const HandlerTable& commands);

}  // namespace qv::app
