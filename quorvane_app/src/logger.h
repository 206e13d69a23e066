// The session log: one daily text file logs/client-<YYYY-MM-DD>.log in the
// application data folder that every module appends to through write_log, the
// web UI's log_client_event, and the 30-day retention clean-up of the log,
// local AI log and crash folders. Owns the open file, its one lock and the
// QUORVANE_SESSION_LOG variable. Command registration, app-data resolution and
// the local AI runtime's own log file do not belong here.
//
// Thread rules: every function may be called from any thread. One lock
// serialises the day switch and each line, and each line is one append write,
// so lines never interleave. Lines written before init_session_log succeeded,
// or after a holder of the lock failed, are dropped without notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv {

// Opens logs/client-<today>.log under `app_data_dir` (creating logs/), sets
// QUORVANE_SESSION_LOG, and writes "session started pid=<pid>". Failures leave
// the process without a session log. Only the first successful call stores
// the open file.
void init_session_log(const std::filesystem::path& app_data_dir);

// The levels a line carries. "warning" is only for the speech-recognition
// runtime's fall-back lines; every other warning is "warn".
namespace log_level {
inline constexpr std::string_view info = "info";
inline constexpr std::string_view warn = "warn";
inline constexpr std::string_view warning = "warning";
inline constexpr std::string_view error = "error";
}  // namespace log_level

// The targets: which part of the program wrote a line.
namespace log_target {
inline constexpr std::string_view app = "app";
inline constexpr std::string_view task = "task";
inline constexpr std::string_view task_stage = "task-stage";
inline constexpr std::string_view config = "config";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view logger = "logger";
inline constexpr std::string_view local_ai = "local-ai";
inline constexpr std::string_view local_ai_budget = "local-ai-budget";
inline constexpr std::string_view llm_request = "llm-request";
inline constexpr std::string_view game_config = "game-config";
inline constexpr std::string_view game_detection = "game-detection";
inline constexpr std::string_view game_scene = "game-scene";
inline constexpr std::string_view clip_render = "clip-render";
inline constexpr std::string_view thumbnail = "thumbnail";
inline constexpr std::string_view desktop = "desktop";
inline constexpr std::string_view telemetry = "telemetry";
inline constexpr std::string_view diagnostics = "diagnostics";
inline constexpr std::string_view publishing = "publishing";
inline constexpr std::string_view sample_project = "sample-project";
inline constexpr std::string_view frontend = "frontend";
}  // namespace log_target

// One line: "<local time>.<ms> [level] [target] message[ | detail]\n", with
// CR and LF in message and detail written as \r and \n. An empty detail adds
// nothing. Never reports a failure.
void write_log(std::string_view level, std::string_view target, std::string_view message,
               std::string_view detail = {});

// Short forms that take texts the caller built; they add no behaviour.
void log_message(std::string_view level, std::string_view target, std::string message);
void log_error_detail(std::string_view target, std::string message, std::string_view detail);
void log_error_detail_owned(std::string_view target, std::string message, std::string detail);

// The local date as "YYYY-MM-DD" (from the session log's clock).
[[nodiscard]] std::string session_log_date();

// The line write_log would write at `when`, level and target as given.
// Exposed for tests and for writers that format for other files.
[[nodiscard]] std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view level,
                                          std::string_view target, std::string_view message,
                                          std::string_view detail);

// A line sent by the web UI: level "info" and target "frontend" when absent.
struct ClientLogRequest {
  std::optional<std::string> level;
  std::optional<std::string> source;
  std::string message;
  std::optional<std::string> detail;
};

// Body of the command log_client_event; always succeeds. CR and LF in the
// level and source are escaped like the message, so a page can't forge lines.
void log_client_event(const ClientLogRequest& request);

// Body of the command cleanup_old_client_logs (runs on the blocking pool):
// deletes client logs, local AI logs, crash logs and crash dumps under
// `app_data_dir` last written more than 30 days ago, never the open session
// log. Answers the number deleted or the first listing error's text.
[[nodiscard]] Result<std::uint64_t> cleanup_old_client_logs(const std::filesystem::path& app_data_dir);

// One folder's pass: files named <prefix>*.log (and, with
// accept_legacy_client_names, client_*.log) older than the cutoff, sparing
// `keep`. A missing folder counts 0.
[[nodiscard]] Result<std::uint64_t> cleanup_log_folder(const std::filesystem::path& folder,
                                                       std::string_view prefix,
                                                       const std::optional<std::filesystem::path>& keep,
                                                       bool accept_legacy_client_names);

// The crash dump pass: quorvane*.dmp files older than the cutoff.
[[nodiscard]] Result<std::uint64_t> cleanup_crash_dumps(const std::filesystem::path& crashes_folder);

// Called under the log lock with the full path each time the session log path
// is set or switched to a new day, so the media core can keep its own copy
// (it must not read the environment while the logger may change it). Setting
// an observer while a log is open calls it at once with the current path.
using SessionLogPathObserver = void (*)(const char* path);
void set_session_log_path_observer(SessionLogPathObserver observer);

// The clock behind line times, the day switch and the retention cutoff;
// nullptr restores the system clock. For tests.
using SessionLogClock = std::chrono::system_clock::time_point (*)();
void set_session_log_clock(SessionLogClock clock);

// Closes the log and forgets its state, as if init had never run. For tests.
void reset_session_log_for_tests();

}  // namespace qv
