/*
 * Starts a task from a video the user picked, and holds helpers that the copy, reanalyze and
 * resume commands share. start_task goes from settings to source check, folders, stored record and
 * queued job, and each step that fails ends the command before the next. register_task_states
 * creates the queue and runtime objects the commands work with; the pipeline queue and the
 * registered model servers come from one services object, so both sides act on the same servers.
 */
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "commands/dispatcher.h"
#include "pipeline_queue/task_command_parts.h"
#include "pipeline_queue/task_commands.h"
#include "local_analysis_run/local_analysis_run.h"
#include "logger.h"
#include "quorvane/platform/random.h"
#include "task_runner/run_task.h"
#include "task_runner/stage_updates.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The text after the last "." of the file name; empty without one or when
// the name is not UTF-8.
std::string source_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // "clip.final.mp4" gives "mp4" and "clip." gives an empty text. The result is only logged, so an
  // odd name never stops a start.
  std::string ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string();
}

// The source as the task keeps it: absolute, since renders and exports run
// long after, from a folder the application chose; "." steps dropped, ".."
// kept (it may pass through a link).
fs::path absolute_source(const std::string& given) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(given), ec);
  // The path is then kept as given, and the caller's regular file check decides whether it is
  // usable.
  if (ec) return fs::path(given);
  fs::path out;
  for (const fs::path& part : absolute) {
    // "/home/./video/../clip.mp4" becomes "/home/video/../clip.mp4": the single dot goes and the
    // double one stays.
    if (part != ".") out /= part;
  }
  return out;
}

std::uintmax_t source_size_bytes(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // fs::file_size returns the largest possible value on failure, which would look like a real size
  // in the log; 0 is given instead.
  return ec ? 0 : size;
}

ClipTask new_task(const AppConfig& config, const StartTaskRequest& request, const fs::path& source,
                  const std::string& local_id, const fs::path& temp_dir, const std::string& now) {
  ClipTask task;
  task.localId = local_id;
  task.userId = config.userId;
  task.serverUrl = config.serverUrl;
  // A new task takes its strategy from the settings, while a copied one gets it from the request.
  task.candidateStrategy = config.candidateStrategy;
  task.llmMode = config.recognitionMode;
  task.productionPreferences = request.productionPreferences;
  task.sourceVideoPath = path_to_record_text(source);
  task.previewVideoPath = path_to_record_text(temp_dir / "preview.mp4");
  task.status = "queued";
  task.message = "Task created";
  task.progress = 0.0;
  task.createdAt = now;
  task.updatedAt = now;
  return task;
}

}  // namespace

Result<void> create_task_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is not an error, which is why reanalyze and resume can call this
  // for a task that has run before.
  fs::create_directories(folder, ec);
  if (ec) return fail(io_error_text(ec));
  return {};
}

Result<AppConfig> existing_task_config(const TaskStore& store, const ClipTask& task,
                                       const std::optional<TarnelCloudCredentials>& credentials) {
  // The credentials are applied last and to this local config only; the store is const here.
  AppConfig config = task_run_config(store.config_snapshot(), task);
  QV_TRY(apply_tarnel_cloud_credentials(config, credentials));
  return config;
}

PipelineJob pipeline_job(PipelineJobKind kind, ClipTask task, AppConfig config, fs::path work_dir) {
  // The id is copied before the record is moved into the job; read afterwards, it could be empty.
  std::string local_id = task.localId;
  return PipelineJob{.task = std::move(task),
                     .source_task = std::nullopt,
                     .local_id = std::move(local_id),
                     .config = std::move(config),
                     .work_dir = std::move(work_dir),
                     .kind = kind};
}

std::shared_ptr<PipelineQueue> register_task_states(StateRegistry& states) {
  const std::shared_ptr<const TaskServices> services = product_task_services();
  auto pipeline = std::make_shared<PipelineQueue>(services);
  states.manage(StateObject::task_runtime, std::make_shared<TaskRuntime>());
  states.manage(StateObject::pipeline_queue, pipeline);
  const auto data_dir = app_data_dir();
  // Without a data folder the queue file is looked for in the current directory, so registration
  // goes on.
  auto renders = render::ClipRenderQueue::load((data_dir ? *data_dir : std::filesystem::path(".")) /
                                               std::string(render::kQueueFileName));
  states.manage(StateObject::clip_render_queue, renders);
  // One render queue is registered under the same key in two forms, as itself and as the view that
  // project deletion uses. The pointer is moved here, so this line must come second.
  states.manage(StateObject::clip_render_queue, project_renders(std::move(renders)));
  states.manage(StateObject::local_ai_runtime, services->model_servers);
  return pipeline;
}

Result<ClipTask> start_task(const PipelineHandles& handles, const StartTaskRequest& request,
                            const AuthContext& auth) {
  TaskStore& store = *handles.store;
  AppConfig config = store.config_snapshot().value_or(default_app_config());
  QV_TRY(apply_tarnel_cloud_credentials(config, request.tarnelCloudCredentials));
  if (request.sourceVideoPath.empty()) return fail(std::string(kSelectValidVideo));
  const fs::path source = absolute_source(request.sourceVideoPath);
  if (!names_regular_file(source)) return fail(std::string(kSelectValidVideo));

  const std::string local_id = platform::uuid_v4();
  // The extension and size are logged, but not the path the user chose.
  write_log(log_level::info, log_target::task,
            "start task local_id=" + local_id + " source_ext=" + source_extension(source) +
                " source_size_bytes=" + std::to_string(source_size_bytes(source)));
  const std::string now = unix_time_seconds_string();
  QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(local_id));
  QV_TRY(create_task_folder(work_dir));
  QV_TRY(allow_asset_path(handles.app->asset_scope(), source));
  QV_TRY_ASSIGN(fs::path temp_dir, task_temp_dir(local_id));
  QV_TRY(create_task_folder(temp_dir));

  const ClipTask task = new_task(config, request, source, local_id, temp_dir, now);
  QV_TRY(store.insert_task(task));
  // Sent only once the record is stored, so a task that could not be inserted is never reported as
  // created.
  handles.pipeline->services().telemetry->send_task_created_event(config, task, auth.accessToken);

  // The job gets copies because the record is still needed for the return, should the store no
  // longer have it.
  enqueue_pipeline_job(handles, pipeline_job(PipelineJobKind::run, task, config, work_dir));
  return store.find_task(local_id).value_or(task);
}

}  // namespace qv::app
