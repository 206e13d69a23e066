// The speech-recognition step ("asr"): the task's analysis audio becomes
// asr.json through the local speech server (started for the step, stopped
// after it, retried once on the CPU when the GPU back end fails) or the
// cloud speech service.
//
// Owns: the step's checkpoint row, the choice of back end, the transport
// values per back end, the stage message and the step's error texts. Does not
// own: the chunking and merging (speech_chunks.h), the servers
// (model_servers.h), reuse of an existing asr.json (the orchestrator).
//
// Thread rules: runs on the task's thread; chunk workers live inside
// transcribe_in_speech_chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "local_analysis/model_servers.h"
#include "local_analysis/speech_chunks.h"
#include "local_analysis/step_runner.h"

namespace qv::app {

struct AsrStepContext {
  std::string recognition_mode;  // exactly "tarnelcloud" selects the cloud service
  ProgressReporter report;
  std::string cloud_base_url;
  std::string cloud_api_key;
  std::string cloud_model;
  std::uint64_t cloud_timeout_sec = 0;
  std::uint32_t cloud_retry_count = 0;
  std::filesystem::path audio;     // analysis-audio.wav
  std::filesystem::path work_dir;
  std::uint64_t workers = 1;       // 2 in the cloud mode
  AnalysisModelServers servers;
  std::string whisper_model;
  SpeechTools tools = default_speech_tools();
  const SpeechClientHooks* hooks = &default_speech_client_hooks();
};

// Writes the transcript to `asr_path` and records the step; returns it.
[[nodiscard]] Result<json::Value> run_asr_step(const LocalProgressStore& store, std::string_view fingerprint,
                                               const std::filesystem::path& asr_path, const AsrStepContext& context);

}  // namespace qv::app
