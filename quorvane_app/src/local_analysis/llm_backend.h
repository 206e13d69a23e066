// Which language-model back end the smart-clip stages and single-clip
// precision use, and which speech back end refines clip captions, decided by
// the run's recognition mode: "tarnelcloud" (the cloud service), "custom" (a
// user-configured OpenAI-compatible provider, speech still local), anything
// else local (the local language-model and speech servers).
//
// Owns: the settings each mode gives and the checks of the custom provider.
// Does not own: the local servers (reached through AnalysisModelServers, which
// the orchestrator backs with the shared local AI runtime) or stopping them.
//
// Error texts: "Custom LLM endpoint is required", "Custom LLM API key is
// required", the cloud-settings texts of pipeline_input.h, and the servers'
// own start-up texts.
//
// Thread rules: runs on the analysis thread; the server calls take the
// runtime's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_analysis/model_servers.h"
#include "local_analysis/step_runner.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::app {

enum class LlmMode { local, tarnelcloud, custom };

struct LlmBackendChoice {
  LlmMode mode = LlmMode::local;
  bool remote = false;
  std::string api_base;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::uint64_t> context_tokens;
  std::uint64_t timeout_seconds = 1800;
  std::uint32_t retry_count = 2;
  std::uint64_t candidates_per_hour = 30;
  std::optional<std::string> provider_label;
};

// `config` is the run's effective configuration (`recognitionMode` the
// run's mode). Reports 0.36 with the mode's message before the custom checks and before
// the local server starts; in the local mode the server runs on success.
[[nodiscard]] Result<LlmBackendChoice> resolve_llm_backend(const AppConfig& config,
                                                           const ProgressReporter& report,
                                                           const AnalysisModelServers& servers);

struct CaptionSpeechBackend {
  std::string api_base;
  std::optional<std::string> api_key;
  std::string model;
};

// The cloud speech service in mode "tarnelcloud", else the local speech
// server (started here) with model "whisper-1" and no key.
[[nodiscard]] Result<CaptionSpeechBackend> resolve_caption_speech_backend(
    const AnalysisModelServers& servers, std::string_view recognition_mode, std::string_view whisper_model,
    std::string_view cloud_asr_base_url, std::string_view cloud_asr_api_key, std::string_view cloud_asr_model);

}  // namespace qv::app
