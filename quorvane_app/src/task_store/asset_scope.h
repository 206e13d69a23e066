// The web view's file-access scope for the asset protocol, and the admission
// of files the application made in its data folder.
//
// Thread rules: a scope is called from any thread; MemoryAssetScope locks
// itself.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::string_view kNoAssetScope = "Cannot access asset scope";

// The web view's file-access scope for the asset protocol. The program uses
// the desktop host's; tests use MemoryAssetScope.
class AssetScope {
 public:
  virtual ~AssetScope() = default;
  // Admits exactly one file (not its folder, no wildcard) for the rest of the
  // process. Fails with the scope's own error text. Called from any thread.
  [[nodiscard]] virtual Result<void> allow_file(const std::filesystem::path& path) = 0;
};

// Records what was admitted; thread-safe.
class MemoryAssetScope final : public AssetScope {
 public:
  [[nodiscard]] Result<void> allow_file(const std::filesystem::path& path) override;
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;
  [[nodiscard]] std::vector<std::filesystem::path> admitted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> admitted_;
};

// Admits `path` to `scope`; a null scope (the application has none) fails
// with kNoAssetScope. The scope's own error text is passed on unchanged.
[[nodiscard]] Result<void> allow_asset_path(AssetScope* scope, const std::filesystem::path& path);

// Admits a file the application made inside its data folder, by its
// canonical path, only when that is the data folder's canonical form joined
// with the file's own path below it: a symbolic link planted on the way (a
// task folder, its thumbnails) is refused with "Refusing asset outside the
// application data folder: <path>". A null scope fails with kNoAssetScope.
[[nodiscard]] Result<void> allow_app_data_asset(AssetScope* scope, const std::filesystem::path& path);

}  // namespace qv::app
