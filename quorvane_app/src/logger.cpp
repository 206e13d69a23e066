// Session log writer, day switch and retention clean-up.
#include "logger.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/poison_lock.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr auto kRetention = std::chrono::seconds(2'592'000);  // 30 days
constexpr std::size_t kStampLength = 23;                      // "YYYY-MM-DD HH:MM:SS.mmm"
constexpr const char* kSessionLogVariable = "QUORVANE_SESSION_LOG";

// Everything the log lock guards. While `open` is true, `file` is a valid stream and `date` and
// `path` describe that same file; switch_day_if_needed changes the three together to keep it so.
struct LogState {
  bool open = false;
  std::string date;
  std::string path;
  std::FILE* file = nullptr;
  SessionLogPathObserver observer = nullptr;
  // Formatting the local time once per second keeps localtime off the hot path.
  std::int64_t cached_second = INT64_MIN;
  char cached_stamp[20] = {};  // "YYYY-MM-DD HH:MM:SS"
};

// Never destroyed, so lines written from static destructors stay safe.
PoisonLock<LogState>& log_lock() {
  static auto* lock = new PoisonLock<LogState>();
  return *lock;
}

// Atomic because session_log_date and the clean-up read the clock without holding the log lock.
std::atomic<SessionLogClock> g_clock{nullptr};

Clock::time_point now() {
  SessionLogClock clock = g_clock.load();
  return clock != nullptr ? clock() : Clock::now();
}

// "YYYY-MM-DD HH:MM:SS" of the local time in `out` (20 bytes with NUL).
void format_local_second(std::int64_t epoch_second, char (&out)[20]) {
  std::time_t t = static_cast<std::time_t>(epoch_second);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
}

// Rounds down, not towards zero, so a time before 1970 still works: -0.5 s gives second -1, and
// milliseconds_of gives 500. The two must round alike or the parts of a stamp would disagree.
std::int64_t floor_seconds(Clock::time_point when) {
  return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

int milliseconds_of(Clock::time_point when) {
  auto in_second = when.time_since_epoch() - std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(in_second).count());
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

// Everything after the time stamp, with room for the stamp at the front.
std::string line_with_stamp_room(std::string_view level, std::string_view target, std::string_view message,
                                 std::string_view detail) {
  // The blanks are placeholders that write_stamp overwrites, so write_log can build the text
  // before taking the lock and add the time once it holds it.
  std::string line(kStampLength, ' ');
  line.reserve(kStampLength + level.size() + target.size() + message.size() + detail.size() + 16);
  line.append(" [").append(level).append("] [").append(target).append("] ");
  append_escaped(line, message);
  if (!detail.empty()) {
    line.append(" | ");
    append_escaped(line, detail);
  }
  line.push_back('\n');
  return line;
}

// Fills exactly kStampLength bytes at `out` and adds no NUL, so the rest of the line stays intact.
// `milliseconds` has to be 0 to 999, as milliseconds_of gives it: 45 becomes 45 / 100 = 0, 45 / 10
// % 10 = 4 and 45 % 10 = 5, written "045".
void write_stamp(char* out, const char (&second)[20], int milliseconds) {
  std::memcpy(out, second, 19);
  out[19] = '.';
  out[20] = static_cast<char>('0' + milliseconds / 100);
  out[21] = static_cast<char>('0' + milliseconds / 10 % 10);
  out[22] = static_cast<char>('0' + milliseconds % 10);
}

// Child processes inherit the variable, so it stays; it is changed only here,
// under the log lock, and the media core is told through the observer instead
// of reading the environment while it may change (setenv racing getenv).
void publish_path(LogState& state, const std::string& path) {
  platform::set_environment_variable(kSessionLogVariable, path.c_str());
  if (state.observer != nullptr) state.observer(path.c_str());
}

// Append mode, close-on-exec ("e"), and no stdio buffer: an unbuffered stream
// hands each line to the kernel in one write, so nothing is left half-written
// in memory and the media core's own appends land between whole lines.
// Session logs are private (0600) from their first line.
std::FILE* open_for_append(const std::string& path) { return platform::open_private_append(path); }

std::string client_log_name(std::string_view date) { return "client-" + std::string(date) + ".log"; }

// Moves to today's file when the date changed; on failure keeps the old file
// and date so the next line tries again.
void switch_day_if_needed(LogState& state, const std::string& today) {
  if (today == state.date) return;
  fs::path folder = fs::path(state.path).parent_path();
  if (folder.empty()) return;
  std::string new_path = (folder / client_log_name(today)).string();
  // The new file is opened before the old one is closed, so a failed open leaves state.file usable
  // and the line still goes to the old day's file.
  std::FILE* file = open_for_append(new_path);
  if (file == nullptr) return;
  std::fclose(state.file);
  state.file = file;
  state.date = today;
  state.path = new_path;
  publish_path(state, new_path);
}

std::string local_date(Clock::time_point when) {
  char second[20];
  format_local_second(floor_seconds(when), second);
  return std::string(second, 10);
}

}  // namespace

std::string format_log_line(Clock::time_point when, std::string_view level, std::string_view target,
                            std::string_view message, std::string_view detail) {
  std::string line = line_with_stamp_room(level, target, message, detail);
  char second[20];
  format_local_second(floor_seconds(when), second);
  write_stamp(line.data(), second, milliseconds_of(when));
  return line;
}

void write_log(std::string_view level, std::string_view target, std::string_view message,
               std::string_view detail) {
  std::string line = line_with_stamp_room(level, target, message, detail);
  auto guard = log_lock().lock("");
  if (!guard) return;  // a holder failed: drop the line
  LogState& state = **guard;
  if (!state.open) return;
  // The time is read under the lock, so lines stand in the file in the order of their stamps as
  // long as the clock does not step back.
  Clock::time_point when = now();
  std::int64_t second = floor_seconds(when);
  if (second != state.cached_second) {
    format_local_second(second, state.cached_stamp);
    state.cached_second = second;
  }
  // Comes before the write and uses the line's own stamp, so a line stamped 00:00:00.005 goes to
  // the new day's file rather than to the end of the old one.
  switch_day_if_needed(state, std::string(state.cached_stamp, 10));
  write_stamp(line.data(), state.cached_stamp, milliseconds_of(when));
  (void)std::fwrite(line.data(), 1, line.size(), state.file);  // a write error is ignored
}

void init_session_log(const fs::path& app_data_dir) {
  {
    // The guard lives only in this inner block, because write_log at the end takes the same lock.
    auto guard = log_lock().lock("");
    if (!guard) return;
    LogState& state = **guard;
    fs::path folder = app_data_dir / "logs";
    // The log may be the first thing written: the data folder is made 0700 here too.
    if (!platform::create_dirs(folder, 0700)) return;
    std::string date = local_date(now());
    std::string path = (folder / client_log_name(date)).string();
    publish_path(state, path);  // set before the open, so it stays set when the open fails
    std::FILE* file = open_for_append(path);
    if (file == nullptr) return;
    if (state.open) {
      std::fclose(file);  // the first successful call's state is kept
    } else {
      state.open = true;
      state.date = date;
      state.path = path;
      state.file = file;
    }
  }
  write_log(log_level::info, log_target::logger, "session started pid=" + std::to_string(platform::current_process_id()));
}

void log_message(std::string_view level, std::string_view target, std::string message) {
  write_log(level, target, message);
}

void log_error_detail(std::string_view target, std::string message, std::string_view detail) {
  write_log(log_level::error, target, message, detail);
}

void log_error_detail_owned(std::string_view target, std::string message, std::string detail) {
  write_log(log_level::error, target, message, detail);
}

std::string session_log_date() { return local_date(now()); }

void log_client_event(const ClientLogRequest& request) {
  // Only absent fields get the defaults; an empty level stays empty and shows as []. Message and
  // detail are passed on as they are because line_with_stamp_room escapes them.
  std::string level = escaped(request.level.value_or(std::string(log_level::info)));
  std::string target = escaped(request.source.value_or(std::string(log_target::frontend)));
  write_log(level, target, request.message, request.detail.value_or(""));
}

void set_session_log_path_observer(SessionLogPathObserver observer) {
  auto guard = log_lock().lock("");
  if (!guard) return;
  (*guard)->observer = observer;
  // Covers an observer set after init_session_log, which would otherwise hear nothing until the
  // path is next published.
  if (observer != nullptr && (*guard)->open) observer((*guard)->path.c_str());
}

void set_session_log_clock(SessionLogClock clock) { g_clock.store(clock); }

void reset_session_log_for_tests() {
  auto guard = log_lock().lock("");
  if (!guard) return;
  LogState& state = **guard;
  if (state.file != nullptr) std::fclose(state.file);
  SessionLogPathObserver observer = state.observer;
  state = LogState{};
  state.observer = observer;
}

// ---- Retention ----

namespace {

// Decodes each sequence and checks the value as well as the byte pattern. C3 A9 has one extra byte
// and gives (3 << 6) | 0x29 = 0xE9, which is at least kMinimum[1] = 0x80, so it passes. C0 80
// gives 0, below that minimum, and is refused as an overlong form.
bool is_valid_utf8(std::string_view s) {
  static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = c;
    if (c >= 0x80) {
      if ((c >> 5) == 0x6) {
        extra = 1, cp = c & 0x1F;
      } else if ((c >> 4) == 0xE) {
        extra = 2, cp = c & 0x0F;
      } else if ((c >> 3) == 0x1E) {
        extra = 3, cp = c & 0x07;
      } else {
        return false;
      }
    }
    // i + extra is the index of the sequence's last byte, so this refuses a name cut off in
    // mid-sequence before the loop reads past the end.
    if (i + extra >= s.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

struct PassTexts {
  std::string_view deleted;   // "deleted old ... <key>=" + name
  std::string_view failed;    // error message
  std::string_view name_key;  // "log_name" / "file_name"
};

constexpr PassTexts kLogTexts{"deleted old client log log_name=", "failed to delete old client log", "log_name"};
constexpr PassTexts kDumpTexts{"deleted old crash dump file_name=", "failed to delete old crash dump", "file_name"};

// The path text is compared first; canonical then catches the same file reached through another
// spelling or a linked folder. If either path cannot be resolved, the entry counts as not kept.
bool is_kept(const fs::path& entry, const std::optional<fs::path>& keep) {
  if (!keep) return false;
  if (entry == *keep) return true;
  std::error_code ec1, ec2;
  fs::path a = fs::canonical(entry, ec1);
  fs::path b = fs::canonical(*keep, ec2);
  return !ec1 && !ec2 && a == b;
}

// Writes to the session log, so the caller must not hold the log lock. A failure is logged and
// leaves `count` as it was, and the pass goes on to the next file.
void delete_old_file(const fs::path& path, const std::string& name, const PassTexts& texts, std::uint64_t& count) {
  std::error_code ec;
  if (fs::remove(path, ec)) {
    write_log(log_level::info, log_target::logger, std::string(texts.deleted) + name);
    ++count;
    return;
  }
  // remove returns false without an error when the file was already gone; ENOENT gives that case a
  // text to log.
  int code = ec ? ec.value() : ENOENT;
  write_log(log_level::error, log_target::logger, texts.failed,
            std::string(texts.name_key) + "=" + name + " error=" + os_error_text(code));
}

template <typename Matches>
Result<std::uint64_t> cleanup_pass(const fs::path& folder, Matches matches,
                                   const std::optional<fs::path>& keep, const PassTexts& texts) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  Clock::time_point current = now();
  // Subtracting the period from a clock value this close to the minimum would overflow, so the
  // limit is tested by adding to the minimum instead.
  if (current.time_since_epoch() < Clock::duration::min() + kRetention) return fail("Invalid log retention cutoff");
  Clock::time_point cutoff = current - kRetention;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping through the folder ends the pass with the count so far, unlike a
    // listing that cannot be opened, which fails the pass.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    std::error_code entry_ec;
    // is_regular_file follows links, so links need their own test: otherwise the age of the target
    // would decide about the link. A name that is not UTF-8 is skipped, as it would end up in the
    // log text.
    if (!is_valid_utf8(name) || !entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    if (!matches(std::string_view(name)) || is_kept(entry.path(), keep)) continue;
    auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    // Strictly older only: with the clock at 31 March 12:00 UTC the cutoff is 1 March 12:00 UTC,
    // and a file written at exactly that time stays.
    if (std::chrono::file_clock::to_sys(written) < cutoff) delete_old_file(entry.path(), name, texts, count);
  }
  return count;
}

}  // namespace

Result<std::uint64_t> cleanup_log_folder(const fs::path& folder, std::string_view prefix,
                                         const std::optional<fs::path>& keep, bool accept_legacy_client_names) {
  auto matches = [&](std::string_view name) {
    if (name.starts_with(prefix) && name.ends_with(".log")) return true;
    return accept_legacy_client_names && name.size() >= 7 && name.starts_with("client_") && name.ends_with(".log");
  };
  return cleanup_pass(folder, matches, keep, kLogTexts);
}

Result<std::uint64_t> cleanup_crash_dumps(const fs::path& crashes_folder) {
  auto matches = [](std::string_view name) {
    return name.size() >= 8 && name.starts_with("quorvane") && name.ends_with(".dmp");
  };
  return cleanup_pass(crashes_folder, matches, std::nullopt, kDumpTexts);
}

Result<std::uint64_t> cleanup_old_client_logs(const fs::path& app_data_dir) {
  std::optional<fs::path> current;
  // Copies the path and lets the guard go at the end of this statement, before the passes log
  // their deletions. If the day switches meanwhile, the new file is not `current`, but its fresh
  // write time keeps it.
  if (auto guard = log_lock().lock(""); guard && (*guard)->open) current = (*guard)->path;
  std::uint64_t total = 0;
  // The first pass that fails ends the clean-up with its error: later folders are not visited, and
  // files already deleted stay deleted without being counted in the answer.
  QV_TRY_ASSIGN(std::uint64_t client, cleanup_log_folder(app_data_dir / "logs", "client-", current, true));
  QV_TRY_ASSIGN(std::uint64_t local_ai, cleanup_log_folder(app_data_dir / "local-ai", "local-ai-", std::nullopt, false));
  QV_TRY_ASSIGN(std::uint64_t crash, cleanup_log_folder(app_data_dir / "crashes", "crash-", std::nullopt, false));
  QV_TRY_ASSIGN(std::uint64_t dumps, cleanup_crash_dumps(app_data_dir / "crashes"));
  total = client + local_ai + crash + dumps;
  return total;
}

}  // namespace qv
