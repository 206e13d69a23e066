/*
 * Changes and reads the stored publishing data on behalf of the page. A change runs as a lambda
 * inside update_data, and a failure there returns before persist_publishing_store is reached, so a
 * refused edit is not persisted. When persisting itself fails, the error is returned but the
 * change already made in memory is not undone here. The snapshot is copied out inside one
 * read_data call and sorted afterwards, so the sort leaves the stored order alone.
 */
#include "publishing_store/publishing_commands.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "quorvane/text.h"

namespace fs = std::filesystem;

namespace qv::app::publishing_store {
namespace {

// The comparison below is strict, so a gap of exactly this size counts as a change: the next
// double after 0.5 is 2^-53 away and passes, the one after 1.0 is 2^-52 away and does not.
constexpr double kProgressTolerance = 2.220446049250313e-16;  // 2^-52

// Names the statuses that allow deletion, so "uploading", "published" and a status not listed here
// are refused.
bool is_unpublished(std::string_view status) {
  return status == "draft" || status == "failed" || status == "interrupted";
}

// Gives the first match, or end() when no task has the id. The iterator holds only until the
// vector changes, so callers use it within the same update.
auto find_task(std::vector<PublishingTask>& tasks, std::string_view id) {
  return std::find_if(tasks.begin(), tasks.end(), [&](const PublishingTask& t) { return t.localPublishId == id; });
}

// Deletes a thumbnail the drafts made, and nothing else: a regular file, not
// a link, directly inside the thumbnail folder (both compared canonically).
void delete_thumbnail(const PublishingStore& store, const std::string& thumbnail) {
  std::error_code error;
  const fs::path file(thumbnail);
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return;
  // canonical needs an existing path, so a missing folder ends in an error and nothing is deleted.
  // A file in a subfolder fails the comparison too, because its parent is that subfolder.
  const fs::path parent = fs::canonical(fs::absolute(file, error).parent_path(), error);
  if (error) return;
  const fs::path folder = fs::canonical(store.thumbnail_dir(), error);
  if (error || parent != folder) return;
  fs::remove(file, error);  // a failure to delete is ignored
}

}  // namespace

PublishingState load_publishing_state(const PublishingStore& store) {
  PublishingState state = store.read_data([](const StoreData& d) {
    PublishingState s{.settings = settings_view_of(d.settings), .tasks = d.tasks, .youtubeAccounts = {}, .youtubeAccount = {}};
    // Points into the store's data, so it must not leave this lambda; what goes into the snapshot
    // is a copy.
    const YoutubeAuthorizedChannel* current = nullptr;
    if (d.settings.youtubeDefaultChannelId) {
      for (const auto& channel : d.youtubeAccounts) {
        if (channel.channelId == *d.settings.youtubeDefaultChannelId) {
          current = &channel;
          break;
        }
      }
    }
    // Also reached when the default id matches no stored channel: with channels A and B and
    // default C, A becomes current.
    if (current == nullptr && !d.youtubeAccounts.empty()) current = &d.youtubeAccounts.front();
    // The separately stored account counts only when the channel list is empty.
    s.youtubeAccount = current != nullptr ? std::optional(account_of(*current)) : d.youtubeAccount;
    s.youtubeAccounts.reserve(d.youtubeAccounts.size());
    for (const auto& channel : d.youtubeAccounts) s.youtubeAccounts.push_back(view_of(channel));
    return s;
  });
  // Texts compare byte by byte (char_traits<char> compares as unsigned).
  std::stable_sort(state.tasks.begin(), state.tasks.end(),
                   [](const PublishingTask& a, const PublishingTask& b) { return b.createdAt < a.createdAt; });
  return state;
}

Result<PublishingState> save_publishing_settings(PublishingStore& store, PublishingSettings settings) {
  QV_TRY(store.update_data([&](StoreData& d) {
    // The page never holds the secret or the pending authorization: the
    // stored secret stays unless a new one is given, the pending one always.
    if (!settings.youtubeClientSecret || trim_unicode_white_space(*settings.youtubeClientSecret).empty()) {
      settings.youtubeClientSecret = d.settings.youtubeClientSecret;
    }
    // Both kept values must be taken from d.settings before the assignment below replaces it. That
    // assignment is whole, so an optional member the caller left none, such as the client id, is
    // cleared.
    settings.youtubePendingOauth = d.settings.youtubePendingOauth;
    d.settings = std::move(settings);
  }));
  QV_TRY(persist_publishing_store(store));
  return load_publishing_state(store);
}

std::vector<YoutubeChannelSummary> list_youtube_channels(const PublishingStore& store) {
  return store.read_data([](const StoreData& d) {
    std::vector<YoutubeChannelSummary> out;
    out.reserve(d.youtubeAccounts.size());
    for (const auto& channel : d.youtubeAccounts) out.push_back(summary_of(channel));
    return out;
  });
}

// Works on copies: the members allowed to differ are blanked in both and the rest goes through ==.
// A new task member that == covers is therefore locked after publishing unless it is blanked here.
bool only_metrics_changed(const PublishingTask& stored, const PublishingTask& candidate) {
  PublishingTask a = stored;
  PublishingTask b = candidate;
  // Written as a negated "less than" so that NaN progress, for which every comparison is false,
  // counts as a change.
  if (!(std::fabs(a.uploadProgress - b.uploadProgress) < kProgressTolerance)) return false;
  for (PublishingTask* t : {&a, &b}) {
    t->updatedAt.clear();
    t->lastMetricSyncedAt.reset();
    t->metrics.reset();
    // Needed because == is exact and would reject a difference the tolerance has just accepted.
    t->uploadProgress = 0.0;
  }
  return a == b;
}

Result<PublishingTask> update_publishing_task(PublishingStore& store, PublishingTask task) {
  QV_TRY(store.update_data([&](StoreData& d) -> Result<void> {
    auto it = find_task(d.tasks, task.localPublishId);
    if (it == d.tasks.end()) return fail(std::string(kTaskNotFound));
    // The stored status decides, not the one in `task`: a draft may be replaced by a task that
    // says "published", while a stored published task keeps its status.
    if (it->status == "published" && !only_metrics_changed(*it, task)) return fail(std::string(kPublishedNotEditable));
    *it = task;
    return {};
  }));
  QV_TRY(persist_publishing_store(store));
  return task;
}

Result<PublishingTask> delete_unpublished_publishing_task(PublishingStore& store, std::string_view local_publish_id) {
  QV_TRY_ASSIGN(PublishingTask removed, store.update_data([&](StoreData& d) -> Result<PublishingTask> {
    auto it = find_task(d.tasks, local_publish_id);
    if (it == d.tasks.end()) return fail(std::string(kTaskNotFound));
    if (!is_unpublished(it->status)) return fail(std::string(kOnlyDraftsDeletable));
    // Moved out first, since erase destroys or overwrites the element `it` points to.
    PublishingTask task = std::move(*it);
    d.tasks.erase(it);
    return task;
  }));
  QV_TRY(persist_publishing_store(store));
  // Comes after persisting, so that when saving fails the thumbnail is still there for a saved
  // state that lists the task.
  if (removed.thumbnailPath) delete_thumbnail(store, *removed.thumbnailPath);
  return removed;
}

Result<std::vector<PublishingTask>> mark_interrupted_publishing_tasks(PublishingStore& store, std::string_view now) {
  QV_TRY_ASSIGN(std::vector<PublishingTask> changed, store.update_data([&](StoreData& d) {
    std::vector<PublishingTask> out;
    for (PublishingTask& t : d.tasks) {
      // Status alone decides, so a call made while an upload is really running would mark that
      // task as well.
      if (t.status != "uploading") continue;
      t.status = "interrupted";
      t.uploadProgress = 0.0;
      t.currentErrorCode = std::string(kInterruptedCode);
      t.currentErrorMessage = std::string(kInterruptedMessage);
      t.updatedAt = std::string(now);
      // Copied after the last change, so the answer shows the task as stored.
      out.push_back(t);
    }
    return out;
  }));
  QV_TRY(persist_publishing_store(store));
  return changed;
}

Result<void> open_publishing_video(const PublishingStore& store, std::string_view local_publish_id,
                                   const FileOpener& open) {
  auto task = get_publishing_task(store, local_publish_id);
  if (!task) return fail(std::string(kTaskNotFound));
  std::error_code error;
  const fs::path source(task->sourceVideoPath);
  // Unlike the thumbnail check, this one follows links, so a link to a video file is accepted.
  if (task->sourceVideoPath.empty() || !fs::is_regular_file(source, error)) {
    return fail(std::string(kSourceVideoNotFound));
  }
  return open(source);
}

}  // namespace qv::app::publishing_store
