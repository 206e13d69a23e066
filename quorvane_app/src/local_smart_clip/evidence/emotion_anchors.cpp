/*
 * Finds the strongest moments of "emotion_anchor" sessions and builds a candidate window around
 * each. For every such session, session_anchors measures one-second steps, groups consecutive
 * strong steps into runs, reduces the runs to anchors and thins those out by distance.
 * anchor_candidate then widens each anchor to a window and gathers the text and frames of that
 * window. Signals and weights come from the same helpers that score ordinary windows, so the
 * scores of both kinds can be compared.
 */
#include "local_smart_clip/evidence/emotion_anchors.h"

#include <algorithm>
#include <cmath>

#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/candidate_keywords.h"
#include "local_smart_clip/evidence/candidate_scoring.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/evidence/window_evidence.h"
#include "local_smart_clip/game/game_verification.h"

namespace qv::smart_clip {
namespace {

constexpr double kRunThreshold = 0.25;
constexpr double kAnchorSpacingSec = 15.0;

// The measures of an anchor step, in the order kept in AnchorStep::measures.
enum Measure { kEnergy, kSpike, kVisual, kKeyword, kStrategyKeyword, kNegative };

// CandidateSignals starts with the keyword while the measures start with the energy, so the values
// are picked by Measure and not by position.
CandidateSignals step_signals(const AnchorStep& step) {
  return {step.measures[kKeyword], step.measures[kEnergy], step.measures[kSpike],
          step.measures[kVisual],  step.measures[kStrategyKeyword], step.measures[kNegative]};
}

// The anchors of one session, spaced and in time order.
std::vector<AnchorStep> session_anchors(const AnchorInputs& in, const GameSession& session, double start, double end) {
  std::vector<TimeRange> steps;
  // The last step is cut at the session end: 10 to 12.5 gives 10-11, 11-12 and 12-12.5. A session
  // with no length gives no steps.
  for (double t = start; t < end; t += 1.0) steps.push_back({t, std::min(t + 1.0, end)});
  const auto energies = window_audio_energy(in.audio_path, steps);
  const auto spikes = energy_spikes(energies);
  const auto visual = in.thumbnails != nullptr ? window_visual_change(*in.frames, *in.thumbnails, steps)
                                               : window_visual_change(*in.frames, steps);
  const Json* strategy = session.highlight_strategy_json.is_object() ? &session.highlight_strategy_json : nullptr;
  // The last run is the open one. It is still empty when the final step was weak or there were no
  // steps, so strongest_step_per_run has to cope with an empty run.
  std::vector<std::vector<AnchorStep>> runs(1);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    CandidateSignals s;
    add_text_signals(s, in.transcript ? window_asr_text(*in.transcript, steps[k].start_sec, steps[k].end_sec) : "",
                     strategy);
    s.audio_energy = energies[k];
    s.emotion_change = spikes[k];
    s.visual_change = visual[k];
    const double score = weighted_signal_score(s);
    if (score < kRunThreshold) {
      // A new run is opened only if the current one has steps, so a long weak stretch adds a
      // single empty run. Scores 0.3, 0.4, 0.1, 0.1, 0.5 give the runs {0.3, 0.4} and {0.5}.
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    // The anchor time is the middle of the step, 10.5 for 10-11. The braced values must follow the
    // order of Measure, because step_signals reads them back by it.
    runs.back().push_back(AnchorStep{(steps[k].start_sec + steps[k].end_sec) / 2.0, score,
                                     {s.audio_energy, s.emotion_change, s.visual_change, s.asr_keyword,
                                      s.strategy_keyword, s.negative_signal}});
  }
  std::vector<AnchorStep> anchors = strongest_step_per_run(runs);
  // The strongest must come first for the spacing below. With 0.5 at 10.5 s, 0.9 at 20.5 s and 0.6
  // at 30.5 s, only 20.5 remains; in time order 10.5 would be taken first and push out the
  // strongest.
  sort_anchor_steps_by_score(anchors);
  std::vector<AnchorStep> accepted;
  for (const auto& anchor : anchors) {
    // A distance of exactly 15 s is enough. Anchors are compared with accepted ones only, so a
    // dropped anchor blocks nothing.
    const bool spaced = std::ranges::all_of(
        accepted, [&](const AnchorStep& a) { return std::abs(anchor.time_sec - a.time_sec) >= kAnchorSpacingSec; });
    if (spaced) accepted.push_back(anchor);
  }
  sort_anchors_by_time(accepted);
  return accepted;
}

HighlightCandidate anchor_candidate(const AnchorInputs& in, const GameSession& session, std::size_t index,
                                    const AnchorStep& anchor, double half_window, double start, double end,
                                    const ThumbnailSource& thumbnails) {
  // Near a session edge the window gets shorter and is not shifted: with a half window of 15 and a
  // session starting at 0, an anchor at 4.5 gives 0 to 19.5.
  const double window_start = std::max(anchor.time_sec - half_window, start);
  const double window_end = std::min(anchor.time_sec + half_window, end);
  const CandidateSignals s = step_signals(anchor);
  Json signals = signals_json(s);
  signals["anchor_sec"] = round_to_ms(anchor.time_sec);
  signals["anchor_score"] = round_to_4_decimals(anchor.score);
  // Score and signals describe the anchor's single second, whereas the evidence text and frames
  // are taken from the whole window.
  HighlightCandidate candidate{
      .start_sec = window_start,
      .end_sec = window_end,
      .score = round_to_4_decimals(anchor.score),
      .session_index = index,
      .reason = candidate_reason_text(s, "emotion_anchor", nullptr),
      .signals = std::move(signals),
      .evidence_asr_text = in.transcript ? window_asr_text(*in.transcript, window_start, window_end) : ""};
  for (const auto& frame : select_window_frames(*in.frames, window_start, window_end, llm_frame_budget(), thumbnails)) {
    candidate.evidence_frame_timestamps_sec.push_back(frame.time_sec);
  }
  copy_session_game_fields(candidate, session);
  return candidate;
}

}  // namespace

std::vector<HighlightCandidate> emotion_anchor_candidates(const AnchorInputs& in) {
  std::vector<HighlightCandidate> out;
  // The transcript may be null, which gives empty text; sessions, strategies and frames are
  // required for any result.
  if (in.sessions == nullptr || in.strategies == nullptr || in.frames == nullptr) return out;
  const double half_window = llm_window_seconds() * 0.5;
  const ThumbnailSource thumbnails = in.thumbnails != nullptr ? thumbnails_by_path(*in.frames, *in.thumbnails)
                                                              : ThumbnailSource{};
  for (std::size_t i = 0; i < in.sessions->size(); ++i) {
    // candidate_windows skips exactly the sessions accepted here, so a session gets either anchors
    // or sliding windows, not both.
    if (i >= in.strategies->size() || (*in.strategies)[i] != "emotion_anchor") continue;
    const GameSession& session = (*in.sessions)[i];
    const double start = session.start_sec;
    const double end = session.end_sec;
    for (const auto& anchor : session_anchors(in, session, start, end)) {
      out.push_back(anchor_candidate(in, session, i, anchor, half_window, start, end, thumbnails));
    }
  }
  return out;
}

}  // namespace qv::smart_clip
