#include "local_smart_clip/evidence/highlight_candidates.h"

#include <algorithm>
#include <cmath>

#include "local_smart_clip/evidence/candidate_scoring.h"
#include "local_smart_clip/evidence/emotion_anchors.h"
#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/evidence/window_evidence.h"
#include "local_smart_clip/base/window_frame_selection.h"

namespace qv::smart_clip {
namespace {

constexpr double kSuppressingOverlap = 0.3;

double session_start(const Json& session) { return number_or(session, "start_sec", 0.0); }
double session_end(const Json& session) { return number_or(session, "end_sec", session_start(session)); }

// Higher score first, then earlier start; stable.
void sort_by_candidate_order(std::vector<Json>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Json& a, const Json& b) {
    const double sa = number_or(a, "score", 0.0);
    const double sb = number_or(b, "score", 0.0);
    if (total_order_less(sb, sa)) return true;
    if (total_order_less(sa, sb)) return false;
    return total_order_less(number_or(a, "start_sec", 0.0), number_or(b, "start_sec", 0.0));
  });
}

// Greedy in candidate order: a candidate overlapping a kept one by IoU >= 0.3
// is dropped; stops at the quota.
std::vector<Json> suppress_overlaps(const std::vector<Json>& ordered, std::size_t quota) {
  std::vector<Json> kept;
  for (const auto& candidate : ordered) {
    if (kept.size() >= quota) break;
    const bool overlaps = std::ranges::any_of(kept, [&](const Json& k) {
      const auto ratio = candidate_overlap_ratio(candidate, k);
      return ratio && *ratio >= kSuppressingOverlap;
    });
    if (!overlaps) kept.push_back(candidate);
  }
  return kept;
}

}  // namespace

std::vector<CandidateWindow> candidate_windows(const std::vector<Json>& sessions,
                                               const std::vector<std::string>& strategies, double length,
                                               double step) {
  std::vector<CandidateWindow> windows;
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    if (k < strategies.size() && strategies[k] == "emotion_anchor") continue;
    const double end = session_end(sessions[k]);
    for (double u = session_start(sessions[k]); u < end; u += step) {
      windows.push_back({k, {u, std::min(u + length, end)}});
    }
  }
  return windows;
}

std::size_t session_candidate_quota(double start_sec, double end_sec, std::uint64_t max_per_hour) {
  const double hours = std::max(end_sec - start_sec, 0.0) / 3600.0;
  const double m = max_per_hour == 0 ? 1.0 : static_cast<double>(max_per_hour);
  const double q = std::ceil(hours * m);
  const auto quota = q >= 1.8e19 ? SIZE_MAX : static_cast<std::size_t>(q);
  return std::max<std::size_t>(2, quota);
}

std::optional<double> candidate_overlap_ratio(const Json& a, const Json& b) {
  const double a0 = number_or(a, "start_sec", 0.0);
  const double a1 = number_or(a, "end_sec", a0);
  const double b0 = number_or(b, "start_sec", 0.0);
  const double b1 = number_or(b, "end_sec", b0);
  const double uni = std::max(a1, b1) - std::min(a0, b0);
  if (!(uni > 0.0)) return std::nullopt;
  return std::max(std::min(a1, b1) - std::max(a0, b0), 0.0) / uni;
}

std::vector<Json> candidates_of_session(const std::vector<Json>& candidates, std::size_t session) {
  std::vector<Json> out;
  for (const auto& c : candidates) {
    const auto it = c.find("session_index");
    if (it != c.end() && non_negative_integer(*it) == std::optional<std::uint64_t>(session)) out.push_back(c);
  }
  return out;
}

std::vector<Json> generate_highlight_candidates(const CandidateInputs& in) {
  static const std::vector<AnalysisFrame> no_frames;
  static const std::vector<std::string> no_strategies;
  if (in.sessions == nullptr) return {};
  const auto& frames = in.frames != nullptr ? *in.frames : no_frames;
  const auto& strategies = in.strategies != nullptr ? *in.strategies : no_strategies;
  const double length = llm_window_seconds();
  const double step = length * 0.5;
  const auto windows = candidate_windows(*in.sessions, strategies, length, step);
  std::vector<TimeRange> ranges;
  for (const auto& w : windows) ranges.push_back(w.range);
  const auto energies = window_audio_energy(in.audio_path, ranges);
  const auto spikes = energy_spikes(energies);
  // Every frame is decoded once here; the visual change, the evidence frame
  // selection and the anchors all read these thumbnails.
  const auto thumbnails = grey_thumbnails(frames);
  const auto visual = window_visual_change(frames, thumbnails, ranges);
  const auto anchors = emotion_anchor_candidates(
      {in.transcript, in.audio_path, &frames, &thumbnails, in.sessions, &strategies});
  ScoringContext context{&strategies, in.sessions, in.transcript, &energies, &spikes, &visual, length, step,
                         in.timeline_summary, &frames, thumbnails_by_path(frames, thumbnails)};
  std::vector<Json> pool;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (auto c = score_candidate_window(context, i, windows[i].session, windows[i].range.start_sec,
                                        windows[i].range.end_sec)) {
      pool.push_back(std::move(*c));
    }
  }
  pool.insert(pool.end(), anchors.begin(), anchors.end());
  std::vector<Json> result;
  for (std::size_t k = 0; k < in.sessions->size(); ++k) {
    std::vector<Json> mine = candidates_of_session(pool, k);
    sort_by_candidate_order(mine);
    const Json& session = (*in.sessions)[k];
    const auto kept =
        suppress_overlaps(mine, session_candidate_quota(session_start(session), session_end(session), in.max_per_hour));
    result.insert(result.end(), kept.begin(), kept.end());
  }
  sort_by_start_sec(result);
  return result;
}

}  // namespace qv::smart_clip
