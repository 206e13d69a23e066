// Crash capture: the crashes folder with its README.txt, a fatal-signal
// handler that writes quorvane_crash_<YYYY-MM-DD_HH-MM-SS>_pid<pid>.dmp (a text
// report: signal, fault address, registers, backtrace), and the fatal-error
// hook that appends one entry per uncaught exception to
// crashes/crash-<YYYY-MM-DD>.log. Retention of these files and their upload do
// not belong here.
//
// Thread rules: install_crash_handler runs once on the main thread before any
// other thread exists; everything else may run on any thread and takes no
// lock. The signal handler uses only async-signal-safe calls and no heap.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::platform {

// The read-me written into a crash folder that has none (two CRLF lines).
inline constexpr std::string_view kCrashReadme =
    "When Quorvane crashes, quorvane_crash_YYYY-MM-DD_HH-MM-SS_pidPID.dmp files and crash-YYYY-MM-DD.log "
    "panic logs are written here.\r\n"
    "Native and session logs are appended to %APPDATA%\\Quorvane\\logs\\client-YYYY-MM-DD.log (one file per "
    "day).\r\n";

// Sets up crash capture under <app_data_dir>/crashes, or under the relative
// folder "crashes" when no application data folder could be resolved (none).
// Creates the folder and README.txt (never rewrites one), installs the signal
// handler on an alternate stack and the terminate handler, and prints
// "Quorvane crash dumps: <folder>" to standard error. Never fails; the first
// call's folder stays.
void install_crash_handler(const std::optional<std::filesystem::path>& app_data_dir);

// The crash folder, none before install_crash_handler.
[[nodiscard]] std::optional<std::filesystem::path> crash_folder();

// Appends "<local time>.<ms> [panic] pid=<pid> <description>\n" to
// crash-<local date>.log in the crash folder; does nothing without one.
// Failures are ignored.
void write_panic_log(std::string_view description);

// The fatal-error hook for a failure caught at a thread or job boundary (the
// run time's failure reporter): writes the crash-log entry and a report to
// standard error. The caller then ends only that thread.
void report_thread_failure(std::string_view thread_name, std::string_view description);

}  // namespace qv::platform
