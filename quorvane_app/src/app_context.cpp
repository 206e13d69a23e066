/*
 * Builds the start-up context and answers two questions while the application runs: may this
 * window call this command, and may this file be served. build_application_context fills the
 * permission table with one shared grant for command names and shell operations, and
 * PermissionTable::check later searches it with label_matches. FileAssetScope answers the second
 * question from folders fixed at construction and a list of single files that can grow under its
 * lock.
 */
#include "app_context.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "quorvane/platform/sized_thread.h"
#include "quorvane/platform/user_dirs.h"
#include "shell_operations.h"

namespace qv::app {
namespace {

std::optional<int> parse_number(std::string_view text) {
  // "0" passes but "01" does not. Below, a number too large for int sets ec, and trailing text
  // such as "3a" leaves end short of the input's end.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A pattern compiles when it is non-empty and holds no character that can't
// be in a window label.
bool pattern_compiles(std::string_view pattern) {
  return !pattern.empty() && std::ranges::none_of(pattern, [](char c) { return c == '\0'; });
}

bool is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // Whole path components are compared, so /data/Quorvane does not cover /data/Quorvane2. The root
  // itself is not under the root.
  return root_end == root.end() && path_it != path.end();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return fail("invalid semantic version: " + std::string(text));
    auto number = parse_number(rest.substr(0, dot));
    if (!number) return fail("invalid semantic version: " + std::string(text));
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

// `star` is the place of the latest "*" and `resume` the label position where its run ends. For
// "*ab" against "aab" the first try fails at the second character; the run then grows to one
// character and "ab" fits the rest.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one back-tracking point per "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> PermissionTable::check(std::string_view key, std::string_view window_label, bool page_is_local) const {
  auto it = allowed.find(key);
  if (it != allowed.end()) {
    for (const Grant& grant : it->second) {
      // Skips this grant only; a later grant of the same key may still admit a page that is not
      // local.
      if (grant.local_only && !page_is_local) continue;
      for (const auto& pattern : grant.window_patterns) {
        if (label_matches(pattern, window_label)) return {};
      }
    }
  }
  return fail("Command " + std::string(key) + " not allowed by ACL");
}

std::vector<std::string> granted_shell_operations() {
  std::vector<std::string> keys;
  for (std::string_view name : shell_operation_table().allow_list()) keys.emplace_back(name);
  return keys;
}

FileAssetScope::FileAssetScope(std::vector<std::filesystem::path> roots) {
  for (auto& root : roots) {
    // weakly_canonical also accepts a folder that does not exist yet. On an error the root is kept
    // in its textual form, whereas allow_file refuses a path it cannot resolve.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(root, ec);
    roots_.push_back(ec ? root.lexically_normal() : resolved);
  }
}

Result<void> FileAssetScope::allow_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return fail(std::string(kNoAssetScope) + ": " + ec.message());
  // Locked only after the path is resolved, so disk access does not hold up is_allowed.
  std::lock_guard lock(mutex_);
  if (std::ranges::find(admitted_, resolved) == admitted_.end()) admitted_.push_back(resolved);
  return {};
}

bool FileAssetScope::is_allowed(const std::filesystem::path& path) const {
  // The roots need no lock because only the constructor changes them.
  if (std::ranges::any_of(roots_, [&](const auto& root) { return is_under(path, root); })) return true;
  std::lock_guard lock(mutex_);
  // An exact match: admitting one file opens neither its neighbours nor, for a folder, its
  // contents.
  return std::ranges::find(admitted_, path) != admitted_.end();
}

// Has a side effect: private_temp_dir creates the temporary folder when it is missing.
std::vector<std::filesystem::path> default_asset_scope_roots() {
  std::vector<std::filesystem::path> roots;
  if (auto data = platform::data_home_dir()) {
    for (const char* name : {"Quorvane", "Quorvane Dev"}) {
      roots.push_back(*data / name);
      roots.push_back(*data / std::string(kAppIdentifier) / name);
    }
  }
  // The temporary task folders live in the per-user private temporary folder.
  if (auto temp = platform::private_temp_dir()) roots.push_back(*temp);
  return roots;
}

Result<std::unique_ptr<AppContext>> build_application_context(const AssetStore& assets,
                                                              const HandlerTable& commands) {
  auto context = std::make_unique<AppContext>();
  context->main_window.label = std::string(kMainWindowLabel);
  context->main_window.title = std::string(kProductName);
  QV_TRY_ASSIGN(context->version, parse_semantic_version(kAppVersion));
  const Grant grant{.local_only = true, .window_patterns = {"editor-*", "main"}};
  for (const auto& pattern : grant.window_patterns) {
    if (!pattern_compiles(pattern)) return fail("invalid window pattern: " + pattern);
  }
  for (std::string_view name : commands.allow_list()) context->permissions.allowed[std::string(name)] = {grant};
  for (auto& key : granted_shell_operations()) context->permissions.allowed[key] = {grant};
  // Only the address is kept, so the store must outlive the context.
  context->assets = &assets;
  return context;
}

Result<std::unique_ptr<AppContext>> build_context_on_own_thread(const AssetStore& assets,
                                                                const HandlerTable& commands) {
  // A placeholder until the thread assigns the real outcome. A failure to start the thread returns
  // through QV_TRY, a failure of the build itself through `built`.
  Result<std::unique_ptr<AppContext>> built = fail("the context thread did not run");
  QV_TRY(platform::run_on_sized_thread(kContextThreadStackBytes,
                                       [&] { built = build_application_context(assets, commands); }));
  return built;
}

}  // namespace qv::app
