/*
 * Produces the task's transcript and stores it as JSON inside one checkpointed step. The
 * recognition mode picks a cloud or a local route, and both end in the same chunked transcription
 * call with different transport values. The local route also starts the speech server, may repeat
 * the work on the CPU and stops the server before it returns.
 */
#include "local_analysis/asr_step.h"

#include "local_analysis/analysis_json.h"
#include "local_analysis/pipeline_input.h"
#include "logger.h"

namespace qv::app {
namespace fs = std::filesystem;

namespace {

Result<json::Value> transcribe_locally(const AsrStepContext& c) {
  QV_TRY(c.report(0.08, "Transcribing with local Whisper"));
  SpeechClientHooks hooks = *c.hooks;
  // A restart hook set by the caller wins. The gap is filled on a copy, so the shared hooks object
  // stays as it was.
  if (!hooks.restart_ended_server) hooks.restart_ended_server = c.servers.restart_ended_server;
  auto run = [&](std::string base) {
    const SpeechRequest request{std::move(base), std::nullopt, "whisper-1", 3600, 2};
    return transcribe_in_speech_chunks(request, c.audio, c.work_dir, c.workers, c.tools, hooks);
  };
  auto attempt = [&]() -> Result<json::Value> {
    QV_TRY_ASSIGN(std::string base, c.servers.ensure_whisper(c.whisper_model));
    auto first = run(std::move(base));
    // Without Vulkan in use there is no other back end to try, so the first failure is the step's
    // failure.
    if (first || !c.servers.whisper_uses_vulkan()) return first;
    // The graphics card's failure is for the log; the user acts on what the
    // processor's attempt says.
    write_log(log_level::warn, log_target::local_ai, "Whisper on Vulkan failed; trying the CPU", first.error());
    auto cpu = c.servers.restart_whisper_on_cpu(c.whisper_model);
    if (!cpu) return fail(cpu.error());
    // Chunks the first attempt finished come from their stored answers.
    auto second = run(std::move(*cpu));
    if (!second) return fail("Speech recognition failed on the graphics card and again on the processor: " + second.error());
    return second;
  };
  auto result = attempt();
  // The attempt is a lambda so that each of its early returns, a failed server start included,
  // still comes through this stop.
  c.servers.stop_whisper();
  return result;
}

Result<json::Value> transcribe_in_cloud(const AsrStepContext& c) {
  QV_TRY(c.report(0.08, "Transcribing with Tarnel Cloud ASR"));
  QV_TRY_ASSIGN(const TarnelCloudEndpoint e,
                require_tarnel_cloud_asr_credentials(c.cloud_base_url, c.cloud_api_key, c.cloud_model));
  const SpeechRequest request{e.base_url, e.api_key, e.model, c.cloud_timeout_sec, c.cloud_retry_count};
  return transcribe_in_speech_chunks(request, c.audio, c.work_dir, c.workers, c.tools, *c.hooks);
}

}  // namespace

Result<json::Value> run_asr_step(const LocalProgressStore& store, std::string_view fingerprint,
                                 const fs::path& asr_path, const AsrStepContext& context) {
  return run_checkpointed_step(store, "asr", fingerprint, {asr_path}, [&]() -> Result<json::Value> {
    QV_TRY_ASSIGN(json::Value transcript, context.recognition_mode == "tarnelcloud" ? transcribe_in_cloud(context)
                                                                                    : transcribe_locally(context));
    // The transcript counts as made only once it is on disk: a failed write fails the step's body.
    QV_TRY(write_pretty_json_file(asr_path, transcript));
    return transcript;
  });
}

}  // namespace qv::app
