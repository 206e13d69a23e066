/*
 * Wires the analysis run to the product's real surroundings. product_task_services creates one
 * LocalAiRuntime, binds its servers into an AnalysisParts value, wraps that in a LocalAnalysis
 * implementation and returns both in one TaskServices record. A task enters through the
 * LocalAnalysis interface, which turns its request into progress and cancel callbacks, calls the
 * free run function and maps the resulting files to the task's outcome. Deleting old artifacts and
 * prewarming the cover go to the blocking pool, so their callers do not wait.
 */
#include <utility>

#include "telemetry/telemetry_events.h"
#include "game_config_sync/game_config_sync.h"
#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "local_analysis/artifact_sets.h"
#include "local_analysis_run/local_analysis_run.h"
#include "logger.h"
#include "project_files/core_thumbnails.h"
#include "project_files/project_cover.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/runtime.h"
#include "access_token.h"
#include "quorvane/version.h"
#include "task_runner/stage_updates.h"
#include "task_runner/task_cancel.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

class PipelineAnalysis final : public LocalAnalysis {
 public:
  explicit PipelineAnalysis(AnalysisParts parts) : parts_(std::move(parts)) {}

  Result<LocalAnalysisOutcome> run_local_analysis(const LocalAnalysisRequest& request) override {
    const TaskStageReporter& reporter = request.reporter;
    // The reporter is captured by reference because the request outlives this synchronous call;
    // the callbacks must not be kept after the run returns. The id is copied.
    const AnalysisTask task{
        .report = [&reporter](double progress, std::string_view message) {
          return update_task_stage(reporter, "running", progress, message);
        },
        .is_cancelled = [id = request.local_id] { return is_task_cancelled(id); }};
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    QV_TRY_ASSIGN(DerivedProjectFiles files, qv::app::run_local_analysis(request, task, parts_));
    return LocalAnalysisOutcome{.upstream_job_id = files.execution_id,
                                .manifest_path = files.manifest_path,
                                .highlight_script_path = files.highlight_script_path,
                                .editing_script_path = files.editing_script_path,
                                .video_spec_path = files.video_spec_path,
                                .analysis_status = files.analysis_status,
                                .message = files.reason};
  }
  // The entries are renamed aside at once and deleted on the blocking pool:
  // freeing thousands of frames can take seconds on a busy disk, and the
  // task is complete already. A later run of the task never sees them.
  Result<void> remove_reanalysis_artifacts(const fs::path& work_dir) override {
    // Only this step can fail the call. Once the entries are set aside, a failed deletion is
    // merely logged, and the caller has already had its success.
    QV_TRY_ASSIGN(std::optional<fs::path> aside, set_aside_reanalysis_artifacts(work_dir));
    if (!aside) return {};
    (void)Runtime::global().spawn_blocking([aside = std::move(*aside)] {
      std::error_code ec;
      fs::remove_all(aside, ec);
      if (ec) {
        write_log(log_level::warn, log_target::task,
                  "failed to remove set-aside pipeline artifacts " + aside.filename().string() + ": " + ec.message());
      }
    });
    return {};
  }

 private:
  // Set once in the constructor and lent to each run as a const reference, so overlapping runs
  // share the same parts.
  AnalysisParts parts_;
};

// The signed-in user's token from the page, through the access-token bridge.
class BridgeAccessToken final : public AccessTokenSource {
 public:
  std::optional<std::string> request_access_token() override {
    auto token = request_access_token_from_ui();
    // The reason for a failed request is dropped here; the caller learns only that there is no
    // token.
    if (!token) return std::nullopt;
    return std::move(*token);
  }
};

// Takes the paths by value and moves them into the job, which may still be running after the
// caller's own record is gone.
void start_real_cover_prewarm(CoverPrewarmPaths paths) {
  // Nobody waits for it; the prewarm logs its own failures.
  (void)Runtime::global().spawn_blocking([paths = std::move(paths)] {
    project_files::CoreThumbnailExtractor extractor;
    project_files::prewarm_project_cover(paths.source_video_path, paths.work_dir, paths.manifest_path,
                                         paths.highlight_script_path, paths.editing_script_path, extractor);
  });
}

}  // namespace

AnalysisModelServers bind_model_servers(LocalAiRuntime& runtime) {
  // The callbacks copy this pointer and own nothing, so the runtime must outlive every copy of the
  // returned record.
  LocalAiRuntime* rt = &runtime;
  // Designated initialisers must follow the declaration order of the members, so a new server call
  // goes at its declared place in this list.
  return AnalysisModelServers{
      .check_programs = [](bool speech, bool language) { return require_local_ai_programs(speech, language); },
      .ensure_llm = [rt] { return ensure_gemma_runtime(*rt); },
      .llm_context_tokens = [rt] { return gemma_context_tokens(*rt); },
      .ensure_whisper = [rt](std::string_view model) { return ensure_whisper_runtime(*rt, model); },
      .whisper_uses_vulkan = [rt] { return whisper_uses_vulkan(*rt); },
      .restart_whisper_on_cpu = [rt](std::string_view model) { return restart_whisper_on_cpu(*rt, model); },
      .restart_ended_server = restart_ended_local_server,
      .begin_analysis = [rt] { forget_gpu_failures(*rt); },
      .stop_whisper = [rt] { stop_whisper_runtime(*rt); },
      .stop_llm = [rt] { stop_gemma_runtime(*rt); },
  };
}

Result<fs::path> desktop_shell_data_dir() {
  QV_TRY_ASSIGN(const fs::path data_home, platform::data_home_dir());
  // Only the path is formed; the folder is not created or checked here.
  return data_home / "com.quorvane.app";
}

AnalysisParts product_analysis_parts(LocalAiRuntime& runtime) {
  return AnalysisParts{
      .servers = bind_model_servers(runtime),
      .run_smart_clip = smart_clip::run_smart_clip_pipeline,
      .shell_data_dir = desktop_shell_data_dir,
      .sync_game_config = [](const fs::path& dir) {
        return game_config::sync_game_config(dir, {.app_version = std::string(kProductVersion)});
      },
      .classifier = {},
  };
}

std::shared_ptr<LocalAnalysis> make_local_analysis(AnalysisParts parts) {
  return std::make_shared<PipelineAnalysis>(std::move(parts));
}

std::shared_ptr<const TaskServices> product_task_services() {
  // Created first because the analysis parts point into it; storing the same shared pointer in the
  // services is what keeps those pointers valid.
  auto runtime = std::make_shared<LocalAiRuntime>();
  auto services = std::make_shared<TaskServices>();
  // The runtime outlives every run: the services hold it as the model servers.
  services->analysis = make_local_analysis(product_analysis_parts(*runtime));
  services->telemetry = std::make_shared<TelemetrySender>();
  services->access_tokens = std::make_shared<BridgeAccessToken>();
  services->model_servers = runtime;
  services->start_cover_prewarm = start_real_cover_prewarm;
  return services;
}

}  // namespace qv::app
