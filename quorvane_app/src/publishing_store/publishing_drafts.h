// Draft publishing tasks for local video files, each with a JPEG preview
// still in the publishing-thumbnails folder beside publishing-state.json.
//
// Does not belong here: finding FFmpeg (the caller passes its path), the
// platform check of the command ("youtube" only; the handler does it), what
// happens to a draft later (publishing_commands.h, the YouTube flows).
//
// Thread rules: any thread; the body runs on the blocking pool and holds the
// store's data lock only to read the default channel and to append.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "publishing_store/publishing_store.h"

namespace qv::app::publishing_store {

inline constexpr std::string_view kOnlyYoutube = "Only YouTube publishing is available right now.";
inline constexpr std::string_view kUntitledVideo = "Untitled video";
inline constexpr std::string_view kFfmpegNotFound = "ffmpeg was not found.";
inline constexpr std::string_view kThumbnailFailed = "Failed to generate publishing thumbnail.";

struct DraftOptions {
  std::string platform = "youtube";
  // The FFmpeg program; none: no thumbnails ("ffmpeg was not found.").
  std::optional<std::filesystem::path> ffmpeg;
  // An FFmpeg run still going after this long is killed and counts as failed.
  std::chrono::milliseconds thumbnail_time_limit{60'000};
};

// The title of a draft: the path's last component ("/" and "\" both
// separate) without its last extension (a leading dot alone is no
// extension), kept with its blanks; kUntitledVideo when there is no last
// component or the stem is not UTF-8 or blank.
[[nodiscard]] std::string draft_title(std::string_view path);

// Makes "<folder>/<localPublishId>.jpg", the frame at 00:00:01 at most 640
// pixels wide, with FFmpeg started by argv. Answers the file's path as text
// (invalid UTF-8 as U+FFFD). Errors: kSourceVideoNotFound (not a regular
// file), kFfmpegNotFound, the folder's error text (no symbolic link below
// the store's folder is followed), the start error, kThumbnailFailed (a
// failure status, a run past the limit, or no regular file written).
[[nodiscard]] Result<std::string> generate_publishing_thumbnail(std::string_view source_video_path,
                                                              const std::filesystem::path& thumbnail_dir,
                                                              std::string_view local_publish_id,
                                                              const DraftOptions& options);

// One draft per path, in order, appended to the store, then persisted (also
// for no paths); answers the drafts. A thumbnail that cannot be made leaves
// thumbnailPath none. Errors: kPoisonedLock (nothing saved), the persist
// error (the drafts stay in memory).
[[nodiscard]] Result<std::vector<PublishingTask>> add_publishing_tasks(PublishingStore& store,
                                                                     std::span<const std::string> paths,
                                                                     const DraftOptions& options);

}  // namespace qv::app::publishing_store
