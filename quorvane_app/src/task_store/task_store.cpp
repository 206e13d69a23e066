#include "task_store/task_store.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "quorvane/platform/files.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace fs = std::filesystem;

namespace qv::app {
namespace {

constexpr unsigned kStateFileMode = 0600;
constexpr unsigned kStateFolderMode = 0700;

bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Reads state.json. Answers the document (empty when there is none) and
// whether the file on disk must be moved aside before it is replaced.
std::pair<StoreData, bool> read_state_file(const fs::path& path) {
  if (!exists_no_follow(path)) return {StoreData{}, false};
  auto text = read_text_file(path);
  // Unreadable (no access, a folder): set aside without a message. Anything
  // else in its place (a FIFO, a device, a runaway size) is a damaged file.
  if (!text && text.error() != kNotUtf8 && text.error() != platform::kNotRegularFile &&
      !text.error().starts_with(platform::kFileTooLarge)) {
    return {StoreData{}, true};
  }
  auto data = text ? read_store_data(*text) : Result<StoreData>(fail(text.error()));
  if (data) return {std::move(*data), false};
  std::cerr << "failed to parse Quorvane state file " << path.string() << ": " << data.error() << '\n';
  return {StoreData{}, true};
}

// A progress that is not a finite number would be written as null, which no
// later read accepts; it is stored as 0.
void make_progress_finite(StoreData& data) {
  for (ClipTask& task : data.tasks) {
    if (!std::isfinite(task.progress)) task.progress = 0.0;
  }
}

// A task lies three levels deep in the state file (the document, its task
// list, the task itself), so its open objects get what is left of the
// reader's nesting limit: what the store writes, it can read back.
constexpr int kTaskLevelsInStateFile = 3;
constexpr int kMaxOpenObjectDepth = json::kMaxNestingDepth - kTaskLevelsInStateFile;

Result<void> check_storable(const ClipTask& task) {
  if (task.serverUploadHeaders && json::nesting_depth(*task.serverUploadHeaders) > kMaxOpenObjectDepth) {
    return fail("serverUploadHeaders of task " + task.localId + " nests deeper than " +
                std::to_string(kMaxOpenObjectDepth) + " levels");
  }
  return {};
}

Result<void> check_storable(const StoreData& data) {
  for (const ClipTask& task : data.tasks) QV_TRY(check_storable(task));
  return {};
}

bool holds_provider_key(const StoreData& data) { return data.config && !data.config->providerApiKey.empty(); }

// Replaces `text` with the pretty JSON of `data`, keeping its capacity.
void write_text(std::string& text, const StoreData& data) {
  text.clear();
  json::write_pretty(text, data);
}

// Swaps two strings back when it goes out of scope, also when unwinding.
struct SwapBack {
  std::string& a;
  std::string& b;
  ~SwapBack() { a.swap(b); }
};

std::vector<ClipTask>::iterator find_by_id(std::vector<ClipTask>& tasks, std::string_view local_id) {
  return std::find_if(tasks.begin(), tasks.end(), [&](const ClipTask& t) { return t.localId == local_id; });
}

// The store reads and makes settings whose defaults ask the system (the
// install id, the Videos folder): a program that links it gets the sources as
// it loads, as one that links the data folder's module does.
[[maybe_unused]] const bool kRecordDefaultSources = (install_record_default_sources(), true);

}  // namespace

std::string path_to_record_text(const fs::path& path) { return utf8_lossy(path.string()); }

// ---- loading and saving ------------------------------------------------------

std::unique_ptr<TaskStore> TaskStore::load_state_file(fs::path state_path) {
  platform::ProtectOptions protection;
  protection.key_folder = state_path.parent_path();
  return load_state_file(std::move(state_path), protection);
}

std::unique_ptr<TaskStore> TaskStore::load_state_file(fs::path state_path,
                                                      const platform::ProtectOptions& protection) {
  platform::remove_stale_temporaries(state_path);
  auto [data, set_aside] = read_state_file(state_path);
  if (set_aside && move_aside_as_corrupt(state_path)) set_aside = false;
  SaveState save{.set_aside_pending = set_aside, .protection = protection, .protector = std::nullopt};
  if (data.config && platform::Protector::is_protected(data.config->providerApiKey)) {
    auto protector = platform::Protector::open(protection);
    auto clear = protector ? protector->unprotect(data.config->providerApiKey)
                           : Result<platform::Unprotected>(fail(protector.error()));
    if (protector) save.protector = std::move(*protector);
    if (clear) {
      data.config->providerApiKey = std::move(clear->text);
    } else {
      std::cerr << "failed to read the protected provider API key of " << state_path.string() << ": "
                << clear.error() << "; it is kept sealed and must be entered again\n";
      save.kept_sealed_key = std::exchange(data.config->providerApiKey, std::string());
    }
  }
  const bool unreadable = !save.kept_sealed_key.empty();
  std::unique_ptr<TaskStore> store(new TaskStore(std::move(state_path), std::move(data), std::move(save)));
  store->provider_key_unreadable_ = unreadable;
  return store;
}

bool TaskStore::provider_key_unreadable() const { return provider_key_unreadable_.load(); }

TaskStore::TaskStore(fs::path state_path, StoreData data, SaveState save_state)
    : path_(std::move(state_path)),
      data_(std::move(data)),
      save_lock_(std::move(save_state)),
      file_(path_, {.file_mode = kStateFileMode, .dir_mode = kStateFolderMode},
            [this] { return save(RecordKind::failure).has_value(); }) {}

// Writes the pretty text of the current data into save.text, providerApiKey
// protected. It is written straight from the data under its lock rather than
// from a copy: the copy held the lock about as long and doubled the work. The
// sealed key stands in the data only while the text is written.
Result<void> TaskStore::write_state_text(SaveState& save) {
  for (;;) {
    // Opening may reach the Secret Service: never under the data lock.
    if (!save.protector) {
      QV_TRY_ASSIGN(const bool has_key, data_.update(kPoisonedLock, holds_provider_key));
      if (has_key) {
        QV_TRY_ASSIGN(platform::Protector opened, platform::Protector::open(save.protection));
        save.protector = std::move(opened);
      }
    }
    QV_TRY_ASSIGN(auto data, data_.lock(kPoisonedLock));
    if (holds_provider_key(*data) && !save.protector) continue;  // a key arrived since the check
    make_progress_finite(*data);
    QV_TRY(check_storable(*data));
    save.kept_key_replaced = false;
    if (!holds_provider_key(*data)) {
      if (!data->config || save.kept_sealed_key.empty()) {
        write_text(save.text, *data);
        return {};
      }
      // A save that did not set a new key leaves the unreadable one as it was.
      std::string& key = data->config->providerApiKey;
      std::string kept = save.kept_sealed_key;
      key.swap(kept);
      const SwapBack restore{key, kept};
      write_text(save.text, *data);
      return {};
    }
    std::string& key = data->config->providerApiKey;
    QV_TRY_ASSIGN(std::string sealed, save.protector->protect(key));
    key.swap(sealed);
    const SwapBack restore{key, sealed};
    write_text(save.text, *data);
    save.kept_key_replaced = true;
    return {};
  }
}

Result<void> TaskStore::save_state_file() { return save(RecordKind::ordinary); }

Result<void> TaskStore::save_progress_state() {
  QV_TRY_ASSIGN(auto save, save_lock_.lock(kPoisonedLock));
  // Every save syncs the file twice; a stage reporting often on a busy disk
  // would spend most of its time there for a number only a crash reads.
  if (save->last_landed && std::chrono::steady_clock::now() - *save->last_landed < kProgressSaveInterval) return {};
  return save_locked(*save, RecordKind::ordinary);
}

Result<void> TaskStore::save(RecordKind kind) {
  QV_TRY_ASSIGN(auto save, save_lock_.lock(kPoisonedLock));
  return save_locked(*save, kind);
}

Result<void> TaskStore::save_locked(SaveState& save, RecordKind kind) {
  if (save.set_aside_pending && exists_no_follow(path_)) QV_TRY(move_aside_as_corrupt(path_));
  save.set_aside_pending = false;
  const fs::path folder = path_.parent_path();
  QV_TRY(platform::create_dirs(folder, kStateFolderMode));
  QV_TRY(platform::make_folder_private(folder.empty() ? fs::path(".") : folder));
  QV_TRY(write_state_text(save));
  QV_TRY(file_.write(save.text, kind));
  save.last_landed = std::chrono::steady_clock::now();
  if (save.kept_key_replaced && !save.kept_sealed_key.empty()) {
    save.kept_sealed_key.clear();  // the user entered a new key; the old one is gone from the file
    provider_key_unreadable_ = false;
  }
  return {};
}

// ---- reads -----------------------------------------------------------------------

std::optional<ClipTask> TaskStore::find_task(std::string_view local_id) const {
  return data_.read(kStorePoisoned, [&](const StoreData& d) -> std::optional<ClipTask> {
    for (const ClipTask& task : d.tasks) {
      if (task.localId == local_id) return task;
    }
    return std::nullopt;
  });
}

std::vector<ClipTask> TaskStore::list_tasks() const {
  std::vector<ClipTask> tasks = data_.read(kStorePoisoned, [](const StoreData& d) { return d.tasks; });
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const ClipTask& a, const ClipTask& b) { return b.createdAt < a.createdAt; });
  return tasks;
}

std::optional<AppConfig> TaskStore::config_snapshot() const {
  return data_.read(kStorePoisoned, [](const StoreData& d) { return d.config; });
}

// ---- changes -----------------------------------------------------------------------

Result<ClipTask> TaskStore::insert_task(ClipTask task) {
  QV_TRY(check_storable(task));
  const auto insert = [&](StoreData& d) {
    auto it = find_by_id(d.tasks, task.localId);
    if (it != d.tasks.end()) {
      *it = task;
    } else {
      d.tasks.push_back(task);
    }
  };
  QV_TRY(data_.update(kPoisonedLock, insert));
  QV_TRY(save_state_file());
  return task;
}

Result<AppConfig> TaskStore::replace_config(AppConfig config) {
  QV_TRY(data_.update(kPoisonedLock, [&](StoreData& d) { d.config = config; }));
  QV_TRY(save_state_file());
  return config;
}

Result<std::optional<ClipTask>> TaskStore::remove_task(std::string_view local_id) {
  const auto remove = [&](StoreData& d) -> std::optional<ClipTask> {
    auto it = find_by_id(d.tasks, local_id);
    if (it == d.tasks.end()) return std::nullopt;
    ClipTask removed = std::move(*it);
    d.tasks.erase(it);
    return removed;
  };
  QV_TRY_ASSIGN(std::optional<ClipTask> removed, data_.update(kPoisonedLock, remove));
  if (!removed) return removed;
  auto saved = save_state_file();
  if (saved) return removed;
  // The file still holds the task, so memory gets it back (at the end).
  QV_TRY(data_.update(kPoisonedLock, [&](StoreData& d) { d.tasks.push_back(*removed); }));
  return fail(std::move(saved).error());
}

template <typename F>
Result<std::optional<ClipTask>> TaskStore::change_task(std::string_view local_id, RecordKind kind, F&& change) {
  const auto apply = [&](StoreData& d) -> std::optional<ClipTask> {
    auto it = find_by_id(d.tasks, local_id);
    if (it == d.tasks.end()) return std::nullopt;
    change(*it);
    it->updatedAt = unix_time_seconds_string();
    return *it;
  };
  QV_TRY_ASSIGN(std::optional<ClipTask> changed, data_.update(kPoisonedLock, apply));
  if (changed) QV_TRY(save(kind));
  return changed;
}

Result<std::optional<ClipTask>> TaskStore::mark_task_stopping_for_deletion(std::string_view local_id) {
  return change_task(local_id, RecordKind::ordinary, [](ClipTask& t) { t.message = "Stopping task before deletion"; });
}

Result<std::optional<ClipTask>> TaskStore::mark_task_failed(std::string_view local_id, std::string error) {
  return change_task(local_id, RecordKind::failure, [&](ClipTask& t) {
    t.status = "failed";
    t.progress = t.progress > 0.0 ? t.progress : 0.0;  // NaN compares false
    t.message = "Task failed";
    t.error = std::move(error);
  });
}

Result<std::optional<ClipTask>> TaskStore::mark_task_resuming(std::string_view local_id) {
  return change_task(local_id, RecordKind::ordinary, [](ClipTask& t) {
    t.status = "queued";
    t.message = "Preparing to resume task";
    t.error.reset();
  });
}

Result<std::optional<ClipTask>> TaskStore::set_task_edit_paths(std::string_view local_id,
                                                               const fs::path& edit_project_path,
                                                               const fs::path& edited_video_spec_path) {
  return change_task(local_id, RecordKind::ordinary, [&](ClipTask& t) {
    t.editProjectPath = path_to_record_text(edit_project_path);
    t.editedVideoSpecPath = path_to_record_text(edited_video_spec_path);
  });
}

Result<std::optional<ClipTask>> TaskStore::mark_task_render_complete(std::string_view local_id,
                                                                     const fs::path& output_video_path,
                                                                     const std::optional<std::string>& clip_id,
                                                                     const fs::path& video_spec_path) {
  return change_task(local_id, RecordKind::ordinary, [&](ClipTask& t) {
    t.status = "completed";
    t.progress = 1.0;
    t.message = "Local render complete";
    t.finalVideoPath = path_to_record_text(output_video_path);
    if (!clip_id) t.videoSpecPath = path_to_record_text(video_spec_path);
    t.error.reset();
  });
}

Result<std::optional<ClipTask>> TaskStore::mark_task_render_failed(std::string_view local_id, std::string error) {
  return change_task(local_id, RecordKind::failure, [&](ClipTask& t) {
    t.status = "completed";
    t.message = "Local render failed";
    t.error = std::move(error);
  });
}

Result<void> TaskStore::update_data(const std::function<void(StoreData&)>& fn) {
  return data_.update(kPoisonedLock, [&](StoreData& d) { fn(d); });
}

// ---- start-up recovery -------------------------------------------------------------

Result<void> StartupRecoveryList::set_list(std::vector<ClipTask> tasks) {
  return list_.update(kPoisonedLock, [&](std::optional<std::vector<ClipTask>>& list) {
    if (!list) list = std::move(tasks);
  });
}

Result<bool> StartupRecoveryList::has_list() {
  return list_.update(kPoisonedLock, [](std::optional<std::vector<ClipTask>>& list) { return list.has_value(); });
}

std::vector<ClipTask> StartupRecoveryList::claim_startup_recovery_tasks() {
  if (claimed_.exchange(true)) return {};
  auto guard = list_.lock(kPoisonedLock);
  if (!guard || !**guard) return {};
  return ***guard;
}

StartupRecoveryList& startup_recovery_list() {
  static StartupRecoveryList list;
  return list;
}

}  // namespace qv::app
