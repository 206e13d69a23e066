// The "highlight_script" stage: every game session's highlight candidates
// become scored, validated, non-overlapping highlights. One language-model
// batch per candidate (its answer kept as a batch file that later runs reuse),
// validation, the score threshold, the overlap merge, the score sort and the
// cut. With a parallelism above 1 a session's batches run in chunks of that
// many worker threads.
//
// Owns: the batch files under "highlight-script-batches". Does not own: the
// stage record file (the step runner writes it) or the batch request itself
// (handed in as a scorer, so the stage runs without a model in tests).
//
// Thread rules: called on the task's pipeline thread; the scorer may run on
// worker threads, each with the caller's language-model settings installed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// What one batch request is asked with.
struct HighlightBatchRequest {
  std::string_view endpoint;
  std::string label;  // "highlight_script_session_NNN_batch_NNN"
  std::string game_name;
  std::vector<GameSession> sessions;  // only the current session
  std::vector<HighlightCandidate> candidates;  // the batch: one candidate
  const std::vector<AnalysisFrame>* frames = nullptr;
  const Json* transcript = nullptr;
  const Json* event_timeline = nullptr;
  std::string session_strategy;
  double source_duration_sec = 0.0;
  std::string highlight_guidance;
};
using HighlightBatchScorer = std::function<Result<Json>(const HighlightBatchRequest&)>;

struct HighlightScriptInputs {
  std::string endpoint;
  std::filesystem::path work_dir;
  std::vector<AnalysisFrame> frames;
  Json transcript = Json::object();
  std::vector<GameSession> sessions;
  std::vector<HighlightCandidate> candidates;  // of all sessions, by session_index
  Json event_timeline = Json::object();
  std::vector<std::string> session_strategies;  // one per session position
  std::string task_strategy;
  double source_duration_sec = 0.0;
  std::size_t parallelism = 1;
  const ProgressReporter* progress = nullptr;
};

// 0.4 for an empty, "sliding_window", "legacy_generic" or "auto" strategy
// (trimmed, any ASCII case), else 0.65.
[[nodiscard]] double highlight_score_threshold(std::string_view task_strategy);
// The start-sorted list with every chain of overlapping highlights merged
// into its higher-scoring member (ties to the earlier).
[[nodiscard]] std::vector<Json> merge_overlapping_highlights(const std::vector<Json>& sorted_by_start);
// A highlight of the start-sorted, merged list whose end falls inside a
// spoken word (a transcript word starting before it and ending at most 2 s
// after it) ends at that word's end instead, never past the next highlight's
// start or the source's duration (when known, > 0).
void end_after_cut_words(std::vector<Json>& sorted_by_start, const Json& transcript, double source_duration_sec);
// Keeps every highlight scoring 0.65 or more and at least the ten best of a
// score-sorted list.
void cut_session_highlights(std::vector<Json>& sorted_by_score);
// An array, or an object whose "highlights" or "highlighted_candidates" is one.
[[nodiscard]] bool is_usable_batch_answer(const Json& answer);
// The HighlightScript {highlights, raw {sessions}, summary}; writes only batch files.
[[nodiscard]] Result<Json> generate_highlight_script(const HighlightScriptInputs& inputs,
                                                     const HighlightBatchScorer& scorer);

}  // namespace qv::smart_clip
