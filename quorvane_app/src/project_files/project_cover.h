// The project library's figures for each task: the cover (three frames chosen
// from the best, well-spread highlights, or one poster frame), kept in the
// cover index "project-cover.json" of the task's thumbnail folder, and the
// library statistics (clip count, source duration, source size). Frames are
// task thumbnails (task_thumbnails); the manifest merge is artifacts'.
//
// Thread rules: any thread. Index reads take no lock; the index is replaced
// atomically; new frames are made under the thumbnail worker lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "project_files/project_json.h"
#include "project_files/services.h"
#include "project_files/thumbnail_records.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace qv::project_files {

inline constexpr std::string_view kCoverIndexFile = "project-cover.json";

struct CoverServices {
  app::AssetScope* asset_scope = nullptr;  // null: the application has none
  ThumbnailExtractor& extractor;
};

// The command body: checks, one blocking build, admission of every frame.
[[nodiscard]] Result<std::vector<ThumbnailResult>> ensure_project_cover_thumbnails(app::TaskStore& store,
                                                                                   const CoverServices& services,
                                                                                   std::string_view local_id);

// Answers the stored cover when its index is whole, else makes the frames and
// stores the index when every frame was made.
[[nodiscard]] Result<std::vector<ThumbnailResult>> build_project_cover(
    const std::filesystem::path& source, const std::filesystem::path& task_dir,
    const std::optional<std::filesystem::path>& manifest_path, const std::filesystem::path& highlight_script_path,
    const std::filesystem::path& editing_script_path, ThumbnailExtractor& extractor);

// Removes the old index and builds the cover; failures end in a log line.
void prewarm_project_cover(const std::filesystem::path& source, const std::filesystem::path& task_dir,
                           const std::filesystem::path& manifest_path,
                           const std::filesystem::path& highlight_script_path,
                           const std::filesystem::path& editing_script_path, ThumbnailExtractor& extractor);

// Three frame times in seconds (best scores first, spaced, then fills).
[[nodiscard]] std::vector<double> choose_cover_times(const Json& manifest, const std::optional<Json>& highlight_script,
                                                     const std::optional<Json>& editing_script);

[[nodiscard]] double highlight_cover_time(const Json& highlight);

struct ProjectLibraryStatsItem {
  std::string localId;
  std::optional<std::uint64_t> clipCount;
  std::optional<double> sourceDurationSec;
  std::optional<std::uint64_t> sourceSizeBytes;
};
const json::RecordSpec& record_spec(std::type_identity<ProjectLibraryStatsItem>);

// One item per task, newest first (the body of get_project_library_stats,
// which the command runs as a blocking job).
[[nodiscard]] std::vector<ProjectLibraryStatsItem> get_project_library_stats(app::TaskStore& store);

// The first positive "duration_sec" of a "*.transcode.json" checkpoint in `folder`.
[[nodiscard]] std::optional<double> transcode_state_duration(const std::filesystem::path& folder);

}  // namespace qv::project_files
