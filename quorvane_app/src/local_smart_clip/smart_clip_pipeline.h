// The smart-clip run of one task: the stages in their fixed order over the
// task's work folder (game sessions and their games, rolling timeline
// summary, highlight candidates, event timeline, highlight script, clip
// items and the single-clip understanding), each step a checkpoint row of
// the work folder's "smart-clip.sqlite3" carrying one input fingerprint.
//
// Owns: the order of the stages, their progress marks (0.36 to 0.9), the
// fingerprint document, the reuse of the timeline summary, event timeline
// and highlight script files by their shape, the run's language-model
// settings (installed on the calling thread and restored on every way out)
// and the outcome record. Does not own: the stage bodies, the checkpoint
// protocol (local_analysis/step_runner.h), the project written from the
// outcome (local_analysis/project_writer.h).
//
// Error texts: those of the stages and the store, unchanged, and "cancelled"
// when the task is cancelled before the highlight candidates.
//
// Thread rules: runs entirely on the caller's thread (the event timeline and
// highlight script stages join their own workers before they return).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_analysis/project_writer.h"
#include "local_analysis/step_runner.h"
#include "local_game_scene/game_scene_output.h"
#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/game/game_identification.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr std::string_view kNoGameSessionsReason = "no game sessions detected";
// Raising it marks every earlier smart-clip checkpoint as made from other inputs.
inline constexpr std::uint64_t kCandidateSelectionPolicyVersion = 5;

struct SmartClipRequest {
  // Language-model back end of the run.
  std::string llm_endpoint;  // base URL; requests go to <base>/chat/completions
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;            // absent: the local model
  std::optional<std::uint64_t> context_tokens;    // context-size override
  std::uint64_t timeout_secs = 1800;              // held to 10..7200
  std::uint64_t retries = 2;                      // at most 10
  std::uint64_t candidate_max_per_hour = 0;
  std::optional<std::string> llm_label;           // "Tarnel Cloud LLM", "custom LLM"; absent: "Gemma"

  game_scene::GameSceneOutput game_scene;  // the classifier's frames and sessions

  std::filesystem::path source_video;
  std::filesystem::path work_dir;          // the task folder; its name is the task id
  std::filesystem::path game_config_root;  // the synced "game-study-result" folder
  std::vector<AnalysisFrame> frames;       // the analysis frames, in time order
  std::uint64_t sampled_frame_count = 0;
  std::filesystem::path frames_dir;        // the analysis-frames folder
  std::filesystem::path audio_path;        // the 16 kHz mono analysis WAV
  Json transcript = Json::object();        // the cleaned asr.json value
  double duration_sec = 0.0;
  std::string candidate_strategy;          // as configured ("auto", "rolling_window", ...)
  std::size_t stage_parallelism = 1;       // 2 with the cloud model, else 1

  app::ProgressReporter progress;      // the task's stage updates; refuses with "cancelled"
  std::function<bool()> is_cancelled;  // empty: never

  // Sleeper, clock and model profiles of the requests (tests shorten the waits).
  const LlmRequestServices* services = &default_llm_request_services();
};

// The fingerprint document of the run (keys in byte order when written).
[[nodiscard]] Json smart_clip_fingerprint_input(const SmartClipRequest& request);

// Runs every stage and answers the outcome: analysis_status "completed", or
// "unsupported_content" with reason "no game sessions detected" when the
// classifier found no gameplay session (then no stage runs on the fallback
// session and the outcome holds it with no highlights).
[[nodiscard]] Result<app::SmartClipOutcome> run_smart_clip_pipeline(const SmartClipRequest& request);

}  // namespace qv::smart_clip
