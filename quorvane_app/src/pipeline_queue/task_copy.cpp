// Reanalysis of a task in its own folder, and copying a task to a new one
// with another candidate strategy.
#include "task_store/config_values.h"
#include "commands/dispatcher.h"
#include "pipeline_queue/task_command_parts.h"
#include "pipeline_queue/task_commands.h"
#include "logger.h"
#include "quorvane/platform/random.h"
#include "task_runner/run_task.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The record is built from three places: user, server and recognition mode come from the current
// settings, the production preferences and video path from the source task, and the strategy from
// the caller. Nothing else of the source is taken over, so its job id, error and final video do
// not show up in the copy.
ClipTask copied_task(const AppConfig& config, const ClipTask& source, const std::string& local_id,
                     std::string strategy, const fs::path& temp_dir, const std::string& now) {
  ClipTask task;
  task.localId = local_id;
  task.userId = config.userId;
  task.serverUrl = config.serverUrl;
  task.candidateStrategy = std::move(strategy);
  task.llmMode = config.recognitionMode;
  task.productionPreferences = source.productionPreferences;
  task.sourceVideoPath = source.sourceVideoPath;
  // Only the path is recorded here. It lies in the new task's own temp folder, so the copy never
  // points at the preview of its source.
  task.previewVideoPath = path_to_record_text(temp_dir / "preview.mp4");
  task.status = "queued";
  task.message = "Task created";
  task.createdAt = now;
  task.updatedAt = now;
  return task;
}

}  // namespace

// The task is looked up by its server job id, but everything after that uses its local id. The job
// therefore works in the task's existing folder and no new record is made.
Result<ClipTask> reanalyze_task(const PipelineHandles& handles, std::string_view job_id_text,
                                const std::optional<TarnelCloudCredentials>& credentials) {
  TaskStore& store = *handles.store;
  const std::string job_id(trim_white_space(job_id_text));
  // An id of nothing but white space is empty after trimming and is refused here. Tasks without a
  // server job id cannot match below, because an empty optional never equals a string.
  if (job_id.empty()) return fail("Missing job_id");
  std::optional<ClipTask> found;
  for (ClipTask& task : store.list_tasks()) {
    if (task.serverJobId == job_id) {
      found = std::move(task);
      break;
    }
  }
  if (!found) return fail("No local record for this task; cannot reanalyze");
  const std::string& id = found->localId;
  if (handles.runtime->is_running(id)) return fail("Task is already running");
  QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(id));
  write_log(log_level::info, log_target::task, "reanalyze task local_id=" + id + " job_id=" + job_id);
  QV_TRY(create_task_folder(work_dir));

  // The record may have gone from the store since the lookup; the flag then stays false and
  // nothing is saved. The status is deliberately not part of this update, only message, error and
  // time.
  bool stored = false;
  QV_TRY(store.update_data([&](StoreData& data) {
    for (ClipTask& task : data.tasks) {
      if (task.localId != id) continue;
      task.message = "Preparing to reanalyze";
      task.error.reset();
      task.updatedAt = unix_time_seconds_string();
      stored = true;
      return;
    }
  }));
  if (stored) QV_TRY(store.save_state_file());
  QV_TRY_ASSIGN(AppConfig config, existing_task_config(store, *found, credentials));
  // The job receives a copy of the record as it was before the update above, because found is
  // still needed as the fallback of the return.
  enqueue_pipeline_job(handles, pipeline_job(PipelineJobKind::reanalyze, *found, std::move(config), work_dir));
  return store.find_task(id).value_or(*found);
}

Result<ClipTask> copy_task_with_strategy(const PipelineHandles& handles, const CopyTaskRequest& request) {
  TaskStore& store = *handles.store;
  const std::string source_id(trim_white_space(request.sourceLocalId));
  if (source_id.empty()) return fail("Missing source task ID");
  const std::optional<ClipTask> source = store.find_task(source_id);
  if (!source) return fail("Source task not found");
  // Used for the log line alone; a source that never got a server job is logged under its local
  // id.
  const std::string source_job = source->serverJobId.value_or(source->localId);
  // The video itself is not duplicated: both tasks refer to the same file, so it has to exist now.
  if (!names_regular_file(fs::path(source->sourceVideoPath))) return fail(std::string(kSourceVideoNotFound));
  AppConfig config = store.config_snapshot().value_or(default_app_config());
  QV_TRY(apply_tarnel_cloud_credentials(config, request.tarnelCloudCredentials));
  std::string strategy = normalize_candidate_strategy(request.candidateStrategy);

  const std::string local_id = platform::uuid_v4();
  write_log(log_level::info, log_target::task,
            "copy task source_local_id=" + source_id + " source_job_id=" + source_job + " new_local_id=" + local_id +
                " candidate_strategy=" + strategy);
  const std::string now = unix_time_seconds_string();
  QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(local_id));
  QV_TRY(create_task_folder(work_dir));
  QV_TRY(allow_asset_path(handles.app->asset_scope(), fs::path(source->sourceVideoPath)));
  QV_TRY_ASSIGN(fs::path temp_dir, task_temp_dir(local_id));
  QV_TRY(create_task_folder(temp_dir));

  // The strategy is moved away here, so the log line that prints it has to come earlier; config is
  // still whole and is moved only into the job.
  const ClipTask task = copied_task(config, *source, local_id, std::move(strategy), temp_dir, now);
  QV_TRY(store.insert_task(task));
  PipelineJob job = pipeline_job(PipelineJobKind::copy, task, std::move(config), work_dir);
  // pipeline_job leaves source_task empty, so the copy has to add it before the job is queued.
  job.source_task = *source;
  enqueue_pipeline_job(handles, std::move(job));
  return store.find_task(local_id).value_or(task);
}

}  // namespace qv::app
