/*
 * Works out where the application's data lives and what the folders in it are called. Each path
 * function starts from app_data_dir, or from the private temporary folder, and adds fixed names
 * and checked ids, so a changed environment shows at the next call. A task id is taken unchanged
 * or refused, while a clip id is rewritten into a folder name. create_app_folder is the step that
 * makes such a path real. The record defaults reach these functions through sources installed
 * while the program loads.
 */
#include "task_store/app_folders.h"

#include <cstdlib>

#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/records.h"
#include "task_store/record_text.h"

namespace fs = std::filesystem;

namespace qv::app {
namespace {

// Counted in bytes after trimming. It lies below kMaxFileNameBytes, and sanitising adds no length
// beyond the four bytes of "clip", so an id that passed validate_clip_id cannot fail in
// clip_folder_name for its length.
constexpr std::size_t kMaxClipIdBytes = 160;
// Written as plain ranges so that the C locale has no say. Bytes from 0x80 up give false, so no
// part of a multi-byte UTF-8 character is kept.
bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string sanitize_app_dir_name(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_ascii_alnum(u) || c == ' ' || c == '-' || c == '.' || c == '_') kept += c;
  }
  // The loop has already dropped tabs and line breaks, so spaces are the one kind of white space
  // left to strip. "../My App " becomes "..My App": the slash goes, and dots beside other
  // characters stay.
  const auto first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  if (kept.find_first_not_of('.') == std::string::npos) return {};
  return kept;
}

std::string app_dir_name() {
  const char* value = std::getenv("QUORVANE_APP_DATA_DIR_NAME");
  // The null test must come first, because a string_view cannot be made from a null pointer. A
  // value that is not UTF-8 is rejected whole instead of being filtered down to its ASCII part.
  if (value != nullptr && is_valid_utf8(value)) {
    std::string name = sanitize_app_dir_name(value);
    if (!name.empty()) return name;
  }
  return std::string(kDefaultAppDirName);
}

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

bool is_safe_path_component(std::string_view text) {
  // Just the exact names "." and ".." are refused for their dots, so ".cache" or "..a" passes. The
  // length is in bytes, not characters.
  return !text.empty() && text.size() <= 255 && text != "." && text != ".." &&
         text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

Result<fs::path> task_work_dir(std::string_view local_id) {
  if (!is_safe_path_component(local_id)) return fail(std::string(kInvalidTaskId));
  QV_TRY_ASSIGN(const fs::path dir, app_data_dir());
  return dir / "tasks" / fs::path(local_id);
}

Result<std::string> clip_folder_name(std::string_view clip_id) {
  std::string name = sanitize_path_component(clip_id);
  // Longer than a file name may be: refused here, not by the OS on first use.
  if (name.size() > kMaxFileNameBytes) return fail(std::string(kInvalidClipId));
  return name;
}

Result<fs::path> clip_work_dir(std::string_view local_id, std::string_view clip_id) {
  // The task id is checked before the clip id, so when both are bad the caller gets
  // kInvalidTaskId.
  QV_TRY_ASSIGN(const fs::path task_dir, task_work_dir(local_id));
  QV_TRY_ASSIGN(const std::string name, clip_folder_name(clip_id));
  return task_dir / "clips" / name;
}

Result<void> create_app_folder(const fs::path& folder) {
  if (auto root = app_data_dir()) {
    // Both sides are normalised before the comparison so that ".." steps cannot hide where a path
    // leads: with root /d/Q, the folder /d/Q/tasks/../../x becomes /d/x, its relative form is
    // "../x", and it counts as outside. This compares text and resolves no links. The root itself
    // gives "." and takes the inner branch.
    const fs::path relative = folder.lexically_normal().lexically_relative(root->lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") {
      return platform::create_dirs_below(*root, relative, kAppFolderMode);
    }
  }
  return platform::create_dirs(folder, kAppFolderMode);
}

Result<fs::path> task_temp_dir(std::string_view local_id) {
  // Checked before private_temp_dir, which creates its folder, so a bad id leaves nothing behind
  // on disk.
  if (!is_safe_path_component(local_id)) return fail(std::string(kInvalidTaskId));
  QV_TRY_ASSIGN(const fs::path base, platform::private_temp_dir());
  return base / "tasks" / fs::path(local_id);
}

// Several ids can share one result: "a/b" and "a / b" both give "a-b", so the id cannot be
// recovered from the folder name. A "-" in the input is kept and ends the run, so "a -b" gives
// "a--b".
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
  // Stripping dots along with dashes is what rules out "." and "..": "../x" is first turned into
  // "..-x" and then cut to "x".
  const auto first = out.find_first_not_of("-.");
  if (first == std::string::npos) return "clip";
  return out.substr(first, out.find_last_not_of("-.") - first + 1);
}

Result<std::optional<std::string>> validate_clip_id(std::optional<std::string_view> clip_id) {
  // Success with an empty inner optional means that no id was given, which callers must tell apart
  // from the error for a bad id.
  if (!clip_id) return std::optional<std::string>();
  const std::string_view trimmed = trim_white_space(*clip_id);
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > kMaxClipIdBytes || !is_valid_utf8(trimmed)) return fail(std::string(kInvalidClipId));
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto u = static_cast<unsigned char>(trimmed[i]);
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F. The text is known to be valid
    // UTF-8 here, so the second byte needs an upper bound and no lower one: 0xC2 0x85 is refused,
    // 0xC2 0xA0 passes.
    const bool c1 = u == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    if (u < 0x20 || u == 0x7F || c1) return fail(std::string(kInvalidClipId));
  }
  return std::optional<std::string>(std::string(trimmed));
}

namespace {
// Every program and test that links the application's data-folder module gets
// the sources as it loads; start-up still installs them explicitly first.
[[maybe_unused]] const bool kRecordDefaultSources = (install_record_default_sources(), true);
}  // namespace

// Runs during static initialisation as well as from start-up, so it just hands over functions and
// resolves no folder itself.
void install_record_default_sources() {
  set_app_data_dir_source(&app_data_dir_text);
  set_install_id_source(&platform::uuid_v4);
  set_videos_dir_source([]() -> std::optional<std::string> {
    auto dir = platform::videos_dir();
    return dir ? std::optional(dir->string()) : std::nullopt;
  });
}

}  // namespace qv::app
