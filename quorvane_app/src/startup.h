// The steps of start-up that main runs before the window exists, each small
// enough to test on its own: the update gate, the executable and working
// folder lines, the retired preview files, and the fatal path.
//
// Owns: the texts of these steps and the marker names the gate uses.
// Does not belong here: the order of start-up (main.cpp), the update client
// and helper (update_helper/), logging (logger.h), the window (platform/).
//
// Thread rules: start-up runs on the main thread before other threads exist;
// these functions keep no state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "quorvane/result.h"
#include "quorvane/runtime.h"

namespace qv::app {

inline constexpr std::string_view kStartupDeferredLine =
    "startup deferred while update helper installs the prepared version";

// Writes the "current_exe ..." and "current_dir ..." start lines.
void log_executable_and_working_dir();

// Deletes <app data>/preview-render-queue.json when it is a file and
// <app data>/preview-renders when it is a folder; a failure is a warn line.
void remove_retired_preview_files(const std::filesystem::path& app_data_dir);

// Creates the application data folder when missing and proves that a file
// can be written in it. Fails with the system's error text (a folder that is
// a file, no write permission, a full disk).
[[nodiscard]] Result<void> prepare_app_data_dir(const std::filesystem::path& app_data_dir);

// The fatal path: the message (with the caller's source location) goes to the
// crash log, the message to standard error, and the process ends with exit
// code 101.
[[noreturn]] void fatal_startup_error(std::string_view message,
                                      const std::source_location& where = std::source_location::current());

// The end of the run, after the event loop returned: waits (at most `bound`)
// until `work_idle` answers true — the task pipeline was asked to stop first —
// then shuts the run time down, so no job still runs when the objects it
// borrows are destroyed.
void stop_background_work(Runtime& runtime, const std::function<bool()>& work_idle, std::chrono::milliseconds bound);

inline constexpr int kFatalExitCode = 101;

}  // namespace qv::app
