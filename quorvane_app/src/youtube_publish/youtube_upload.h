// Publishing to YouTube: resumable uploads in 8 MiB chunks (each after the
// bytes YouTube says it kept) with progress events, changes and cancellations of scheduled videos, the reconciliation
// of scheduled and published videos with YouTube, and the report of each
// publication to the Quorvane service.
//
// Every write to a stored task goes through update_stored_task: the task is
// re-read under the store's lock and only the fields this step owns change,
// so edits made meanwhile by other commands survive and a task deleted
// meanwhile is never re-created.
//
// Thread rules: the bodies block (network, file reads) and run on the
// blocking pool; one request at a time; no store lock across a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_events.h"
#include "publishing_store/publishing_store.h"
#include "quorvane/result.h"

namespace qv::app::youtube_publish {

inline constexpr std::string_view kProgressEvent = "publishing-progress";
inline constexpr std::uint64_t kUploadChunkBytes = 8ull << 20;
inline constexpr std::string_view kUploadFailedCode = "youtube_upload_failed";
inline constexpr std::string_view kNothingSelected = "Select at least one draft video to publish.";
inline constexpr std::string_view kSelectChannel = "Select a YouTube channel before publishing.";
inline constexpr std::string_view kVideoEmpty = "Video file is empty.";
inline constexpr std::string_view kNoResumableUrl = "YouTube upload init did not return a resumable URL.";
inline constexpr std::string_view kNoVideoId = "YouTube upload response did not include a video id.";
inline constexpr std::string_view kUploadUnreachable =
    "YouTube could not be reached to upload the video. Check the internet connection and publish again.";
inline constexpr std::string_view kUploadTimedOut =
    "YouTube stopped answering while the video was uploading. Publish again to start the upload over.";
inline constexpr std::string_view kUploadConnectionLost =
    "The connection to YouTube broke off while the video was uploading. Publish again to start the upload over.";
inline constexpr std::string_view kUploadStalled = "YouTube upload failed: YouTube kept none of the bytes sent.";
inline constexpr std::string_view kMissingVideoId = "Published task is missing a YouTube video id.";

// Reports one task to <serverUrl>/v1/quorvane/publishing/posts with the
// user's bearer token (https, or http to this machine only).
[[nodiscard]] Result<void> sync_published_post(std::string_view server_url, std::string_view access_token,
                                               const publishing_store::PublishingTask& task, std::string_view status);

// Sends "publishing-progress" for `task` (fractions clamped into 0..1).
void emit_publishing_progress(EventSink& events, const publishing_store::PublishingTask& task, double total_progress,
                              double current_progress, std::string_view message);

// Uploads or reports again each listed task in order; the first error ends
// the batch. Answers the handled tasks as stored.
[[nodiscard]] Result<std::vector<publishing_store::PublishingTask>> publish_youtube_tasks(
    EventSink& events, publishing_store::PublishingStore& store, const std::vector<std::string>& local_publish_ids,
    std::string_view server_url, std::string_view access_token);

// Pushes a scheduled task's title, description and time to YouTube, or (with
// `cancel`) makes it private without a time; the rest of the video's snippet
// and status is read first and sent back unchanged. Records and reports the
// outcome.
[[nodiscard]] Result<publishing_store::PublishingTask> change_scheduled_youtube_task(
    publishing_store::PublishingStore& store, std::string_view local_publish_id, std::string_view server_url,
    std::string_view access_token, bool cancel);

// Reads every scheduled or published video's state from YouTube (50 ids a
// request, one token per channel), marks the public ones published, stores
// and reports each task. Answers the handled tasks.
[[nodiscard]] Result<std::vector<publishing_store::PublishingTask>> reconcile_youtube_publishing_tasks(
    publishing_store::PublishingStore& store, std::string_view server_url, std::string_view access_token);

}  // namespace qv::app::youtube_publish
