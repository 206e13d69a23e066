// The task store: the user's settings and every task, in memory and in
// state.json, rewritten whole and atomically after every change.
//
// Owns: the StoreData in memory, state.json (0600, its folder 0700), the
// quarantine of an unreadable state file, the start-up recovery claim.
// Does not belong here: task lifecycle decisions (what a stage update or an
// interruption changes), settings normalisation (config_commands), command
// argument reading.
//
// Locks: a data lock guards the StoreData and is held only for memory work;
// a separate save lock makes whole saves run one at a time. The save lock is
// taken before the data lock and only inside save_state_file, so no file is
// ever read or written under the data lock.
//
// Thread rules: one TaskStore per process, created at start-up and alive until
// exit; every member may be called from any thread. Every read answers a copy.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/platform/protect.h"
#include "quorvane/poison_lock.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/reserved_file.h"

namespace qv::app {

// Answered by a changing operation or a save whose lock a failed holder left.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
// Thrown (as qv::PoisonedError) by the reads when the data lock is poisoned.
inline constexpr std::string_view kStorePoisoned = "store poisoned";

class TaskStore {
 public:
  // Loads `state_path` (never fails, never writes):
  // - missing: empty store, no message;
  // - not parsable or not UTF-8: one standard-error line "failed to parse
  //   Quorvane state file <path>: <error>", the file moved to "<name>.corrupt",
  //   empty store;
  // - present but unreadable (no access, a folder): moved the same way without
  //   a message, empty store.
  // Temporary files of saves that a crash interrupted are removed when they
  // are older than ten minutes.
  // An earlier "<name>.corrupt" is never replaced: it moves to the first free
  // "<name>.corrupt.<n>" first. When the move fails, the first save tries it
  // again and fails rather than overwrite the file.
  // providerApiKey is kept protected at rest through a Protector opened with
  // `protection` (default: the key in the Secret Service or a key file in the
  // state file's folder) and held in clear in memory. A stored key that cannot
  // be unprotected (its protection key lost, or absent this run) reads as ""
  // with one standard-error line and provider_key_unreadable() set; saves keep
  // writing the sealed text unchanged until a new key is set, so a later run
  // that finds the protection key again still reads it. A key that cannot be
  // protected makes saves fail rather than write it in clear.
  [[nodiscard]] static std::unique_ptr<TaskStore> load_state_file(std::filesystem::path state_path);
  [[nodiscard]] static std::unique_ptr<TaskStore> load_state_file(std::filesystem::path state_path,
                                                                  const platform::ProtectOptions& protection);

  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  [[nodiscard]] const std::filesystem::path& state_path() const { return path_; }

  // True while the stored provider API key could not be unsealed at load and
  // no new key has been saved since: the user must enter it again.
  [[nodiscard]] bool provider_key_unreadable() const;

  // Writes a copy of the current data (taken under the save lock) as pretty
  // JSON, providerApiKey protected. Errors: kPoisonedLock, io_error_text,
  // json_error_text, or the protection layer's text.
  // This save never spends the file's reserve (reserved_file.h): only the
  // saves of mark_task_failed and mark_task_render_failed do, so a task's
  // failure is stored even when the disk filled during its run; one that
  // fails even so is retried until it lands.
  [[nodiscard]] Result<void> save_state_file();

  // The save of a change of progress or message alone, on a task whose
  // status stays. Within kProgressSaveInterval of the last save that landed
  // it is held in memory and the next save of any kind writes it: a crash
  // then loses at most that progress, never a status, a failure or a
  // completion, whose saves (save_state_file, the setters) always write and
  // sync at once. Errors as save_state_file.
  [[nodiscard]] Result<void> save_progress_state();
  static constexpr std::chrono::seconds kProgressSaveInterval{5};

  // True while a failure record waits in memory for room on the disk.
  [[nodiscard]] bool failure_unsaved() const { return file_.failure_unsaved(); }

  // ---- reads (a poisoned data lock throws PoisonedError("store poisoned")) ----
  [[nodiscard]] std::optional<ClipTask> find_task(std::string_view local_id) const;
  // All tasks, newest first by createdAt compared as text; equal createdAt
  // keep their stored order.
  [[nodiscard]] std::vector<ClipTask> list_tasks() const;
  [[nodiscard]] std::optional<AppConfig> config_snapshot() const;

  // ---- changes (memory first, then save_state_file; the change stays in
  // memory when the save fails, except for remove_task) ----
  // Replaces the task with the same localId in place, else appends.
  [[nodiscard]] Result<ClipTask> insert_task(ClipTask task);
  [[nodiscard]] Result<AppConfig> replace_config(AppConfig config);
  // On a failed save the task is appended again and the error answered.
  [[nodiscard]] Result<std::optional<ClipTask>> remove_task(std::string_view local_id);

  // The six setters: none (std::nullopt) when no task has the localId, with
  // nothing changed or saved; else the changed task. Each renews updatedAt.
  [[nodiscard]] Result<std::optional<ClipTask>> mark_task_stopping_for_deletion(std::string_view local_id);
  // progress becomes max(progress, 0); NaN becomes 0.
  [[nodiscard]] Result<std::optional<ClipTask>> mark_task_failed(std::string_view local_id, std::string error);
  [[nodiscard]] Result<std::optional<ClipTask>> mark_task_resuming(std::string_view local_id);
  [[nodiscard]] Result<std::optional<ClipTask>> set_task_edit_paths(std::string_view local_id,
                                                                   const std::filesystem::path& edit_project_path,
                                                                   const std::filesystem::path& edited_video_spec_path);
  // Without a clip id videoSpecPath is set too; with one it stays.
  [[nodiscard]] Result<std::optional<ClipTask>> mark_task_render_complete(
      std::string_view local_id, const std::filesystem::path& output_video_path,
      const std::optional<std::string>& clip_id, const std::filesystem::path& video_spec_path);
  [[nodiscard]] Result<std::optional<ClipTask>> mark_task_render_failed(std::string_view local_id,
                                                                       std::string error);

  // For code of other subsystems that changes tasks in place: runs fn under
  // the data lock (memory work only: no file I/O, no call back into the
  // store) and answers kPoisonedLock when a failed holder left the lock. The
  // caller calls save_state_file afterwards. An exception from fn poisons
  // the lock and propagates.
  [[nodiscard]] Result<void> update_data(const std::function<void(StoreData&)>& fn);

 private:
  // What only a save touches, behind the save lock.
  struct SaveState {
    bool set_aside_pending = false;  // the old file still has to be moved aside
    platform::ProtectOptions protection;
    std::optional<platform::Protector> protector;  // opened on first need when load could not
    std::string text;  // the last file text; its capacity is reused by the next save
    // The sealed providerApiKey found at load that no protection key opens;
    // written back as it is while the key in memory stays "".
    std::string kept_sealed_key;
    bool kept_key_replaced = false;  // the text being written holds a new key instead
    std::optional<std::chrono::steady_clock::time_point> last_landed;  // the last save that landed
  };

  TaskStore(std::filesystem::path state_path, StoreData data, SaveState save_state);

  template <typename F>
  Result<std::optional<ClipTask>> change_task(std::string_view local_id, RecordKind kind, F&& change);
  Result<void> save(RecordKind kind);
  Result<void> save_locked(SaveState& save, RecordKind kind);
  Result<void> write_state_text(SaveState& save_state);

  const std::filesystem::path path_;
  mutable PoisonLock<StoreData> data_;  // mutable: reads lock it too
  PoisonLock<SaveState> save_lock_;
  std::atomic<bool> provider_key_unreadable_{false};
  ReservedFile file_;  // last: its retry thread saves through the members above
};

// Path texts stored in records: UTF-8, anything not convertible as U+FFFD.
[[nodiscard]] std::string path_to_record_text(const std::filesystem::path& path);

// The tasks that start-up found interrupted, answered once per process.
class StartupRecoveryList {
 public:
  // Stores the list once; later calls keep the first list. Answers kPoisonedLock
  // when the lock is poisoned.
  [[nodiscard]] Result<void> set_list(std::vector<ClipTask> tasks);
  // True once a list has been stored.
  [[nodiscard]] Result<bool> has_list();
  // The first call answers a copy of the stored list (empty when none is
  // stored yet, which uses the claim up); every later call an empty list.
  [[nodiscard]] std::vector<ClipTask> claim_startup_recovery_tasks();

  // The lock itself, for the interruption marking that must take it before
  // the store's data lock.
  PoisonLock<std::optional<std::vector<ClipTask>>>& lock() { return list_; }

 private:
  PoisonLock<std::optional<std::vector<ClipTask>>> list_;
  std::atomic<bool> claimed_{false};
};

// The one list of this process.
[[nodiscard]] StartupRecoveryList& startup_recovery_list();

}  // namespace qv::app
