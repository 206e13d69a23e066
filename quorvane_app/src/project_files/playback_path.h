// Finding a task's source video for playback: the stored path, or the file a
// GBK-misread name stands for; keeping the task record pointing at the file
// really found; admitting it to the web view's asset scope and registering it
// with the loopback playback server. The server itself and the asset scope's
// rules live with their owners.
//
// Thread rules: any thread. File checks and the folder listing run without a
// lock; the store's data lock is held only for the in-memory correction.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project_files/services.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace qv::project_files {

inline constexpr std::string_view kSourceVideoNotFound = "Source video file not found";

struct SourcePlayback {
  std::filesystem::path path;
  std::string url;
};

// Trims localId, looks the task up ("Task not found") and answers the URL.
[[nodiscard]] Result<std::string> resolve_playback_video_path(app::AssetScope* scope, app::TaskStore& store,
                                                              PlaybackRegistry& playback,
                                                              std::string_view local_id);

// Finds the video, corrects sourceVideoPath (and updatedAt) when it differs
// from the stored text as a path, admits and registers the file.
[[nodiscard]] Result<SourcePlayback> prepare_source_playback(app::AssetScope* scope, app::TaskStore& store,
                                                             PlaybackRegistry& playback, const ClipTask& task,
                                                             std::string_view local_id);

// The stored path when it has content; else the one file of its folder that
// the GBK repair of the name points to; nothing when there is none or more
// than one. Never fails.
[[nodiscard]] std::optional<std::filesystem::path> find_existing_video_file(std::string_view path_text);

// What an entry of the listed folder must be to stand for the damaged name.
struct NameMatch {
  std::filesystem::path folder;
  std::string extension;       // compared byte for byte
  std::string prefix;          // the stem must begin with it
  std::size_t stem_length = 0;  // in code points
};

// The next entry of `listing` that matches, or nothing when it is used up.
// Entries that cannot be read are skipped.
[[nodiscard]] std::optional<std::filesystem::path> next_name_match(std::filesystem::directory_iterator& listing,
                                                                   const NameMatch& match);

// True when two path texts name the same path component by component ("/" and
// "\" both separate; empty and "." components do not count).
[[nodiscard]] bool same_path_text(std::string_view a, std::string_view b);

}  // namespace qv::project_files
