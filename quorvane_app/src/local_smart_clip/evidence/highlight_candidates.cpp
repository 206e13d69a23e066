/*
 * Runs the candidate stage: it cuts the sessions into half-overlapping windows, measures audio and
 * visual change for all of them at once, scores each window and adds the anchor candidates to the
 * same pool. Each session's share of the pool is then ranked, freed of overlaps and limited to a
 * quota, and the survivors are put in time order. The windows, their ranges and the measure
 * vectors share one index, which ties a score to its window.
 */
#include "local_smart_clip/evidence/highlight_candidates.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/candidate_scoring.h"
#include "local_smart_clip/evidence/emotion_anchors.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/evidence/window_evidence.h"

namespace qv::smart_clip {
namespace {

constexpr double kSuppressingOverlap = 0.3;


TimeRange window_of(const HighlightCandidate& c) { return {c.start_sec, c.end_sec}; }

// Higher score first, then earlier start; stable.
void sort_by_candidate_order(std::vector<HighlightCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const HighlightCandidate& a, const HighlightCandidate& b) {
    // The score is compared in both directions so that the start time decides only between equal
    // scores.
    if (total_order_less(b.score, a.score)) return true;
    if (total_order_less(a.score, b.score)) return false;
    return total_order_less(a.start_sec, b.start_sec);
  });
}

// Greedy in candidate order: a candidate overlapping a kept one by IoU >= 0.3
// is dropped; stops at the quota.
std::vector<HighlightCandidate> suppress_overlaps(const std::vector<HighlightCandidate>& ordered, std::size_t quota) {
  std::vector<HighlightCandidate> kept;
  for (const auto& candidate : ordered) {
    // Since the input is ranked, stopping here loses only candidates weaker than those kept, or
    // equal in score and not earlier.
    if (kept.size() >= quota) break;
    const bool overlaps = std::ranges::any_of(kept, [&](const HighlightCandidate& k) {
      // Windows 0-30 and 15-45 share 15 of 45 seconds, a ratio of 0.33, so two neighbouring
      // full-length windows are never both kept. Without a ratio the two count as not overlapping.
      const auto ratio = candidate_overlap_ratio(window_of(candidate), window_of(k));
      return ratio && *ratio >= kSuppressingOverlap;
    });
    if (!overlaps) kept.push_back(candidate);
  }
  return kept;
}

}  // namespace

std::vector<CandidateWindow> candidate_windows(const std::vector<GameSession>& sessions,
                                               const std::vector<std::string>& strategies, double length,
                                               double step) {
  std::vector<CandidateWindow> windows;
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    if (k < strategies.size() && strategies[k] == "emotion_anchor") continue;
    const double end = sessions[k].end_sec;
    // The step must be above 0, or the loop would not reach the end. A session of 0 to 70 with
    // length 30 and step 15 gives 0-30, 15-45, 30-60, 45-70 and 60-70; the last ones are cut at
    // the session end.
    for (double u = sessions[k].start_sec; u < end; u += step) {
      windows.push_back({k, {u, std::min(u + length, end)}});
    }
  }
  return windows;
}

// Half an hour at 6 per hour gives 3; ten minutes give 1, which is raised to the minimum of 2. A
// maximum of 0 counts as 1 per hour, and a reversed range counts as no length.
std::size_t session_candidate_quota(double start_sec, double end_sec, std::uint64_t max_per_hour) {
  const double hours = std::max(end_sec - start_sec, 0.0) / 3600.0;
  const double m = max_per_hour == 0 ? 1.0 : static_cast<double>(max_per_hour);
  const double q = std::ceil(hours * m);
  // Casting a double beyond the range of size_t is undefined, so huge values are capped just below
  // 2^64 (about 1.845e19).
  const auto quota = q >= 1.8e19 ? SIZE_MAX : static_cast<std::size_t>(q);
  return std::max<std::size_t>(2, quota);
}

// The divisor is the span from the earliest start to the latest end. For overlapping ranges that
// equals their union, and for separate ones the shared part is 0 anyway. Two empty ranges at the
// same point have no span and thus no ratio.
std::optional<double> candidate_overlap_ratio(TimeRange a, TimeRange b) {
  const auto [a0, a1] = a;
  const auto [b0, b1] = b;
  const double uni = std::max(a1, b1) - std::min(a0, b0);
  if (!(uni > 0.0)) return std::nullopt;
  return std::max(std::min(a1, b1) - std::max(a0, b0), 0.0) / uni;
}

std::vector<HighlightCandidate> candidates_of_session(const std::vector<HighlightCandidate>& candidates,
                                                      std::size_t session) {
  std::vector<HighlightCandidate> out;
  std::ranges::copy_if(candidates, std::back_inserter(out),
                       [&](const HighlightCandidate& c) { return c.session_index == session; });
  return out;
}

std::vector<HighlightCandidate> generate_highlight_candidates(const CandidateInputs& in) {
  // The static empty vectors give the references below something to bind to when an optional input
  // is null.
  static const std::vector<AnalysisFrame> no_frames;
  static const std::vector<std::string> no_strategies;
  if (in.sessions == nullptr) return {};
  const auto& frames = in.frames != nullptr ? *in.frames : no_frames;
  const auto& strategies = in.strategies != nullptr ? *in.strategies : no_strategies;
  const double length = llm_window_seconds();
  const double step = length * 0.5;
  const auto windows = candidate_windows(*in.sessions, strategies, length, step);
  std::vector<TimeRange> ranges;
  // The ranges are copied in window order; reordering or filtering either list would detach the
  // measures from their windows.
  for (const auto& w : windows) ranges.push_back(w.range);
  const auto energies = window_audio_energy(in.audio_path, ranges);
  const auto spikes = energy_spikes(energies);
  // Every frame is decoded once here; the visual change, the evidence frame
  // selection and the anchors all read these thumbnails.
  const auto thumbnails = grey_thumbnails(frames);
  const auto visual = window_visual_change(frames, thumbnails, ranges);
  const auto anchors = emotion_anchor_candidates(
      {in.transcript, in.audio_path, &frames, &thumbnails, in.sessions, &strategies});
  // The values are given by position and must follow the field order of ScoringContext. The
  // context points at local variables, so it must not outlive this call.
  ScoringContext context{&strategies, in.sessions, in.transcript, &energies, &spikes, &visual, length, step,
                         in.timeline_summary, &frames, thumbnails_by_path(frames, thumbnails)};
  std::vector<HighlightCandidate> pool;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (auto c = score_candidate_window(context, i, windows[i].session, windows[i].range.start_sec,
                                        windows[i].range.end_sec)) {
      pool.push_back(std::move(*c));
    }
  }
  // Anchors join before the selection, so they face the same quota and overlap rule as scored
  // windows.
  pool.insert(pool.end(), anchors.begin(), anchors.end());
  std::vector<HighlightCandidate> result;
  // Working session by session gives each its own quota, so one strong session cannot crowd out
  // the others, and overlaps between sessions are not compared.
  for (std::size_t k = 0; k < in.sessions->size(); ++k) {
    std::vector<HighlightCandidate> mine = candidates_of_session(pool, k);
    // This has to come before suppress_overlaps, which keeps whatever it meets first.
    sort_by_candidate_order(mine);
    const GameSession& session = (*in.sessions)[k];
    const auto kept = suppress_overlaps(mine, session_candidate_quota(session.start_sec, session.end_sec, in.max_per_hour));
    result.insert(result.end(), kept.begin(), kept.end());
  }
  // The ranking by score served the selection only; the result is in time order, and equal starts
  // stay in session order.
  std::ranges::stable_sort(result, [](const HighlightCandidate& a, const HighlightCandidate& b) {
    return total_order_less(a.start_sec, b.start_sec);
  });
  return result;
}

}  // namespace qv::smart_clip
