// The application data folder and the task and clip folders below it: their
// names (the application folder from QUORVANE_APP_DATA_DIR_NAME, "tasks",
// "clips", state.json), the checks of the ids that name them, how they are
// created, and the sources the shared records' defaults read.
//
// Does not belong here: where XDG folders are (platform/user_dirs.h), reading
// and writing the files inside (document_files.h).
//
// Thread rules: no state; every function may be called from any thread.
// Folders are resolved again at every call; nothing is cached and nothing is
// created unless a function says so.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::string_view kAppDataDirError = "failed to resolve application data directory";
inline constexpr std::string_view kInvalidClipId = "Invalid clip ID";
inline constexpr std::string_view kInvalidTaskId = "Invalid task ID";
inline constexpr std::string_view kDefaultAppDirName = "Quorvane";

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

}  // namespace qv::app
