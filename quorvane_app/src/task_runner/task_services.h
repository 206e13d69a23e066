// The ports through which a task's run reaches subsystems that live outside
// the task lifecycle: the local analysis, usage telemetry, the page's access
// token, the local model servers and the project cover prewarm. Start-up
// hands one TaskServices to the pipeline queue; tests hand fakes.
//
// Owns: the interfaces and the request and outcome records of the local
// analysis. The product's set is made above this module
// (local_analysis_run/local_analysis_run.h: product_task_services).
// Does not belong here: the analysis itself, the telemetry sender, the model
// servers, the token bridge (their subsystems implement these interfaces).
//
// Thread rules: every member of every interface may be called from any
// thread, also from several task threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_runner/task_cancel.h"

namespace qv::app {

class AppHandle;
class TaskStore;
struct TaskServices;

// What the stages of a run hand to update_task_stage (stage_updates.h). The
// pointers are borrowed and outlive the run.
struct TaskStageReporter {
  AppHandle* app = nullptr;
  TaskStore* store = nullptr;
  const TaskServices* services = nullptr;
  std::string local_id;
};

// One call of the local analysis: everything it may read of the task and of
// its effective configuration. The analysis reaches the local model servers
// through its own reference to them.
struct LocalAnalysisRequest {
  std::filesystem::path source_video_path;
  std::filesystem::path work_dir;
  std::string local_id;
  std::string whisper_model;
  std::string recognition_mode;
  std::string provider_base_url;
  std::string provider_api_key;
  std::string provider_model;
  std::uint64_t provider_context_tokens = 0;
  // The cloud endpoints, keys and limits of the run, as
  // apply_tarnel_cloud_credentials put them into the configuration.
  TarnelCloudCredentials cloud;
  std::uint64_t local_candidate_max_per_hour = 0;
  bool enable_hardware_decode = true;
  std::string candidate_strategy;
  ProductionPreferences production_preferences;
  bool reanalyze = false;
  // Stages test it (or is_task_cancelled) between units of work and then
  // answer kCancelled.
  CancelFlag cancel;
  TaskStageReporter reporter;
};

// The success result of the analysis.
struct LocalAnalysisOutcome {
  std::optional<std::string> upstream_job_id;
  std::filesystem::path manifest_path;
  std::filesystem::path highlight_script_path;
  std::filesystem::path editing_script_path;
  std::filesystem::path video_spec_path;
  // "unsupported_content" when the video holds no usable gameplay.
  std::string analysis_status;
  std::optional<std::string> message;
};

// The local analysis pipeline's entry points.
class LocalAnalysis {
 public:
  virtual ~LocalAnalysis() = default;
  // Runs the whole analysis in request.work_dir, reporting every stage
  // through update_task_stage with request.reporter. Answers the outcome, the
  // user-facing error text, or kCancelled when it was stopped.
  [[nodiscard]] virtual Result<LocalAnalysisOutcome> run_local_analysis(const LocalAnalysisRequest& request) = 0;
  // Deletes the intermediate analysis artifacts of a task folder by name,
  // called once the completion is recorded; the deletion may finish later.
  [[nodiscard]] virtual Result<void> remove_reanalysis_artifacts(const std::filesystem::path& work_dir) = 0;
};

// The three task events of usage telemetry. Each sends nothing unless the
// configuration's usageAnalytics is on, never blocks on the network and
// reports its own failures to the session log.
class TaskTelemetry {
 public:
  virtual ~TaskTelemetry() = default;
  virtual void send_task_created_event(const AppConfig& config, const ClipTask& task,
                                       const std::string& access_token) = 0;
  virtual void send_task_stage_event(const AppConfig& config, const ClipTask& task, std::string_view message,
                                     std::string_view status, const std::optional<std::string>& access_token) = 0;
  virtual void send_task_finished_event(const AppConfig& config, const ClipTask& task, bool success,
                                        const std::optional<std::string>& access_token) = 0;
};

// Asks the page for the signed-in user's access token (may wait up to the
// bridge's limit). None when there is no token or the request failed.
class AccessTokenSource {
 public:
  virtual ~AccessTokenSource() = default;
  [[nodiscard]] virtual std::optional<std::string> request_access_token() = 0;
};

// The local speech-recognition and language-model servers.
class LocalModelServers {
 public:
  virtual ~LocalModelServers() = default;
  // Stops both servers; never fails.
  virtual void stop_local_ai_runtimes() = 0;
};

// The paths the project cover prewarm reads after a completed run.
struct CoverPrewarmPaths {
  std::filesystem::path source_video_path;
  std::filesystem::path work_dir;
  std::filesystem::path manifest_path;
  std::filesystem::path highlight_script_path;
  std::filesystem::path editing_script_path;
};

// Starts the cover prewarm without waiting for it; it logs its own failures.
using CoverPrewarmStarter = std::function<void(CoverPrewarmPaths)>;

struct TaskServices {
  std::shared_ptr<LocalAnalysis> analysis;
  std::shared_ptr<TaskTelemetry> telemetry;
  std::shared_ptr<AccessTokenSource> access_tokens;
  std::shared_ptr<LocalModelServers> model_servers;
  CoverPrewarmStarter start_cover_prewarm;
};

}  // namespace qv::app
