/*
 * Works out where the application keeps its data and guards what goes in and out of there. Folder
 * functions build on app_data_dir, which takes its last component from the environment or a
 * default; ids pass a check or a clean-up before they become path components. JSON is read as
 * bounded UTF-8 text, tested for depth and then parsed, with failures reported by line and column.
 * Assets are admitted only through a scope, and damaged files are kept under ".corrupt" names.
 * Loading the module also installs the default sources that records use.
 */
#include "task_store/app_data.h"

#include "quorvane/platform/user_dirs.h"
#include "quorvane/records.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quorvane/os_error.h"
#include "quorvane/record_json.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/user_dirs.h"

namespace fs = std::filesystem;

namespace qv::app {
namespace {

constexpr std::size_t kMaxClipIdBytes = 160;
constexpr std::size_t kMaxJsonDepth = 128;

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Line and column (both from 1, columns in bytes) of byte offset `offset`.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::string at_position(std::string message, std::string_view text, std::size_t offset) {
  const auto [line, column] = line_column(text, offset);
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset of the first bracket that opens level kMaxJsonDepth + 1, if any.
std::optional<std::size_t> depth_overflow(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside strings are never counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 128 nested brackets pass; the 129th is reported by its offset.
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned counter would wrap; the
      // parser reports it later.
      --depth;
    }
  }
  return std::nullopt;
}

// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error while parsing value - invalid literal; ..." -> the part after the
// library's own position.
std::string strip_library_prefix(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  // Other kinds of library error carry no such position and lose only the bracketed id.
  if (what.rfind("parse error", 0) == 0) {
    const auto colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

}  // namespace

// ---- folders ---------------------------------------------------------------

std::string sanitize_app_dir_name(std::string_view text) {
  // Characters outside the permitted set are dropped, not replaced, so " my/app " becomes "myapp".
  // Slashes cannot survive, which keeps the result a single path component.
  std::string kept;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_ascii_alnum(u) || c == ' ' || c == '-' || c == '.' || c == '_') kept += c;
  }
  const auto first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  // A name made only of dots, such as "..", would point at the current or parent folder, so it
  // counts as empty.
  if (kept.find_first_not_of('.') == std::string::npos) return {};
  return kept;
}

// The environment is read on each call. A value that is not UTF-8, or of which nothing usable
// remains, falls back to the default name instead of failing.
std::string app_dir_name() {
  const char* value = std::getenv("QUORVANE_APP_DATA_DIR_NAME");
  if (value != nullptr && is_valid_utf8(value)) {
    std::string name = sanitize_app_dir_name(value);
    if (!name.empty()) return name;
  }
  return std::string(kDefaultAppDirName);
}

// Only computes the path; nothing is created here.
Result<fs::path> app_data_dir() {
  auto home = platform::data_home_dir();
  if (!home) return fail(std::string(kAppDataDirError));
  return *home / app_dir_name();
}

Result<fs::path> state_file_path() {
  QV_TRY_ASSIGN(const fs::path dir, app_data_dir());
  return dir / "state.json";
}

std::optional<std::string> app_data_dir_text() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return utf8_lossy(dir->string());
}

// Tests without altering: the text must already be one component of at most 255 bytes. Barring '/'
// also rules out absolute paths, which would replace the base folder when joined with the /
// operator.
bool is_safe_path_component(std::string_view text) {
  return !text.empty() && text.size() <= 255 && text != "." && text != ".." &&
         text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

Result<fs::path> task_work_dir(std::string_view local_id) {
  if (!is_safe_path_component(local_id)) return fail(std::string(kInvalidTaskId));
  QV_TRY_ASSIGN(const fs::path dir, app_data_dir());
  return dir / "tasks" / fs::path(local_id);
}

// Unlike a localId, a clip id is rewritten to fit, so only excessive length is refused here.
Result<std::string> clip_folder_name(std::string_view clip_id) {
  std::string name = sanitize_path_component(clip_id);
  // Longer than a file name may be: refused here, not by the OS on first use.
  if (name.size() > kMaxFileNameBytes) return fail(std::string(kInvalidClipId));
  return name;
}

Result<fs::path> clip_work_dir(std::string_view local_id, std::string_view clip_id) {
  QV_TRY_ASSIGN(const fs::path task_dir, task_work_dir(local_id));
  QV_TRY_ASSIGN(const std::string name, clip_folder_name(clip_id));
  return task_dir / "clips" / name;
}

// Below the data folder, creation starts from that root with the relative part: with root /h/q,
// /h/q/tasks/7 yields tasks/7. A folder such as /h/x yields ../x and takes the plain route, as
// does any folder when the root is unknown.
Result<void> create_app_folder(const fs::path& folder) {
  if (auto root = app_data_dir()) {
    const fs::path relative = folder.lexically_normal().lexically_relative(root->lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") {
      return platform::create_dirs_below(*root, relative, kAppFolderMode);
    }
  }
  return platform::create_dirs(folder, kAppFolderMode);
}

Result<fs::path> task_temp_dir(std::string_view local_id) {
  if (!is_safe_path_component(local_id)) return fail(std::string(kInvalidTaskId));
  QV_TRY_ASSIGN(const fs::path base, platform::private_temp_dir());
  return base / "tasks" / fs::path(local_id);
}

// ---- texts -----------------------------------------------------------------

std::string unix_time_seconds_string() { return unix_time_seconds_string(std::chrono::system_clock::now()); }

std::string unix_time_seconds_string(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives "0", never a negative number.
  return std::to_string(seconds < 0 ? 0 : seconds);
}

std::string sanitize_path_component(std::string_view text) {
  std::string out;
  bool in_replaced_run = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_ascii_alnum(u) || c == '-' || c == '.' || c == '_') {
      out += c;
      in_replaced_run = false;
    } else if (!in_replaced_run) {
      out += '-';
      in_replaced_run = true;
    }
  }
  const auto first = out.find_first_not_of("-.");
  if (first == std::string::npos) return "clip";
  return out.substr(first, out.find_last_not_of("-.") - first + 1);
}

// An absent or blank id is a success holding none, distinct from the error for a bad one. Length
// is measured after trimming, so surrounding white space does not count towards the limit.
Result<std::optional<std::string>> validate_clip_id(std::optional<std::string_view> clip_id) {
  if (!clip_id) return std::optional<std::string>();
  const std::string_view trimmed = trim_white_space(*clip_id);
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > kMaxClipIdBytes || !is_valid_utf8(trimmed)) return fail(std::string(kInvalidClipId));
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto u = static_cast<unsigned char>(trimmed[i]);
    // In UTF-8 the control characters U+0080 to U+009F are the byte C2 followed by 80 to 9F.
    // Validity was checked above, so testing the upper bound of the second byte is enough.
    const bool c1 = u == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    if (u < 0x20 || u == 0x7F || c1) return fail(std::string(kInvalidClipId));
  }
  return std::optional<std::string>(std::string(trimmed));
}

std::string io_error_text(int os_error_code) { return os_error_text(os_error_code); }

std::string io_error_text(const std::error_code& error) {
  // Only in these two categories is the value an operating system error number; elsewhere the same
  // number means something else, so the category's own message is used.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string json_error_text(const nlohmann::json::exception& error) { return strip_library_prefix(error.what()); }

// ---- file primitives ---------------------------------------------------------

bool file_has_content(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

Result<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
  QV_TRY_ASSIGN(std::string text, platform::read_file(path, max_bytes));
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

Result<nlohmann::json> parse_json_value(std::string_view text) {
  // Checked before parsing, so text nested too deeply is refused without building any value.
  if (const auto overflow = depth_overflow(text)) return fail(at_position("recursion limit exceeded", text, *overflow));
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    // The library counts bytes from 1 while at_position wants an offset from 0: for "[1,]" the bad
    // bracket is byte 4, offset 3, and is reported as column 4. A byte of 0 must not wrap.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    return fail(at_position(json_error_text(error), text, offset));
  } catch (const nlohmann::json::exception& error) {
    // A number beyond the double range: the record reader names it with its
    // position ("number out of range at line L column C").
    auto strict = json::parse_text(text);
    if (!strict) return fail(std::move(strict).error());
    return fail(json_error_text(error));
  }
}

Result<nlohmann::json> read_json_value(const fs::path& path) {
  QV_TRY_ASSIGN(const std::string text, read_text_file(path));
  return parse_json_value(text);
}

// ---- asset scope -------------------------------------------------------------

Result<void> MemoryAssetScope::allow_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  // Paths are compared as given, without normalising, so "/a/./b" and "/a/b" are two entries.
  // Admitting the same path twice stores it once.
  if (std::find(admitted_.begin(), admitted_.end(), path) == admitted_.end()) admitted_.push_back(path);
  return {};
}

bool MemoryAssetScope::is_allowed(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return std::find(admitted_.begin(), admitted_.end(), path) != admitted_.end();
}

std::vector<fs::path> MemoryAssetScope::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

Result<void> allow_asset_path(AssetScope* scope, const fs::path& path) {
  if (scope == nullptr) return fail(std::string(kNoAssetScope));
  return scope->allow_file(path);
}

Result<void> allow_app_data_asset(AssetScope* scope, const fs::path& path) {
  if (scope == nullptr) return fail(std::string(kNoAssetScope));
  QV_TRY_ASSIGN(const fs::path root, app_data_dir());
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  // The second lookup is skipped after a failed first one, because a successful call would clear
  // the error. Both paths must exist for canonical to succeed.
  const fs::path canonical = error ? fs::path() : fs::canonical(path, error);
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  // A link anywhere below the data folder would make the canonical form differ.
  if (error || relative.empty() || *relative.begin() == ".." || canonical != canonical_root / relative) {
    return fail("Refusing asset outside the application data folder: " + path.string());
  }
  // The root may itself be reached through a link, since its canonical form is the base of the
  // comparison. The scope receives the resolved path, not the caller's spelling.
  return scope->allow_file(canonical);
}

namespace {

// Looks at the link itself, so a dangling link still occupies the name. A status that cannot be
// read also counts as occupied.
bool exists_no_follow(const std::filesystem::path& p) {
  std::error_code error;
  return std::filesystem::symlink_status(p, error).type() != std::filesystem::file_type::not_found;
}

// "<path>.corrupt", made free by moving an earlier copy on to the first free
// "<path>.corrupt.<n>".
Result<std::filesystem::path> free_corrupt_name(const std::filesystem::path& path) {
  constexpr int kMaxCopies = 1000;
  std::filesystem::path corrupt = path;
  corrupt += ".corrupt";
  // The loop ends only once the plain name is free. If ".corrupt.1" is taken, the move leaves both
  // files alone and the next round tries ".corrupt.2"; after 1000 numbers it gives up.
  for (int n = 1; exists_no_follow(corrupt); ++n) {
    if (n > kMaxCopies) return fail(std::string("no free name to keep ").append(corrupt.string()));
    std::filesystem::path older = corrupt;
    older += '.';
    older += std::to_string(n);
    QV_TRY(platform::rename_no_replace(corrupt, older));
  }
  return corrupt;
}

}  // namespace

Result<void> move_aside_as_corrupt(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(const std::filesystem::path corrupt, free_corrupt_name(path));
  // The name was free a moment ago, but another process may have taken it since; the move then
  // refuses to overwrite, and that is reported as an error.
  QV_TRY_ASSIGN(const bool moved, platform::rename_no_replace(path, corrupt));
  if (!moved) return fail(std::string(corrupt.string()).append(" appeared while moving the file aside"));
  return {};
}

// The damaged file stays where it is; only the given bytes are written beside it.
Result<void> copy_aside_as_corrupt(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path corrupt = path;
  corrupt += ".corrupt";
  // A start that finds the same damaged file again adds no second copy.
  if (auto kept = platform::read_file(corrupt, bytes.size() + 1); kept && *kept == bytes) return {};
  QV_TRY_ASSIGN(corrupt, free_corrupt_name(path));
  return write_file_atomically(corrupt, bytes, {.file_mode = 0600, .dir_mode = kAppFolderMode});
}

namespace {
// Every program and test that links the application's data-folder module gets
// the sources as it loads; start-up still installs them explicitly first.
[[maybe_unused]] const bool kRecordDefaultSources = (install_record_default_sources(), true);
}  // namespace

void install_record_default_sources() {
  set_app_data_dir_source(&app_data_dir_text);
  set_install_id_source(&platform::uuid_v4);
  // A failed lookup becomes none here, so its error text does not reach the records.
  set_videos_dir_source([]() -> std::optional<std::string> {
    auto dir = platform::videos_dir();
    return dir ? std::optional(dir->string()) : std::nullopt;
  });
}

}  // namespace qv::app
