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
#include <source_location>
#include <string>
#include <string_view>

namespace qv::platform {

// The read-me written into a crash folder that has none (two CRLF lines); it
// names the folder where the session logs of this application data folder
// are ("<app data>/logs", relative "logs" without one).
[[nodiscard]] std::string crash_readme_text(const std::filesystem::path& logs_folder);

// Sets up crash capture under <app_data_dir>/crashes, or under the relative
// folder "crashes" when no application data folder could be resolved (none).
// Creates the folder and README.txt (never rewrites one), installs the signal
// handler on an alternate stack and the terminate handler, and prints
// "Quorvane crash dumps: <folder>" to standard error. Never fails; the first
// call's folder stays. `app_version` goes into every crash report.
void install_crash_handler(const std::optional<std::filesystem::path>& app_data_dir,
                           std::string_view app_version = {});

// Gives the calling thread its own alternate signal stack (freed when the
// thread ends), so a stack overflow on it still writes a crash report. Every
// thread the program starts calls it first; the main thread has one from
// install_crash_handler. Any thread; repeated calls do nothing.
void install_thread_signal_stack();

// The crash folder, none before install_crash_handler.
[[nodiscard]] std::optional<std::filesystem::path> crash_folder();

// Appends "<local time>.<ms> [panic] pid=<pid> <description>\n" to
// crash-<local date>.log in the crash folder; does nothing without one.
// Failures are ignored. With a source location the description reads
// "<file>:<line>:<column>:\n<description>".
void write_panic_log(std::string_view description);
void write_panic_log(std::string_view description, const std::source_location& where);

// The fatal-error hook for a failure caught at a thread or job boundary (the
// run time's failure reporter): writes the crash-log entry and a report to
// standard error. The caller then ends only that thread.
void report_thread_failure(std::string_view thread_name, std::string_view description);

}  // namespace qv::platform
