// The analysis input document ("local-pipeline-input.json"), whose SHA-256 is
// the input fingerprint every checkpoint row carries, and the sampling
// contract ("local-sampling-contract.json").
//
// Owns: what the document holds (source identity, fixed versions, the run's
// speech and language-model settings, candidate settings, the game
// configuration digest), the compact canonical text that is hashed, the two
// cloud-settings checks, and the compare-and-store of both files. Does not own:
// what a changed document removes (artifact_sets.h) or the steps.
//
// Error texts: "Tarnel Cloud LLM credentials are missing", "Tarnel Cloud ASR
// credentials are missing", and the operating system's texts.
//
// Thread rules: pure functions apart from reading files; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::app {

// The input document's fixed versions; changing one invalidates every
// earlier analysis.
inline constexpr std::string_view kPipelineVersion = "local-smart-clip-v12";
inline constexpr std::string_view kVadVersion = "silero-v6.2-onnx-1a153a22-client-v1";
inline constexpr std::string_view kFrameSource = "original_video_png";
inline constexpr std::string_view kSessionModel = "efficientnet-b0-best.onnx";
inline constexpr std::string_view kDefaultVisionModel = "gemma-4-e4b";

[[nodiscard]] std::array<unsigned char, 32> sha256_digest(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Context tokens limited to 32768..65536; candidates per hour limited to 120,
// 0 counting as 1.
[[nodiscard]] std::uint64_t clamp_context_tokens(std::uint64_t tokens);
[[nodiscard]] std::uint64_t limit_candidates_per_hour(std::uint64_t per_hour);

// SHA-256 of the value's compact text (keys sorted at every level, only the
// quotation mark, backslash and control characters escaped), lowercase hex.
[[nodiscard]] std::string fingerprint_hex(const json::Value& value);

// Checked cloud endpoint: each text trimmed of white space, the base URL
// without trailing "/".
struct TarnelCloudEndpoint {
  std::string base_url;
  std::string api_key;
  std::string model;
};
[[nodiscard]] Result<TarnelCloudEndpoint> require_tarnel_cloud_llm_credentials(std::string_view base_url,
                                                                             std::string_view api_key,
                                                                             std::string_view model);
[[nodiscard]] Result<TarnelCloudEndpoint> require_tarnel_cloud_asr_credentials(std::string_view base_url,
                                                                             std::string_view api_key,
                                                                             std::string_view model);

// What else the document records besides the run's effective settings
// (whose `recognitionMode` is the run's mode).
struct PipelineInputSource {
  std::filesystem::path source_path;
  std::string candidate_strategy;
  double duration_hint_sec = 0.0;
  std::filesystem::path game_config_dir;
};

// {"fingerprint", "input", "schema_version": "1.0"}.
[[nodiscard]] Result<json::Value> build_pipeline_input(const AppConfig& config, const PipelineInputSource& source);

// Appends {"path", "sha256"} for every .md/.json file (any letter case) under
// `dir`, depth first; "path" is relative to `root`.
[[nodiscard]] Result<void> collect_game_config_files(const std::filesystem::path& root,
                                                     const std::filesystem::path& dir, json::Value& list);

// {"sampling_version": 2, "schema_version": "1.0"}.
[[nodiscard]] json::Value sampling_contract();

// The orchestrator's comparison before the store opens: a missing, unreadable
// or different "local-pipeline-input.json" resets the analysis artifacts and
// stores the new document; a missing or different
// "local-sampling-contract.json" runs the sampling invalidation and stores the
// contract. Equal files stay untouched. Returns the step fingerprint
// (fingerprint_hex of the whole document).
[[nodiscard]] Result<std::string> store_pipeline_input(const std::filesystem::path& work_dir,
                                                       const json::Value& document);

}  // namespace qv::app
