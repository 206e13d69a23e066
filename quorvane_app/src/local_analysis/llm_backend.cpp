/*
 * Turns the run's recognition mode into connection settings for the language model and for caption
 * speech. Each function compares the mode text, and a value it has no branch for falls through to
 * the local server. Remote settings are trimmed and the required ones checked before they are
 * copied into the result, while the local branches start a server and take the address it returns.
 * A failed check, progress report or server start ends the call with that error, so a caller gets
 * no half-filled choice.
 */
#include "local_analysis/llm_backend.h"

#include <algorithm>

#include "local_analysis/pipeline_input.h"
#include "quorvane/text.h"

namespace qv::app {
Result<LlmBackendChoice> resolve_llm_backend(const AppConfig& s, const ProgressReporter& report,
                                             const AnalysisModelServers& servers) {
  LlmBackendChoice c;
  if (s.recognitionMode == "tarnelcloud") {
    // Checked before the progress report, so missing credentials fail without a 0.36 update.
    QV_TRY_ASSIGN(const TarnelCloudEndpoint e, require_tarnel_cloud_llm_credentials(
                                                   s.tarnelCloudLlmBaseUrl, s.tarnelCloudLlmApiKey, s.tarnelCloudLlmModel));
    QV_TRY(report(0.36, "Connecting to Tarnel Cloud LLM for game identification"));
    c.mode = LlmMode::tarnelcloud;
    c.remote = true;
    c.api_base = e.base_url;
    c.api_key = e.api_key;
    c.model = e.model;
    c.context_tokens = clamp_context_tokens(s.tarnelCloudLlmContextTokens);
    // Only this mode takes the timeout and retry count from the settings; the others keep the
    // struct's 1800 and 2.
    c.timeout_seconds = s.tarnelCloudLlmTimeoutSeconds;
    c.retry_count = s.tarnelCloudLlmRetryCount;
    c.candidates_per_hour = limit_candidates_per_hour(s.tarnelCloudCandidateMaxPerHour);
    c.provider_label = "Tarnel Cloud LLM";
    return c;
  }
  if (s.recognitionMode == "custom") {
    std::string_view base = trim_unicode_white_space(s.providerBaseUrl);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string_view key = trim_unicode_white_space(s.providerApiKey);
    QV_TRY(report(0.36, "Connecting to custom LLM for game identification"));
    // Trailing slashes are already gone here, so an endpoint of just "/" also counts as missing.
    if (base.empty()) return fail("Custom LLM endpoint is required");
    if (key.empty()) return fail("Custom LLM API key is required");
    c.mode = LlmMode::custom;
    c.remote = true;
    c.api_base = std::string(base);
    c.api_key = std::string(key);
    c.model = std::string(trim_unicode_white_space(s.providerModel));
    c.context_tokens = clamp_context_tokens(s.providerContextTokens);
    // build_pipeline_input records the same fixed 30 for this mode; change both together, or the
    // fingerprint describes another limit.
    c.candidates_per_hour = 30;
    c.provider_label = "custom LLM";
    return c;
  }
  QV_TRY(report(0.36, "Loading Gemma for game identification"));
  // The server has to be started before the next line asks for its context tokens.
  QV_TRY_ASSIGN(c.api_base, servers.ensure_llm());
  c.context_tokens = servers.llm_context_tokens();
  c.candidates_per_hour = limit_candidates_per_hour(s.localCandidateMaxPerHour);
  return c;
}

Result<CaptionSpeechBackend> resolve_caption_speech_backend(const AnalysisModelServers& servers,
                                                            std::string_view recognition_mode,
                                                            std::string_view whisper_model,
                                                            std::string_view cloud_asr_base_url,
                                                            std::string_view cloud_asr_api_key,
                                                            std::string_view cloud_asr_model) {
  if (recognition_mode == "tarnelcloud") {
    QV_TRY_ASSIGN(const TarnelCloudEndpoint e,
                  require_tarnel_cloud_asr_credentials(cloud_asr_base_url, cloud_asr_api_key, cloud_asr_model));
    return CaptionSpeechBackend{e.base_url, e.api_key, e.model};
  }
  QV_TRY_ASSIGN(std::string base, servers.ensure_whisper(whisper_model));
  return CaptionSpeechBackend{std::move(base), std::nullopt, "whisper-1"};
}

}  // namespace qv::app
