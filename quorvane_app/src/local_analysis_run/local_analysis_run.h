// The local analysis of one task, end to end: from the source video to the
// editable project in the task's work folder, through the checkpointed steps
// in their fixed order (input fingerprint, audio, transcript, analysis
// frames, gameplay sessions, language-model back end, smart-clip stages,
// caption refinement, single-clip precision, project files).
//
// Owns: the order of the steps, every reuse decision between runs, which
// back ends run, when the local model servers start and stop (at most one at
// a time), the progress values of the hand-over points and the cancel tests
// between steps; the product's TaskServices, whose analysis is this one.
// Does not own: the work of any step (local_analysis/, local_game_scene/,
// local_smart_clip/), the servers themselves (local_ai_runtime/), the task
// record (task_runner/ stores progress, completion and failure).
//
// Error texts: "cancelled", "Single-clip caption checkpoint is invalid",
// "Single-clip precision checkpoint is invalid", the operating system's texts
// for the work and frames folders, and every called step's text unchanged.
//
// Thread rules: the whole run happens on the caller's (the task job's)
// thread; steps that fan out join their workers before they return, except
// that the classifier's networks are made ready on the blocking pool while
// the frames are extracted, and its used memory is given back there while
// the later steps run; the run waits for both before it returns. Runs of
// different tasks may overlap; the model servers take their own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_analysis/model_servers.h"
#include "local_analysis/project_writer.h"
#include "local_analysis/step_runner.h"
#include "local_smart_clip/smart_clip_pipeline.h"
#include "local_game_scene/local_game_scene.h"
#include "quorvane/result.h"
#include "task_runner/task_services.h"

namespace qv::app {

class LocalAiRuntime;

inline constexpr std::string_view kCaptionCheckpointInvalid = "Single-clip caption checkpoint is invalid";
inline constexpr std::string_view kPrecisionCheckpointInvalid = "Single-clip precision checkpoint is invalid";

// What a run reaches outside the task: the product binds the real parts
// (product_analysis_parts); tests replace single members.
struct AnalysisParts {
  AnalysisModelServers servers;
  // The smart-clip stages.
  std::function<Result<SmartClipOutcome>(const smart_clip::SmartClipRequest&)> run_smart_clip;
  // The desktop shell's per-application data folder ("game-study-result" lives there).
  std::function<Result<std::filesystem::path>()> shell_data_dir;
  // Brings <folder>/game-study-result up to date: the version just installed, or none.
  std::function<Result<std::optional<std::string>>(const std::filesystem::path&)> sync_game_config;
  game_scene::ClassifierBackends classifier;
};

// Everything bound to the running task: its stage updates and cancel test.
struct AnalysisTask {
  ProgressReporter report;
  std::function<bool()> is_cancelled;
};

// The run. `request.cancel` is handed to the media core for audio and frames.
[[nodiscard]] Result<DerivedProjectFiles> run_local_analysis(const LocalAnalysisRequest& request,
                                                             const AnalysisTask& task, const AnalysisParts& parts);

// The local AI runtime's servers as the steps call them.
[[nodiscard]] AnalysisModelServers bind_model_servers(LocalAiRuntime& runtime);
// <data home>/com.quorvane.app.
[[nodiscard]] Result<std::filesystem::path> desktop_shell_data_dir();
// The real parts over `runtime`.
[[nodiscard]] AnalysisParts product_analysis_parts(LocalAiRuntime& runtime);

// The task lifecycle's port: stage updates through update_task_stage, the
// cancel test through the task cancel registry.
[[nodiscard]] std::shared_ptr<LocalAnalysis> make_local_analysis(AnalysisParts parts);

// The services of this build: this analysis, telemetry that sends nothing, no
// access token, one local AI runtime shared by the analysis and the task
// commands, and the cover prewarm on the blocking pool.
[[nodiscard]] std::shared_ptr<const TaskServices> product_task_services();

}  // namespace qv::app
