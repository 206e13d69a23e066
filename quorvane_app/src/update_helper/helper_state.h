// The application's side of a running update: the helper's state as the web
// UI polls it (corrected where the updater folder knows more than the helper
// could write), the exit into an install that waits for us, and the start-up
// gate that keeps a second start out while the helper installs.
//
// Thread rules: plain file work; any thread. The gate runs before anything
// else of start-up exists.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::string_view kUpdateStateFile = "update-state.json";
inline constexpr std::string_view kUpdateLockFile = "update.lock";
inline constexpr std::string_view kInstallingMarker = "installing";
inline constexpr std::string_view kRelaunchAfterInstallMarker = "relaunch-after-install";
inline constexpr std::string_view kRestartRequestedMarker = "restart-requested";
inline constexpr std::string_view kUpdateNotReady = "The update is not ready to install";

[[nodiscard]] std::filesystem::path updater_folder(const std::filesystem::path& app_data_dir);

// Members kept in the order they were read.
using OrderedJson = nlohmann::ordered_json;

// The state file as JSON ({"state":"idle"} when there is none), with
// "restart_requested" and a dead helper's "failed" filled in; the members in
// the helper's order.
[[nodiscard]] Result<OrderedJson> get_update_helper_state(const std::filesystem::path& app_data_dir);

// In "ready" or "waiting_for_main_exit": writes "relaunch-after-install" and
// calls `exit_application` (exit code 0). Else kUpdateNotReady, "No update is
// ready to install: ..." when there is no state, or the read/parse error
// text; nothing written.
[[nodiscard]] Result<void> restart_for_update(const std::filesystem::path& app_data_dir,
                                              const std::function<void()>& exit_application);

// True when "installing" exists and a running helper holds update.lock, once
// "relaunch-after-install" is written; every failure answers false. A marker
// with no running helper behind it (killed during its run; the lock free,
// taken by another program, or not to be had on this file system) is
// removed by clear_dead_helper_run and the application starts.
[[nodiscard]] bool defer_startup_for_update(const std::filesystem::path& app_data_dir);

// Ends what a helper that stopped unexpectedly left in `updater`: a busy
// state on file becomes "failed" (as get_update_helper_state answers it) and
// the marker "installing" is removed. Failures are warn lines.
void clear_dead_helper_run(const std::filesystem::path& updater);

}  // namespace qv::app
