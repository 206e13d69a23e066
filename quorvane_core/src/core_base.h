// The base every exported operation stands on: the native log lines that go
// to the application's session log, the process-wide last-error text and the
// calls that record failures, the guarded wrapper around each export, path and
// file helpers, progress reporting and the SHA-256 text digest. No media logic
// belongs here.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "quorvane_core.h"

namespace qvcore {

// One log line "<operation>: <text>" (null operation = "native", null text = "").
void native_log(const char* operation, const char* text);
// Appends one whole native log line holding `text` after the level tags.
void native_write_log_line(const std::string& text);
// The current log file path ("" when there is none).
std::string native_log_path();
void set_native_log_path(const char* path);

// Replaces the last-error text with "<operation>: <message>" and logs it as
// an "error: " line, both under the one lock.
void native_fail_text(const char* operation, const std::string& message);
// Replaces the last-error text with `text` as it stands (no operation name)
// and logs it as an "error: " line.
void native_set_last_error(const std::string& text);
// native_fail_text, then `code` unchanged.
int native_fail(int code, const char* operation, const std::string& message);
void native_log_exit(const char* operation, int code);
std::string native_last_error_copy();
// Failures recorded so far by the calling thread: an operation compares it
// before and after to know whether it recorded a text of its own.
uint64_t native_failures_on_this_thread();
// The message (without the operation) of the calling thread's last recorded
// failure; "" before its first. A worker hands it to the thread that reports.
std::string native_last_message_on_this_thread();

// Points libav's log at the native log (never the host's standard error),
// once per process: "libav", "libav_warning" and "libav_error" lines at
// libav's own level threshold.
void route_libav_log();

// Runs one export: "enter", the body, the exit line; escaping exceptions
// become -100 (standard) and -101 (other) with a recorded failure.
template <typename Body>
int run_guarded_export(const char* operation, Body&& body) noexcept {
  try {
    route_libav_log();
    native_log(operation, "enter");
    int code = body();
    native_log_exit(operation, code);
    return code;
  } catch (const std::exception& e) {
    native_fail_text(operation, e.what());
    native_log_exit(operation, -100);
    return -100;
  } catch (...) {
    native_fail_text(operation, "unknown exception");
    native_log_exit(operation, -101);
    return -101;
  }
}

// The result text of an export for its caller (run-time allocator, freed
// with qv_free): copied on success (-2 when that fails) and for a failure
// with a text (the pointer nulled when that fails); a failure without a text
// leaves *out unchanged. Returns the status to answer.
int hand_out_result_text(int status, const std::string& text, char** out);

// printf-style native_log (the line is cut at 1023 bytes).
void native_logf(const char* operation, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The whole file as bytes; nullopt when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path);
// Writes `text` to "<path>.tmp" and renames it over `path` (when the rename
// fails: deletes `path` and renames once more). True when the file is in place.
bool replace_file_with(const std::string& path, const std::string& text);

bool file_exists_utf8(const char* path) noexcept;
int64_t file_size_utf8(const char* path) noexcept;
bool create_directories_utf8(const std::string& path) noexcept;
// The folder part of a path ("" when it has none).
std::string parent_folder(const std::string& path);

void report_progress(qv_progress_callback callback, void* user, double fraction, const char* stage);

// 64 lower-case hex digits, or "hash" when the digest cannot be computed.
std::string sha256_hex(const std::string& bytes);

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// "<strerror text> (os error <code>)": the application's form of an OS
// error, so that it recognises a full disk in a failure text.
std::string os_error_text(int code);

// Nearest integer, halves away from zero (as llround).
int64_t round_half_away(double value);

}  // namespace qvcore
