// Until the smart-clip orchestrator's own header is part of the build: its
// request record, field for field, so the orchestrator below can hand the
// stages their inputs through an injectable call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_analysis/analysis_frame.h"
#include "local_analysis/project_writer.h"
#include "local_analysis/step_runner.h"
#include "local_game_scene/game_scene_output.h"

namespace qv::smart_clip {

struct SmartClipRequest {
  std::string llm_endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model_id;
  std::optional<std::uint64_t> context_tokens;
  std::uint64_t timeout_secs = 1800;
  std::uint64_t retries = 2;
  std::uint64_t candidate_max_per_hour = 0;
  std::optional<std::string> llm_label;
  game_scene::GameSceneOutput game_scene;
  std::filesystem::path source_video, work_dir, game_config_root;
  std::vector<app::AnalysisFrame> frames;
  std::uint64_t sampled_frame_count = 0;
  std::filesystem::path frames_dir;
  std::filesystem::path audio_path;
  nlohmann::json transcript = nlohmann::json::object();
  double duration_sec = 0.0;
  std::string candidate_strategy;
  std::size_t stage_parallelism = 1;
  app::ProgressReporter progress;
  std::function<bool()> is_cancelled;
};

}  // namespace qv::smart_clip
