// The game-config sync: keeps the tree under one root equal to the tree the
// content endpoint publishes. It fetches version.json, and when the installed
// tree is missing, incomplete or of another version downloads the ZIP archive,
// checks its size and SHA-256, unpacks it into a fresh folder and swaps it into
// place, holding the previous tree aside until the swap has succeeded.
//
// Owns: the process-wide sync lock (with its failed flag), the update and
// backup folders, the base address rules. Does not own: the tree's layout
// (local_smart_clip/game/game_config_tree), the record and unpacking
// (remote_version).
//
// Thread rules: sync_game_config blocks its caller; syncs of any roots run one
// after another under one lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvane/result.h"

namespace qv::game_config {

inline constexpr const char* kTreeFolderName = "game-study-result";
inline constexpr const char* kBaseUrlVariable = "QUORVANE_GAME_CONFIG_BASE_URL";
// The maker's content host; a deployment setting that the variable above overrides.
inline constexpr const char* kDefaultBaseUrl = "https://content.quorvane.app/game_config";

struct SyncOptions {
  std::string app_version;  // for the User-Agent "Quorvane/<version>"
  // Called after version.json was read and before an update is installed
  // (tests use it to fail a sync abnormally).
  std::function<void()> before_update;
};

// The base address: the variable (trimmed, trailing "/" removed), else the
// default. Refused unless https, or http to this machine; never with user
// information.
[[nodiscard]] Result<std::string> game_config_base_url();

// Success with the installed version after an update, or without one when the
// tree was current; else the error text.
[[nodiscard]] Result<std::optional<std::string>> sync_game_config(const std::filesystem::path& root,
                                                                  const SyncOptions& options);

// Runs one sync and logs its outcome under "game-config".
void run_startup_game_config_sync(const std::filesystem::path& root, const SyncOptions& options);

}  // namespace qv::game_config
