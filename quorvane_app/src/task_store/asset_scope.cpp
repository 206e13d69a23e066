/*
 * Admits single files to the web view's scope, either as given or after proving that they lie in
 * the application data folder without a link on the way. Both admission functions end in the
 * scope's allow_file, and the in-memory scope keeps its list behind one mutex.
 */
#include "task_store/asset_scope.h"

#include <algorithm>
#include <system_error>

#include "task_store/app_folders.h"

namespace fs = std::filesystem;

namespace qv::app {

Result<void> MemoryAssetScope::allow_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  // A path admitted twice is stored once. Paths are compared as written, so two spellings of one
  // file are two entries.
  if (std::find(admitted_.begin(), admitted_.end(), path) == admitted_.end()) admitted_.push_back(path);
  return {};
}

bool MemoryAssetScope::is_allowed(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return std::find(admitted_.begin(), admitted_.end(), path) != admitted_.end();
}

std::vector<fs::path> MemoryAssetScope::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

Result<void> allow_asset_path(AssetScope* scope, const fs::path& path) {
  if (scope == nullptr) return fail(std::string(kNoAssetScope));
  return scope->allow_file(path);
}

Result<void> allow_app_data_asset(AssetScope* scope, const fs::path& path) {
  if (scope == nullptr) return fail(std::string(kNoAssetScope));
  QV_TRY_ASSIGN(const fs::path root, app_data_dir());
  std::error_code error;
  // The root is resolved separately so that a link at or above the data folder is accepted. If
  // /d/Q/tasks/t links to /x, the file a.jpg in it resolves to /x/a.jpg instead of
  // /d/Q/tasks/t/a.jpg and is refused. fs::canonical also fails for a missing file, so the file
  // must exist first.
  const fs::path canonical_root = fs::canonical(root, error);
  const fs::path canonical = error ? fs::path() : fs::canonical(path, error);
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  // A link anywhere below the data folder would make the canonical form differ.
  if (error || relative.empty() || *relative.begin() == ".." || canonical != canonical_root / relative) {
    return fail("Refusing asset outside the application data folder: " + path.string());
  }
  return scope->allow_file(canonical);
}

}  // namespace qv::app
