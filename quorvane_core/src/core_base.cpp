/*
 * Keeps the process's log file and last-error text, and supplies helpers for files, hashing and
 * error texts. Ordinary lines pass from native_log through native_write_log_line to write_line_to;
 * failures pass from native_fail through native_fail_text to native_set_last_error, which stores
 * the text and logs it in one step. The log path and last-error text are shared under one lock,
 * while failure counts, last messages and half-gathered libav lines are kept per thread. libav's
 * own messages join the same log once route_libav_log has run.
 */
#include "core_base.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "sys.h"

namespace qvcore {

namespace {

// The core's single lock: the last-error text and the log path. Never held
// while another lock is taken or a callback runs.
std::mutex g_lock;
std::string g_last_error;
// Unset means not resolved yet; an empty string is a resolved answer, "no log", and is not looked
// up again.
std::optional<std::string> g_log_path;  // resolved on first use
thread_local uint64_t t_failures = 0;
thread_local std::string t_last_message;

// QUORVANE_SESSION_LOG names the file itself; the other two variables only give a base folder.
// With just HOME=/home/u the result is /home/u/.local/share/Quorvane/logs/native.log, and with
// none of them it is "", which turns logging off.
std::string default_log_path() {
  if (auto session = sys::env("QUORVANE_SESSION_LOG"); session && !session->empty()) return *session;
  std::string data_home = sys::env("XDG_DATA_HOME").value_or("");
  if (data_home.empty()) {
    std::string home = sys::env("HOME").value_or("");
    if (home.empty()) return "";
    data_home = home + "/.local/share";
  }
  return data_home + "/Quorvane/logs/native.log";
}

// Caller holds g_lock.
const std::string& log_path_locked() {
  if (!g_log_path) g_log_path = default_log_path();
  return *g_log_path;
}

// Must not take g_lock or record a failure: native_set_last_error calls it with that non-recursive
// lock held. So the path comes in as an argument, and a line whose folder cannot be made is
// dropped silently.
void write_line_to(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::string folder = parent_folder(path);
  if (!folder.empty() && !create_directories_utf8(folder)) return;
  sys::append_line(path, sys::local_timestamp() + " [info] [native] " + text + "\n");
}

// libav's lines arrive in pieces; a thread's pieces gather until a newline.
// A line the same as the one before is counted, not written again (a broken
// stream repeats one complaint per picture).
struct LibavLines {
  std::string pending;
  std::string last;
  int repeats = 0;
  // libav reads and updates this between calls, so that a line arriving in pieces gets its prefix
  // only once.
  int print_prefix = 1;
};
thread_local LibavLines t_libav;
constexpr std::size_t kLibavLineCap = 4096;

// libav's levels fall as severity rises, so <= also takes in the fatal and panic levels.
const char* libav_operation(int level) {
  if (level <= AV_LOG_ERROR) return "libav_error";
  return level <= AV_LOG_WARNING ? "libav_warning" : "libav";
}

// May run on any thread that libav logs from; the gathering state is thread-local and needs no
// lock. Of five equal lines in a row the first is written and four are counted, and the next
// different line on that thread first writes "the line before repeated 4 times".
void libav_log(void* object, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char piece[1024];
  av_log_format_line2(object, level, format, args, piece, sizeof piece, &t_libav.print_prefix);
  LibavLines& lines = t_libav;
  lines.pending += piece;
  const bool whole = !lines.pending.empty() && lines.pending.back() == '\n';
  // The cap bounds the memory held for text that never brings a newline.
  if (!whole && lines.pending.size() < kLibavLineCap) return;
  std::string line = std::move(lines.pending);
  // A moved-from string has unspecified content, so it is emptied before the next piece is
  // appended.
  lines.pending.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  if (line == lines.last) {
    ++lines.repeats;
    return;
  }
  if (lines.repeats > 0) native_logf("libav", "the line before repeated %d times", lines.repeats);
  lines.repeats = 0;
  native_log(libav_operation(level), line.c_str());
  lines.last = std::move(line);
}

}  // namespace

void route_libav_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(libav_log); });
}

std::string native_log_path() {
  std::lock_guard<std::mutex> hold(g_lock);
  return log_path_locked();
}

void set_native_log_path(const char* path) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Null or empty returns to the default, read afresh from the environment; it does not switch
  // logging off.
  if (path == nullptr || *path == '\0') {
    g_log_path = default_log_path();
  } else {
    g_log_path = std::string(path);
  }
}

// The path is copied under the lock and the write happens after its release, unlike the error
// lines of native_set_last_error.
void native_write_log_line(const std::string& text) { write_line_to(native_log_path(), text); }

void native_log(const char* operation, const char* text) {
  std::string line = operation != nullptr ? operation : "native";
  line += ": ";
  if (text != nullptr) line += text;
  native_write_log_line(line);
}

void native_fail_text(const char* operation, const std::string& message) {
  // Thread-local, so set without the lock. A direct call to native_set_last_error counts as a
  // failure but leaves this message as it was.
  t_last_message = message;
  std::string text = operation != nullptr ? operation : "native";
  text += ": ";
  text += message;
  native_set_last_error(text);
}

void native_set_last_error(const std::string& message) {
  ++t_failures;
  std::string text = message;
  std::lock_guard<std::mutex> hold(g_lock);
  g_last_error = std::move(text);
  write_line_to(log_path_locked(), "error: " + g_last_error);
}

int native_fail(int code, const char* operation, const std::string& message) {
  native_fail_text(operation, message);
  return code;
}

uint64_t native_failures_on_this_thread() { return t_failures; }

std::string native_last_message_on_this_thread() { return t_last_message; }

std::string native_last_error_copy() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_last_error;
}

// After native_fail(-8, "export_highlight_clip", "no packets written") the text logged is "exit
// rc=-8 | export_highlight_clip: no packets written". The part after the bar is the process-wide
// last error, which another thread may have set.
void native_log_exit(const char* operation, int code) {
  if (code == 0) {
    native_log(operation, "exit ok");
    return;
  }
  std::string line = "exit rc=" + std::to_string(code);
  std::string last = native_last_error_copy();
  if (!last.empty()) line += " | " + last;
  native_log(operation, line.c_str());
}

void native_logf(const char* operation, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  native_log(operation, line);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a failed open gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool replace_file_with(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename puts the file in
    // place.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (!ec) return true;
  std::filesystem::remove(path, ec);
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

int hand_out_result_text(int status, const std::string& text, char** out) {
  if (status != 0 && text.empty()) return status;
  // The extra byte holds the terminator, so a success with empty text still hands out a one-byte
  // block that the caller must free.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) {
    if (status == 0) return -2;
    *out = nullptr;
    return status;
  }
  std::memcpy(block, text.c_str(), text.size() + 1);
  *out = block;
  return status;
}

bool file_exists_utf8(const char* path) noexcept {
  if (path == nullptr) return false;
  // Follows links: a link whose target is gone is a missing input.
  std::error_code ec;
  auto type = std::filesystem::status(path, ec).type();
  // file_type::none means that the status query itself failed. A directory counts as existing.
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

// -1 covers a null path and any failed query; an empty file gives 0.
int64_t file_size_utf8(const char* path) noexcept {
  if (path == nullptr) return -1;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

bool create_directories_utf8(const std::string& path) noexcept {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // An error still counts as success when the folder is there afterwards, for instance because
  // another process made it meanwhile.
  return !ec || std::filesystem::is_directory(path, ec);
}

std::string parent_folder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

void report_progress(qv_progress_callback callback, void* user, double fraction, const char* stage) {
  if (callback != nullptr) callback(fraction, stage, user);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "hash";
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xa3 becomes "a3".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

int64_t round_half_away(double value) { return std::llround(value); }

std::string av_error_text(int code) {
  char buf[256] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

std::string os_error_text(int code) {
  // On Linux, code 28 gives "No space left on device (os error 28)".
  return std::error_code(code, std::generic_category()).message() + " (os error " + std::to_string(code) + ")";
}

}  // namespace qvcore
