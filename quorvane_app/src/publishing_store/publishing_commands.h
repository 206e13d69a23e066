// Bodies of the publishing store's commands: the state snapshot for the web
// UI, the settings, the channel list, editing, deleting and opening a task,
// and the marking of uploads that never finished. Each body changes the data
// under the store's data lock, releases it, then persists.
//
// Does not belong here: argument reading and threading (the dispatcher and
// publishing_store_handlers.cpp), drafts (publishing_drafts.h), YouTube.
//
// Thread rules: every body may run on any thread; the read-only ones throw
// PoisonedError("publishing store poisoned") on a poisoned data lock.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "publishing_store/publishing_store.h"

namespace qv::app::publishing_store {

inline constexpr std::string_view kTaskNotFound = "Publishing task not found.";
inline constexpr std::string_view kPublishedNotEditable = "Published videos cannot be edited.";
inline constexpr std::string_view kOnlyDraftsDeletable = "Only unpublished draft videos can be deleted.";
inline constexpr std::string_view kSourceVideoNotFound = "Source video file was not found.";
inline constexpr std::string_view kInterruptedCode = "publish_interrupted";
inline constexpr std::string_view kInterruptedMessage = "Publishing was interrupted before it finished.";

// The snapshot: settings without the client secret and the pending
// authorization (hasClientSecret instead), tasks newest createdAt first (byte order,
// equal ones in store order), every channel without its token, and the
// current channel (the default when it names one, else the first) as an
// account, else the legacy account, else none.
[[nodiscard]] PublishingState load_publishing_state(const PublishingStore& store);

// Replaces the settings, persists, answers the snapshot. The stored client
// secret stays unless `settings` brings a new non-blank one; the pending
// authorization is never taken from `settings`.
[[nodiscard]] Result<PublishingState> save_publishing_settings(PublishingStore& store, PublishingSettings settings);

[[nodiscard]] std::vector<YoutubeChannelSummary> list_youtube_channels(const PublishingStore& store);

// Stores `task` whole in place of the task with its id. A published task
// takes only new updatedAt, lastMetricSyncedAt and metrics (uploadProgress
// within 2^-52); anything else is kPublishedNotEditable. The check and the
// replacement happen under one lock, so a task that becomes published
// meanwhile is never overwritten.
[[nodiscard]] Result<PublishingTask> update_publishing_task(PublishingStore& store, PublishingTask task);

// Removes a "draft", "failed" or "interrupted" task, persists, then deletes
// its thumbnail when that is a regular file (not a link) whose folder is, by
// canonical path, the store's publishing-thumbnails folder.
[[nodiscard]] Result<PublishingTask> delete_unpublished_publishing_task(PublishingStore& store,
                                                                       std::string_view local_publish_id);

// Every "uploading" task becomes "interrupted" (progress 0, the interrupted
// code and message, updatedAt `now`); persists even when none changed;
// answers the changed tasks in store order.
[[nodiscard]] Result<std::vector<PublishingTask>> mark_interrupted_publishing_tasks(PublishingStore& store,
                                                                                  std::string_view now);

// How a file is handed to the desktop (platform::open_file_with_desktop in
// the product).
using FileOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Opens the task's source video with the desktop's default program:
// kTaskNotFound, kSourceVideoNotFound (missing or not a regular file; the
// opener is not called), or the opener's error text.
[[nodiscard]] Result<void> open_publishing_video(const PublishingStore& store, std::string_view local_publish_id,
                                                 const FileOpener& open);

// True when `candidate` differs from `stored` in nothing but updatedAt,
// lastMetricSyncedAt and metrics, uploadProgress within 2^-52.
[[nodiscard]] bool only_metrics_changed(const PublishingTask& stored, const PublishingTask& candidate);

}  // namespace qv::app::publishing_store
