// The application data folder, the task and clip folders, and the small file
// helpers that every project-file reader and writer goes through.
//
// Owns: folder names below the application data folder ("tasks", "clips"),
// the application folder name (QUORVANE_APP_DATA_DIR_NAME), the temporary task
// folder, the time text of createdAt/updatedAt, the error texts of I/O and
// JSON failures, and the asset-scope admission interface.
// Does not belong here: where XDG folders are (platform/user_dirs.h), how a
// file is replaced atomically (platform/files.h), any record format.
//
// Thread rules: no state of its own except inside a MemoryAssetScope (which
// locks itself); every function may be called from any thread. Folders are
// resolved again at every call; nothing is cached and nothing is created
// unless a function says so.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"
#include "quorvane/text.h"

namespace qv::app {

inline constexpr std::string_view kAppDataDirError = "failed to resolve application data directory";
inline constexpr std::string_view kInvalidClipId = "Invalid clip ID";
inline constexpr std::string_view kInvalidTaskId = "Invalid task ID";
inline constexpr std::string_view kNoAssetScope = "Cannot access asset scope";
inline constexpr std::string_view kDefaultAppDirName = "Quorvane";

// ---- folders ---------------------------------------------------------------

// Keeps ASCII letters, digits, space, "-", "." and "_", drops everything else,
// then strips white space at both ends. A result made only of dots ("." or
// "..") would name the parent or the folder itself, so it becomes empty too.
[[nodiscard]] std::string sanitize_app_dir_name(std::string_view text);

// The application folder name: sanitised QUORVANE_APP_DATA_DIR_NAME, or
// "Quorvane" when that is unset, not UTF-8 or sanitises to nothing.
[[nodiscard]] std::string app_dir_name();

// <XDG data home>/<app_dir_name()>. Not created. Fails with kAppDataDirError.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// <app data>/state.json.
[[nodiscard]] Result<std::filesystem::path> state_file_path();

// app_data_dir as record text (invalid UTF-8 as U+FFFD), none when it cannot
// be resolved. Fits the records' AppDataDirSource, so start-up can hand it to
// set_app_data_dir_source for the default clip storage location.
[[nodiscard]] std::optional<std::string> app_data_dir_text();

// Installs what the shared records' defaults need of the system: a random
// install id, the videos folder and app_data_dir_text. Start-up (and every
// tool or test that makes default records) calls it once.
void install_record_default_sources();

// True when `text` is usable as one folder name: 1..255 bytes, not "." or
// "..", no "/" and no NUL. A localId is used unchanged as a folder name only
// when it passes this test.
[[nodiscard]] bool is_safe_path_component(std::string_view text);

// <app data>/tasks/<localId>. Not created. Fails with kAppDataDirError, or
// kInvalidTaskId when the localId is not one safe path component.
[[nodiscard]] Result<std::filesystem::path> task_work_dir(std::string_view local_id);

// <task folder>/clips/<sanitize_path_component(clipId)>. Not created. Fails as
// task_work_dir does.
[[nodiscard]] Result<std::filesystem::path> clip_work_dir(std::string_view local_id,
                                                          std::string_view clip_id);

// <private temp>/tasks/<localId>, below the per-user private temporary folder
// (platform::private_temp_dir, which this call creates and checks); the task
// folder itself is not created. Fails with kInvalidTaskId or the private
// folder's error text.
[[nodiscard]] Result<std::filesystem::path> task_temp_dir(std::string_view local_id);

// ---- texts -----------------------------------------------------------------

// Whole seconds since 1970-01-01 UTC in decimal; a clock before 1970 gives "0".
[[nodiscard]] std::string unix_time_seconds_string();
[[nodiscard]] std::string unix_time_seconds_string(std::chrono::system_clock::time_point now);

// Unicode white space trimming and UTF-8 checks are the shared ones of
// quorvane/text.h; these names are kept for the callers of this header.
using ::qv::is_valid_utf8;
inline std::string_view trim_white_space(std::string_view text) { return trim_unicode_white_space(text); }

// One folder name from a localId or clip id: ASCII letters, digits, "-", "."
// and "_" kept, every run of other characters becomes one "-", "-" and "."
// stripped from both ends; "clip" when nothing is left. Never "." or "..".
[[nodiscard]] std::string sanitize_path_component(std::string_view text);

inline constexpr std::size_t kMaxFileNameBytes = 255;
// Mode of every folder the application creates in its data folder.
inline constexpr unsigned kAppFolderMode = 0700;

// The clip folder's name (sanitize_path_component of the clip id); a name
// longer than a file name may be fails with kInvalidClipId.
[[nodiscard]] Result<std::string> clip_folder_name(std::string_view clip_id);

// Creates `folder` (0700). Below the application data folder no symbolic link
// is followed: one planted in place of a task folder, its thumbnails or clip
// folders makes this fail instead of writing outside. Other folders are made
// with platform::create_dirs.
[[nodiscard]] Result<void> create_app_folder(const std::filesystem::path& folder);

// Absent or blank gives absent; otherwise the trimmed id, refused with
// kInvalidClipId when longer than 160 bytes, holding a control character
// (U+0000..U+001F, U+007F..U+009F) or not UTF-8.
[[nodiscard]] Result<std::optional<std::string>> validate_clip_id(std::optional<std::string_view> clip_id);

// Text of an I/O failure: "<OS message> (os error N)" for OS errors, the
// error's own message otherwise.
[[nodiscard]] std::string io_error_text(int os_error_code);
[[nodiscard]] std::string io_error_text(const std::error_code& error);

// Text of a JSON failure. For nlohmann exceptions the library prefix is
// removed; parse errors end with " at line L column C".
[[nodiscard]] std::string json_error_text(const nlohmann::json::exception& error);

// ---- file primitives ---------------------------------------------------------

// True when `path` names an existing regular file (links followed) longer than
// zero bytes; every failure gives false.
[[nodiscard]] bool file_has_content(const std::filesystem::path& path);

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Largest project document or state file read: far above what the system
// writes (a 1,000-task state file is under 2 MB), so a file grown beyond it is
// damaged, not data.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// Reads a whole regular file as text (platform::read_file: a FIFO or device in
// its place fails without blocking). Fails with io_error_text,
// platform::kNotRegularFile, the too-large text, or kNotUtf8 for bytes that
// are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes = kMaxDocumentBytes);

// Parses exactly one JSON value (nesting at most 128 levels); only JSON white
// space may follow. Fails with json_error_text-style text.
[[nodiscard]] Result<nlohmann::json> parse_json_value(std::string_view text);

// read_text_file + parse_json_value.
[[nodiscard]] Result<nlohmann::json> read_json_value(const std::filesystem::path& path);

// Moves a damaged file to "<name>.corrupt" so its next rewrite loses
// nothing. An earlier "<name>.corrupt" is never replaced: it moves on to the
// first free "<name>.corrupt.<n>" first. Fails with os_error_text or when no
// name is free.
[[nodiscard]] Result<void> move_aside_as_corrupt(const std::filesystem::path& path);

// Keeps a copy of a damaged file's `bytes` at "<name>.corrupt" (mode 0600)
// and leaves the file itself in place. An earlier copy with the same bytes
// stays as it is; one with other bytes moves on as move_aside_as_corrupt
// does. Fails with os_error_text or when no name is free.
[[nodiscard]] Result<void> copy_aside_as_corrupt(const std::filesystem::path& path, std::string_view bytes);

// The system's atomic write; see platform/files.h for its guarantee. Its
// failures already carry io_error_text.
using ::qv::platform::AtomicWriteOptions;
using ::qv::platform::write_file_atomically;

// ---- asset scope -------------------------------------------------------------

// The web view's file-access scope for the asset protocol. The program uses
// the desktop host's; tests use MemoryAssetScope.
class AssetScope {
 public:
  virtual ~AssetScope() = default;
  // Admits exactly one file (not its folder, no wildcard) for the rest of the
  // process. Fails with the scope's own error text. Called from any thread.
  [[nodiscard]] virtual Result<void> allow_file(const std::filesystem::path& path) = 0;
};

// Records what was admitted; thread-safe.
class MemoryAssetScope final : public AssetScope {
 public:
  [[nodiscard]] Result<void> allow_file(const std::filesystem::path& path) override;
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;
  [[nodiscard]] std::vector<std::filesystem::path> admitted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> admitted_;
};

// Admits `path` to `scope`; a null scope (the application has none) fails
// with kNoAssetScope. The scope's own error text is passed on unchanged.
[[nodiscard]] Result<void> allow_asset_path(AssetScope* scope, const std::filesystem::path& path);

// Admits a file the application made inside its data folder, by its
// canonical path, only when that is the data folder's canonical form joined
// with the file's own path below it: a symbolic link planted on the way (a
// task folder, its thumbnails) is refused with "Refusing asset outside the
// application data folder: <path>". A null scope fails with kNoAssetScope.
[[nodiscard]] Result<void> allow_app_data_asset(AssetScope* scope, const std::filesystem::path& path);

}  // namespace qv::app
