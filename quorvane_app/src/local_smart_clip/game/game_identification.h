// Game identification from frames: one chat request (up to three attempts when
// the answer holds no JSON object) that asks whether a handful of frames come
// from a video game, and which game, genre and tags; the answer becomes a
// `GameDetection` record stamped with detection policy version 2.
//
// Thread rules: runs on the calling thread with its language-model settings;
// keeps no state, writes no file, logs nothing of its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr std::uint64_t kGameDetectionPolicyVersion = 2;

[[nodiscard]] std::string game_detection_system_prompt(const std::vector<std::string>& known_slugs);
[[nodiscard]] Json game_detection_schema();
// The display name of a known slug: games/<slug>/summary.json's non-blank
// "game_name" as stored, else the built-in name.
[[nodiscard]] std::string game_display_name(const std::filesystem::path& game_config_root, std::string_view slug);

[[nodiscard]] Result<Json> detect_game_in_frames(std::string_view endpoint, const std::vector<AnalysisFrame>& frames,
                                                 const std::filesystem::path& game_config_root,
                                                 const std::vector<std::string>& known_slugs,
                                                 const LlmRequestServices& services = default_llm_request_services());

}  // namespace qv::smart_clip
