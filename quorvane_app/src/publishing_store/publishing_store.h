// The publishing store: publishing settings, publishing tasks and connected
// YouTube channels with their tokens, in memory and in publishing-state.json,
// rewritten whole and atomically after every change.
//
// Owns: the StoreData in memory, publishing-state.json (0600, its folder
// 0700) with its quarantine copy "publishing-state.json.corrupt", protection
// of the secrets at rest (every accessToken and refreshToken, the settings'
// youtubeClientSecret) through quorvane/platform/protect.h, the legacy
// single-account migration, the pending-authorization check, and the
// publishing-thumbnails folder's location.
// Does not own: command argument reading and the command bodies
// (publishing_commands.h), drafts and thumbnails (publishing_drafts.h),
// anything that talks to YouTube (OAuth, uploads, reconciliation), events.
//
// Usage (a publishing flow):
//   std::shared_ptr<PublishingStore> store = load_publishing_store(dir / "publishing-state.json");
//   auto task = get_publishing_task(*store, id);            // a copy, or none
//   // change a few fields on the stored task, memory only, then write:
//   auto changed = update_stored_task(*store, id, [](PublishingTask& t) { t.status = "uploading"; });
//   if (changed && *changed) QV_TRY(persist_publishing_store(*store));
//
// Locks: a data lock over the StoreData, held only for memory work; a save
// lock held for each whole file rewrite. Lock order: save lock, then data
// lock. No function here holds the data lock across file, process or network
// work, and a callback given to update_publishing_data / update_stored_task
// must not do any either, nor call back into the store.
//
// Poisoning: a thread that fails while holding a lock poisons it. Reads
// (get_publishing_task, publishing_settings_snapshot, read_publishing_data)
// then throw qv::PoisonedError("publishing store poisoned"), which the job
// boundary reports; every change and persist answers kPoisonedLock.
//
// Thread rules: one store per process, created at start-up, shared by
// std::shared_ptr and alive until exit; every function may be called from any
// thread (event loop, workers, blocking pool, the callback listener).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publishing_store/publishing_records.h"
#include "quorvane/platform/protect.h"
#include "quorvane/poison_lock.h"
#include "quorvane/result.h"

namespace qv::app::publishing_store {

inline constexpr std::string_view kStateFileName = "publishing-state.json";
inline constexpr std::string_view kThumbnailFolderName = "publishing-thumbnails";

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kStorePoisoned = "publishing store poisoned";
inline constexpr std::string_view kChannelNotFound = "YouTube channel authorization was not found.";
inline constexpr std::string_view kAccountWithoutId = "YouTube account did not include a channel id.";
inline constexpr std::string_view kNoPendingOAuth = "No pending YouTube OAuth request was found.";
inline constexpr std::string_view kOAuthStateMismatch = "YouTube OAuth state did not match.";

class PublishingStore {
 public:
  PublishingStore(const PublishingStore&) = delete;
  PublishingStore& operator=(const PublishingStore&) = delete;

  // The file, fixed at start-up.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // <folder of the file>/publishing-thumbnails ("publishing-thumbnails" when
  // the path has no folder). Not created.
  [[nodiscard]] std::filesystem::path thumbnail_dir() const;

  // Runs fn(StoreData&) under the data lock and answers its value (a Result
  // from fn passes through), or kPoisonedLock without calling fn. Memory only:
  // the caller persists afterwards. An exception from fn poisons the lock.
  template <typename F>
  auto update_data(F&& fn) {
    return data_.update(kPoisonedLock, std::forward<F>(fn));
  }
  // Runs fn(const StoreData&) under the data lock and answers a copy of its
  // value; throws PoisonedError(kStorePoisoned) when poisoned.
  template <typename F>
  auto read_data(F&& fn) const {
    return data_.read(kStorePoisoned, std::forward<F>(fn));
  }

 private:
  struct SaveState;
  PublishingStore(std::filesystem::path path, StoreData data, std::unique_ptr<SaveState> save);
  friend std::shared_ptr<PublishingStore> load_publishing_store(std::filesystem::path,
                                                                const platform::ProtectOptions&);
  friend Result<void> persist_publishing_store(PublishingStore&);

  const std::filesystem::path path_;
  mutable PoisonLock<StoreData> data_;
  PoisonLock<std::unique_ptr<SaveState>> save_;
  // Copies of the data taken for writing so far; each copy is taken under
  // the save lock.
  std::atomic<std::uint64_t> copies_begun_{0};

 public:
  ~PublishingStore();
};

// ---- loading and saving -------------------------------------------------------------

// Loads the store; never fails and never writes, except as said below.
// - no file, or one that cannot be read: the default state, silently;
// - a file that does not parse (empty, `[]`, `null`, a record its reader
//   refuses, not UTF-8): one standard-error line "failed to parse Quorvane
//   publishing state file <path>: <error>", a copy at "<path>.corrupt", the
//   default state. The damaged file stays until the next persist replaces it.
//   An earlier "<path>.corrupt" with other content moves to the first free
//   "<path>.corrupt.<n>" first, so no quarantined copy is lost.
// - parsed: the legacy migration runs; a secret found in clear makes one
//   persist now so the file holds it protected (a failure is left to the
//   next persist).
// A protected value that cannot be opened (its key lost) gives one
// standard-error line; it stays sealed in memory and is written back as it
// was, so a later run that has the key again reads it. Temporary files of
// interrupted saves are removed, whatever their age: the one instance of the
// application that loads the store has no save of its own at work yet.
// `protection` defaults to the key in the Secret Service or a key file in the
// file's folder.
[[nodiscard]] std::shared_ptr<PublishingStore> load_publishing_store(std::filesystem::path path);
[[nodiscard]] std::shared_ptr<PublishingStore> load_publishing_store(std::filesystem::path path,
                                                                     const platform::ProtectOptions& protection);

// Rewrites the whole file from a copy of the data taken under the data lock:
// pretty JSON, secrets protected, a non-finite uploadProgress stored clamped,
// through a unique temporary sibling, fsync and rename. Persists run one
// after the other; a caller whose change a write begun after its call already
// put on disk returns at once without writing again. Errors:
// kPoisonedLock, the folder's, the write's or the protection layer's text.
[[nodiscard]] Result<void> persist_publishing_store(PublishingStore& store);

// ---- reads (copies; a poisoned data lock throws PoisonedError(kStorePoisoned)) ----

[[nodiscard]] std::optional<PublishingTask> get_publishing_task(const PublishingStore& store,
                                                               std::string_view local_publish_id);
[[nodiscard]] PublishingSettings publishing_settings_snapshot(const PublishingStore& store);
[[nodiscard]] StoreData read_publishing_data(const PublishingStore& store);

// ---- changes that persist (memory first; on a failed persist the change
// stays in memory and the error is answered) ----

// Replaces the task with the same localPublishId in place, else appends it.
[[nodiscard]] Result<PublishingTask> upsert_publishing_task(PublishingStore& store, PublishingTask task);
// Stores a newly authorised channel: refused with kAccountWithoutId when the
// account has no accountId; replaces the channel with that id in place, else
// appends; makes it the default channel; clears the pending authorization and
// both legacy fields.
[[nodiscard]] Result<YoutubeAccount> upsert_youtube_channel(PublishingStore& store, YoutubeAccount account,
                                                            YoutubeToken token);
// Replaces the whole token of the channel whose channelId equals `channel_id`
// exactly; kChannelNotFound (nothing persisted) when there is none.
[[nodiscard]] Result<void> set_channel_token(PublishingStore& store, std::string_view channel_id,
                                             YoutubeToken token);
// Sets youtubePendingOauth to none and persists (the callback listener's
// clearing after a failed authorization; other settings stay as they are).
[[nodiscard]] Result<void> clear_pending_youtube_oauth(PublishingStore& store);

// ---- memory-only changes (the caller persists when it wants the file to follow) ----

// Runs `change` on the stored task under the data lock and answers a copy of
// the changed task, or none (nothing called) when no task has the id. Only
// what `change` touches changes, so concurrent writers of other fields keep
// theirs. `change` must not throw, block or call into the store.
[[nodiscard]] Result<std::optional<PublishingTask>> update_stored_task(
    PublishingStore& store, std::string_view local_publish_id, const std::function<void(PublishingTask&)>& change);
// Sets uploadProgress to clamp_progress(fraction) and updatedAt to
// `updated_at` on the stored task, without rewriting the file (upload
// progress arrives many times a second). None when the task is gone.
[[nodiscard]] Result<std::optional<PublishingTask>> record_task_upload_progress(PublishingStore& store,
                                                                              std::string_view local_publish_id,
                                                                              double fraction,
                                                                              std::string updated_at);

// ---- the pending authorization ------------------------------------------------------

// The stored pending authorization when its state equals `state` (compared
// in constant time); kNoPendingOAuth when none is stored, kOAuthStateMismatch
// when the states differ. Throws PoisonedError(kStorePoisoned) when poisoned.
[[nodiscard]] Result<YoutubePendingOAuth> matching_pending_oauth(const PublishingStore& store,
                                                               std::string_view state);

// True when `a` and `b` are equal; the time taken depends only on their
// lengths, never on where they differ.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

// ---- pure steps (exposed for tests and the commands) ----------------------------------

// The legacy migration of one loaded document (see load_publishing_store).
void migrate_legacy_account(StoreData& data);

}  // namespace qv::app::publishing_store
