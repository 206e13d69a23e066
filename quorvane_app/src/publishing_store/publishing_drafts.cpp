/*
 * Turns local video paths into stored draft tasks, with the title taken from the path text and the
 * preview from an FFmpeg run. The default channel is read in one short store call and the finished
 * drafts are appended in another, so the slow FFmpeg runs in between do not keep the store's data
 * busy. The runs follow one another: at the 60 second limit, ten stuck files take about ten
 * minutes.
 */
#include "publishing_store/publishing_drafts.h"

#include <system_error>
#include <utility>

#include "publishing_store/publishing_commands.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "task_store/record_text.h"

namespace fs = std::filesystem;

namespace qv::app::publishing_store {
namespace {

constexpr unsigned kThumbnailFolderMode = 0700;

// Follows links; a path that cannot be examined gives false instead of an exception.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The folder below the store's own folder, created without following a
// symbolic link planted on the way.
Result<void> create_thumbnail_dir(const fs::path& dir) {
  // For "/data/store/thumbs" the base is "/data/store" and only "thumbs" is created below it. A
  // bare "thumbs" has no parent and takes the direct way.
  const fs::path base = dir.parent_path();
  if (base.empty()) return platform::create_dirs(dir, kThumbnailFolderMode);
  return platform::create_dirs_below(base, dir.filename(), kThumbnailFolderMode);
}

}  // namespace

// "/v/My.Clip.mp4" gives "My.Clip", "a/b/" gives "b", and ".mp4" stays ".mp4" because its only dot
// is at position 0.
std::string draft_title(std::string_view path) {
  const auto untitled = std::string(kUntitledVideo);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // An empty name comes from an empty path or one made of separators only, which the loop above
  // has used up.
  if (name.empty() || name == "." || name == "..") return untitled;
  std::string_view stem = name;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
  if (!is_valid_utf8(stem) || trim_unicode_white_space(stem).empty()) return untitled;
  return std::string(stem);
}

Result<std::string> generate_publishing_thumbnail(std::string_view source_video_path, const fs::path& thumbnail_dir,
                                                  std::string_view local_publish_id, const DraftOptions& options) {
  const std::string source(source_video_path);
  if (!names_regular_file(source)) return fail(std::string(kSourceVideoNotFound));
  // Tested before the folder is made, so a run without FFmpeg creates nothing on disk.
  if (!options.ffmpeg) return fail(std::string(kFfmpegNotFound));
  QV_TRY(create_thumbnail_dir(thumbnail_dir));
  // The task id keeps drafts of equally named videos apart; "-y" lets a second run for the same id
  // overwrite its file.
  const fs::path output = thumbnail_dir / (std::string(local_publish_id) + ".jpg");
  // The seek before the input makes FFmpeg seek in the file, then take the
  // first frame there.
  QV_TRY_ASSIGN(platform::ChildProcess child,
                platform::ChildProcess::spawn({.argv = {options.ffmpeg->string(), "-hide_banner", "-loglevel", "error",
                                                        "-y", "-ss", "00:00:01", "-i", source, "-frames:v", "1",
                                                        "-vf", "scale='min(640,iw)':-2", "-q:v", "3",
                                                        output.string()}}));
  QV_TRY_ASSIGN(auto status, child.wait_for_ms(options.thumbnail_time_limit.count()));
  // No status means the time limit passed while FFmpeg was still running.
  if (!status) {
    (void)child.kill();
    return fail(std::string(kThumbnailFailed));
  }
  // The file is checked as well because FFmpeg can end with success and write no frame, for
  // instance when the video is shorter than the seek position.
  if (!status->success() || !names_regular_file(output)) return fail(std::string(kThumbnailFailed));
  return utf8_lossy(output.string());
}

Result<std::vector<PublishingTask>> add_publishing_tasks(PublishingStore& store, std::span<const std::string> paths,
                                                        const DraftOptions& options) {
  const std::string now = unix_time_seconds_string();
  const fs::path thumbnails = store.thumbnail_dir();
  // Nothing is changed here; going through update_data turns a poisoned lock into an error result
  // before any FFmpeg run starts.
  QV_TRY_ASSIGN(std::optional<std::string> channel,
                store.update_data([](const StoreData& d) { return d.settings.youtubeDefaultChannelId; }));
  std::vector<PublishingTask> drafts;
  drafts.reserve(paths.size());
  for (const std::string& path : paths) {
    // Each draft gets its own id, while the time and channel are shared by the batch. A default
    // channel changed during the FFmpeg runs does not reach these drafts.
    PublishingTask draft{.localPublishId = platform::uuid_v4(),
                         .platform = options.platform,
                         .sourceVideoPath = path,
                         .title = draft_title(path),
                         .categoryId = "20",
                         .privacyStatus = "public",
                         .selectedChannelId = channel,
                         .status = "draft",
                         .createdAt = now,
                         .updatedAt = now};
    // A draft without a still is still a draft; the reason is not kept.
    if (auto thumbnail = generate_publishing_thumbnail(path, thumbnails, draft.localPublishId, options)) {
      draft.thumbnailPath = std::move(*thumbnail);
    }
    drafts.push_back(std::move(draft));
  }
  // Copies the drafts, since they are also the answer, and adds them in one step so the batch
  // stays together in path order.
  QV_TRY(store.update_data([&](StoreData& d) { d.tasks.insert(d.tasks.end(), drafts.begin(), drafts.end()); }));
  QV_TRY(persist_publishing_store(store));
  return drafts;
}

}  // namespace qv::app::publishing_store
