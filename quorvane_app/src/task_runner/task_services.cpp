#include "task_runner/task_services.h"

#include "local_ai_runtime/local_ai_runtime.h"
#include "project_files/core_thumbnails.h"
#include "project_files/project_cover.h"
#include "quorvane/runtime.h"

namespace qv::app {
namespace {

// Until the analysis pipeline is part of the build, a run must say so rather
// than pretend to analyse.
class AnalysisNotBuilt final : public LocalAnalysis {
 public:
  Result<LocalAnalysisOutcome> run_local_analysis(const LocalAnalysisRequest&) override {
    return fail(std::string(kLocalAnalysisNotBuilt));
  }
  Result<void> remove_reanalysis_artifacts(const std::filesystem::path&) override { return {}; }
};

// No telemetry sender is built yet: events are dropped.
class NoTelemetry final : public TaskTelemetry {
 public:
  void send_task_created_event(const AppConfig&, const ClipTask&, const std::string&) override {}
  void send_task_stage_event(const AppConfig&, const ClipTask&, std::string_view, std::string_view,
                             const std::optional<std::string>&) override {}
  void send_task_finished_event(const AppConfig&, const ClipTask&, bool, const std::optional<std::string>&) override {}
};

class NoAccessToken final : public AccessTokenSource {
 public:
  std::optional<std::string> request_access_token() override { return std::nullopt; }
};

void start_real_cover_prewarm(CoverPrewarmPaths paths) {
  // Nobody waits for it; the prewarm logs its own failures.
  (void)Runtime::global().spawn_blocking([paths = std::move(paths)] {
    project_files::CoreThumbnailExtractor extractor;
    project_files::prewarm_project_cover(paths.source_video_path, paths.work_dir, paths.manifest_path,
                                         paths.highlight_script_path, paths.editing_script_path, extractor);
  });
}

}  // namespace

std::shared_ptr<const TaskServices> product_task_services() {
  auto services = std::make_shared<TaskServices>();
  services->analysis = std::make_shared<AnalysisNotBuilt>();
  services->telemetry = std::make_shared<NoTelemetry>();
  services->access_tokens = std::make_shared<NoAccessToken>();
  services->model_servers = std::make_shared<LocalAiRuntime>();
  services->start_cover_prewarm = start_real_cover_prewarm;
  return services;
}

}  // namespace qv::app
