// Single-clip caption refinement: every final clip's audio window (the clip
// with 0.35 s on each side) is transcribed again, mapped onto the clip's
// times and written into the clip record with a status and quality figures.
//
// Owns: "single-clip-captions/<clip folder>/" (audio.wav, asr.json,
// window.json, asr-chunks) and "single-clip-caption-refinement.json", the
// clip statuses ("skipped", "failed", "empty", "complete") and diagnostics.
// Does not own: transcription (speech_chunks.h), the entry mapping
// (clip_captions.h), the checkpoint row (the caption-refine runner).
//
// Window files are reused only while the clip's bounds are the ones they
// were cut for (recorded in window.json); other bounds cut and transcribe
// the window afresh.
//
// Thread rules: runs on the task's thread, clip after clip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_analysis/model_servers.h"
#include "local_analysis/speech_chunks.h"

namespace qv::app {

struct CaptionRefinementInput {
  std::string endpoint;
  std::optional<std::string> api_key;  // the cloud service only
  std::string request_model;
  std::filesystem::path analysis_audio;
  std::filesystem::path work_dir;
  std::string whisper_model;
  std::uint64_t timeout_sec = 3600;
  std::uint32_t retry_count = 2;
  std::function<bool()> is_cancelled;
  AnalysisModelServers servers;  // whisper_uses_vulkan and restart_whisper_on_cpu
  SpeechTools tools = default_speech_tools();
  const SpeechClientHooks* hooks = &default_speech_client_hooks();
};

// Refines every clip of `document` ("clips") in place and writes the whole
// document to "single-clip-caption-refinement.json".
[[nodiscard]] Result<void> refine_single_clip_captions(const CaptionRefinementInput& input, json::Value& document);

// The quality figure of a refined clip: 0.4 × the average confidence (0.7
// when unknown) plus 0.6 with word timings or 0.21 without, to 4 decimals.
[[nodiscard]] double caption_quality_score(std::optional<double> average_confidence, bool has_word_timings);

// Stable order by each value's text (a non-text counts as "").
void sort_json_strings(std::vector<json::Value>& values);

}  // namespace qv::app
