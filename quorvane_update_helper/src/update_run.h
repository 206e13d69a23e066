// One update run, from the updater-folder check and the lock to the relaunch
// and the clean-up, and the recording of any failure as the state "failed".
//
// Owns: the order of the steps, the updater folder's files (lock, markers,
// installer, request) and the texts of the run's own failures.
// Does not own: reading and checking the request (update_request.h), the
// download and its checks (download.h), the state file form (update_state.h),
// the status window (status_window.h).
//
// Thread rules: run_update runs on one thread (the main thread of a silent
// run, or the status window's worker); record_update_failure may run on any
// thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"
#include "quorvane/update_request.h"

namespace qv::update {

inline constexpr std::string_view kLockFileName = "update.lock";
inline constexpr std::string_view kInstallingMarker = "installing";
inline constexpr std::string_view kRelaunchMarker = "relaunch-after-install";
inline constexpr std::string_view kRestartRequestedMarker = "restart-requested";
inline constexpr std::string_view kAnotherUpdateRunning = "another Quorvane update is already running";

// The application's program, the only one the helper starts after an
// install: this name directly in `installPath`.
inline constexpr std::string_view kAppProgramName = "quorvane_app";

// What the run trusts and how it waits; the program passes its build's key.
struct RunSettings {
  std::string public_key_pem;
  std::chrono::milliseconds main_exit_poll{500};
  // How long update.lock may be held by something that is not a running
  // helper before the run fails (the application's lock test takes it for
  // a moment).
  std::chrono::milliseconds foreign_lock_wait{1000};
};

// The request file's text: the whole file, which must be UTF-8. Fails with
// the system's error text or "stream did not contain valid UTF-8".
[[nodiscard]] Result<std::string> read_request_text(const std::filesystem::path& path);

// The program to start after the install: installPath/quorvane_app, when
// `installPath` is absolute and neither path has a ".." segment and
// `executablePath` names that program; else the refusal's text.
[[nodiscard]] Result<std::filesystem::path> app_program(const UpdateRequest& request);

// The installer's file name in the updater folder.
[[nodiscard]] std::string installer_file_name(std::string_view target_version);

// Carries out the request at `request_path`; success, or the first failing
// step's error text (which the caller hands to record_update_failure).
[[nodiscard]] Result<void> run_update(const std::filesystem::path& request_path, const RunSettings& settings);

// Removes the marker "installing" beside the request and writes the state
// "failed" with `error`. Never fails visibly. A helper that found another one
// running (kAnotherUpdateRunning) leaves that run's marker and state alone.
void record_update_failure(const std::filesystem::path& request_path, std::string_view error);

// Returns once no process with `pid` exists, checking every `poll`.
void wait_for_main_exit(std::uint32_t pid, std::chrono::milliseconds poll);

// Runs the open installer file itself (never a name that may lead to
// another file by now; the run passes its sealed copy) with "--silent" and "--update" and waits for it;
// "installer failed with exit code: N" (or "signal: N") when it fails.
[[nodiscard]] Result<void> run_installer(const platform::ReadOnlyFile& installer);

// Starts the application on its own, without waiting for it.
[[nodiscard]] Result<void> relaunch_app(const std::filesystem::path& executable);

}  // namespace qv::update
