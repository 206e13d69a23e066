// The checkpointed step runners of the analysis: each wraps one step body in
// the checkpoint protocol of the task's progress table (running row, body,
// the step's file, outputs checked, completed or failed row), plus the clip
// slug that names per-clip steps and folders.
//
// Owns: the runners' order of work and their texts ("Checkpoint <step> did not
// create artifact: <path>", "<E>; failed to persist checkpoint: <F>"). Does
// not own: whether a step may be reused (the callers test that first), the
// bodies (they come in as callables from their own modules), progress beyond
// the audio runner's one stage message.
//
// Thread rules: every runner runs on its caller's thread and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_analysis/analysis_json.h"
#include "local_progress_store/local_progress_store.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

// Stage updates of the running task: (progress fraction, message). An error
// ("cancelled" for a cancelled task) ends the step that reported.
using ProgressReporter = std::function<Result<void>(double progress, std::string_view message)>;

// The checkpoint-safe name of a clip id: ASCII letters, digits, "-", "." and
// "_" are kept, every run of other characters becomes one "-", leading and
// trailing "-" and "." go, an empty result is "clip". When that differs from
// the id itself, "-" and the first 8 hex digits of the id's SHA-256 follow,
// so two ids that clean up to the same text never share a folder or a step.
[[nodiscard]] std::string clip_step_slug(std::string_view clip_id);

// The step keys and request identifier of one clip's precision request.
[[nodiscard]] std::string clip_precision_step_key(std::string_view clip_id);
[[nodiscard]] std::string clip_precision_request_key(std::string_view clip_id);
[[nodiscard]] std::string clip_precision_request_id(std::string_view clip_id);

// Session segmentation ("session_segmentation"): `classify()` gives the
// classifier's output, `to_json` its JSON form, written to `output_path`
// (the step's one output).
template <typename Output, typename Classify, typename ToJson>
Result<Output> run_session_segmentation_step(const LocalProgressStore& store, std::string_view fingerprint,
                                             const std::filesystem::path& output_path, Classify&& classify,
                                             ToJson&& to_json) {
  return run_checkpointed_step(store, "session_segmentation", fingerprint, {output_path}, [&]() -> Result<Output> {
    QV_TRY_ASSIGN(Output output, classify());
    QV_TRY_ASSIGN(json::Value value, to_json(output));
    QV_TRY(write_pretty_json_file(output_path, value));
    return output;
  });
}

// Session game detection: the body writes its own files; the runner only
// checks `outputs` ("session-game-detections.json").
[[nodiscard]] Result<std::vector<json::Value>> run_session_game_detection_step(
    const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
    const std::vector<std::filesystem::path>& outputs, const std::function<Result<std::vector<json::Value>>()>& body);

// The stage runners whose document the runner writes with write_stage_json
// to `outputs[0]`: timeline summary, event timeline, highlight script.
[[nodiscard]] Result<json::Value> run_stage_document_step(const LocalProgressStore& store, std::string_view step,
                                                          std::string_view fingerprint,
                                                          const std::vector<std::filesystem::path>& outputs,
                                                          const std::function<Result<json::Value>()>& body);
inline Result<json::Value> run_timeline_summary_step(const LocalProgressStore& store, std::string_view step,
                                                     std::string_view fingerprint,
                                                     const std::vector<std::filesystem::path>& outputs,
                                                     const std::function<Result<json::Value>()>& body) {
  return run_stage_document_step(store, step, fingerprint, outputs, body);
}
inline Result<json::Value> run_event_timeline_step(const LocalProgressStore& store, std::string_view step,
                                                   std::string_view fingerprint,
                                                   const std::vector<std::filesystem::path>& outputs,
                                                   const std::function<Result<json::Value>()>& body) {
  return run_stage_document_step(store, step, fingerprint, outputs, body);
}
inline Result<json::Value> run_highlight_script_step(const LocalProgressStore& store, std::string_view step,
                                                     std::string_view fingerprint,
                                                     const std::vector<std::filesystem::path>& outputs,
                                                     const std::function<Result<json::Value>()>& body) {
  return run_stage_document_step(store, step, fingerprint, outputs, body);
}

// Highlight candidates: `generate()` never fails; `add_audio_evidence`
// changes the list in place; the list, each candidate through `to_json`, is
// written to `outputs[0]`.
template <typename Candidate, typename Generate, typename AddAudioEvidence, typename ToJson>
Result<std::vector<Candidate>> run_highlight_candidates_step(const LocalProgressStore& store, std::string_view step,
                                                            std::string_view fingerprint,
                                                            const std::vector<std::filesystem::path>& outputs,
                                                            Generate&& generate, AddAudioEvidence&& add_audio_evidence,
                                                            ToJson&& to_json) {
  return run_checkpointed_step(store, step, fingerprint, outputs, [&]() -> Result<std::vector<Candidate>> {
    std::vector<Candidate> candidates = generate();
    QV_TRY(add_audio_evidence(candidates));
    if (!outputs.empty()) {
      json::Value values = json::Value::array();
      for (const Candidate& candidate : candidates) values.push_back(to_json(candidate));
      QV_TRY(write_stage_json(outputs.front(), values));
    }
    return candidates;
  });
}

// Time-out and retries of the caption refinement's transcription requests:
// the configured cloud values in mode "tarnelcloud" exactly, else 3600 s and 2.
struct TranscriptionTransport {
  std::uint64_t timeout_sec = 3600;
  std::uint32_t retry_count = 2;
};
[[nodiscard]] TranscriptionTransport caption_transcription_transport(std::string_view recognition_mode,
                                                                     std::uint64_t cloud_timeout_sec,
                                                                     std::uint32_t cloud_retry_count);

// Caption refinement ("single_clip_caption_refine") and single-clip precision
// ("single_clip_precision"): `body` changes `understanding` in place; the
// runner writes it to `output_path`, the step's one output.
[[nodiscard]] Result<void> run_single_clip_caption_refine_step(const LocalProgressStore& store,
                                                               std::string_view fingerprint,
                                                               const std::filesystem::path& output_path,
                                                               json::Value& understanding,
                                                               const std::function<Result<void>(json::Value&)>& body);
[[nodiscard]] Result<void> run_single_clip_precision_step(const LocalProgressStore& store,
                                                          std::string_view fingerprint,
                                                          const std::filesystem::path& output_path,
                                                          json::Value& understanding,
                                                          const std::function<Result<void>(json::Value&)>& body);

// One clip's precision request under `step`: `request(request_id)` answers
// the model's JSON, written with write_stage_json to `response_path`.
[[nodiscard]] Result<json::Value> run_clip_precision_step(
    const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
    std::string_view clip_id, const std::filesystem::path& response_path,
    const std::function<Result<json::Value>(const std::string& request_id)>& request);

}  // namespace qv::app
