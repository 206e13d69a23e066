// The steps of start-up that main runs before the window exists, each small
// enough to test on its own: the update gate, the executable and working
// folder lines, the retired preview files, and the fatal path.
//
// Owns: the texts of these steps and the marker names the gate uses.
// Does not belong here: the order of start-up (main.cpp), the update client
// and helper (later issues), logging (logger.h), the window (platform/).
//
// Thread rules: start-up runs on the main thread before other threads exist;
// these functions keep no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::app {

inline constexpr std::string_view kStartupDeferredLine =
    "startup deferred while update helper installs the prepared version";

// <app data>/updater, where the application and the update helper share
// "update.lock" and the marker files.
[[nodiscard]] std::filesystem::path updater_dir(const std::filesystem::path& app_data_dir);

// True when the update helper holds "update.lock" and the marker "installing"
// exists; then "relaunch-after-install" (text "1") has been written so the
// helper starts the application again after installing. Any failure to test
// answers false: start-up goes on.
[[nodiscard]] bool defer_startup_for_update(const std::filesystem::path& app_data_dir);

// Writes the "current_exe ..." and "current_dir ..." start lines.
void log_executable_and_working_dir();

// Deletes <app data>/preview-render-queue.json when it is a file and
// <app data>/preview-renders when it is a folder; a failure is a warn line.
void remove_retired_preview_files(const std::filesystem::path& app_data_dir);

// The fatal path: the message goes to the crash log and standard error, and
// the process ends with exit code 101.
[[noreturn]] void fatal_startup_error(std::string_view message);

inline constexpr int kFatalExitCode = 101;

}  // namespace qv::app
