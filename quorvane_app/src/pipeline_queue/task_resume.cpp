// Resume of one task, the start-up marking of interrupted tasks and the
// recovery of every interrupted task.
#include <algorithm>
#include <array>

#include "pipeline_queue/task_command_parts.h"
#include "pipeline_queue/task_commands.h"
#include "logger.h"
#include "task_runner/run_task.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The size is a template parameter so that status sets of different lengths can share the search.
// The match is exact, including case.
template <std::size_t N>
bool is_one_of(std::string_view status, const std::array<std::string_view, N>& set) {
  return std::ranges::find(set, status) != set.end();
}

// Tasks no worker of a new process owns.
constexpr std::array<std::string_view, 6> kInFlight = {"queued",    "created",     "running",
                                                       "uploading", "transcoding", "downloading"};
// Tasks that start-up recovery queues again ("created" and "failed" are not).
constexpr std::array<std::string_view, 6> kRecoverable = {"queued",      "running",     "uploading",
                                                          "transcoding", "downloading", "interrupted"};

// Both places are asked because neither covers the other: a waiting job has no worker yet, and an
// aborted worker stays in the running set after its queue slot was freed.
bool has_job(const PipelineHandles& handles, std::string_view local_id) {
  return handles.runtime->is_running(local_id) || handles.pipeline->contains(local_id);
}

}  // namespace

Result<ClipTask> resume_task(const PipelineHandles& handles, std::string_view local_id,
                             const std::optional<TarnelCloudCredentials>& credentials) {
  TaskStore& store = *handles.store;
  const std::optional<ClipTask> found = store.find_task(local_id);
  if (!found) return fail("Task not found");
  if (found->status == "completed") return fail("Task already completed");
  if (!is_resumable_status(found->status)) return fail("Task cannot continue in its current state");
  if (!names_regular_file(fs::path(found->sourceVideoPath))) {
    return fail("Source video file not found; cannot resume task");
  }
  // The checks run before the record is touched, so a refused resume leaves the stored task as it
  // was.
  if (has_job(handles, local_id)) return fail("Task is already running");
  QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(local_id));
  write_log(log_level::info, log_target::task, "resume task local_id=" + std::string(local_id));
  QV_TRY(create_task_folder(work_dir));
  // An empty result means the task vanished after the lookup above. From here on the marked record
  // is used, not the one found first, so config and job match what the store now holds.
  QV_TRY_ASSIGN(std::optional<ClipTask> marked, store.mark_task_resuming(local_id));
  if (!marked) return fail("Task not found");
  QV_TRY_ASSIGN(AppConfig config, existing_task_config(store, *marked, credentials));
  enqueue_pipeline_job(handles, pipeline_job(PipelineJobKind::run, *marked, std::move(config), work_dir));
  return store.find_task(local_id).value_or(*marked);
}

// Marking happens only while the recovery list is unset; later calls just return the tasks.
// Without that gate a second call would mark tasks that this process has queued or started itself.
Result<std::vector<ClipTask>> mark_interrupted_tasks(TaskStore& store) {
  // The lock is held until the function returns, so two callers at once cannot both find the list
  // unset and mark twice.
  QV_TRY_ASSIGN(auto list, startup_recovery_list().lock().lock(kPoisonedLock));
  if (!list->has_value()) {
    std::size_t count = 0;
    QV_TRY(store.update_data([&](StoreData& data) {
      for (ClipTask& task : data.tasks) {
        if (!is_one_of(task.status, kInFlight)) continue;
        task.status = "interrupted";
        task.message = kInterruptedAtStartup;
        task.error.reset();
        ++count;
      }
    }));
    if (count > 0) {
      // A failed save leaves the list unset, so the next call tries again.
      QV_TRY(store.save_state_file());
      write_log(log_level::info, log_target::task, "marked interrupted local pipeline tasks count=" + std::to_string(count));
    }
    // The list also takes in tasks that were interrupted before this call. With one task
    // "running", one "interrupted" and one "completed", count is 1 but the list gets two entries.
    std::vector<ClipTask> interrupted;
    for (ClipTask& task : store.list_tasks()) {
      if (task.status == "interrupted") interrupted.push_back(std::move(task));
    }
    *list = std::move(interrupted);
  }
  return store.list_tasks();
}

Result<std::uint64_t> resume_interrupted_tasks(const PipelineHandles& handles,
                                               const std::optional<TarnelCloudCredentials>& credentials) {
  std::uint64_t count = 0;
  for (ClipTask& task : handles.store->list_tasks()) {
    // A task that already has a job is passed over, so calling this again does not queue it twice.
    if (!is_one_of(task.status, kRecoverable) || has_job(handles, task.localId)) continue;
    if (!names_regular_file(fs::path(task.sourceVideoPath))) continue;
    // A missing video skips just that task, whereas a folder or settings error ends the whole
    // call; jobs queued in earlier rounds stay queued.
    QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(task.localId));
    QV_TRY(create_task_folder(work_dir));
    QV_TRY_ASSIGN(AppConfig config, existing_task_config(*handles.store, task, credentials));
    // The record is moved into the job, so the config must be worked out from it beforehand. Only
    // jobs for which enqueue_pipeline_job returns true are counted.
    if (enqueue_pipeline_job(handles, pipeline_job(PipelineJobKind::run, std::move(task), std::move(config),
                                                   std::move(work_dir)))) {
      ++count;
    }
  }
  return count;
}

}  // namespace qv::app
