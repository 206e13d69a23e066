// The orderings and collectors the smart-clip stages share: rank and time
// sorts of anchor steps, frames and highlight lists, and the small collectors
// of window frames and transcript segments. All sorts are stable and compare
// doubles by the IEEE 754 total order (-0 before +0, NaN at the ends), so the
// result depends only on the keys and the input order.
//
// Thread rules: pure functions on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// a < b in the IEEE 754 total order.
[[nodiscard]] bool total_order_less(double a, double b);

// One 1-second step of the emotion-anchor search: time (the step's midpoint),
// score, then six measures only the anchor search reads.
struct AnchorStep {
  double time_sec = 0.0;
  double score = 0.0;
  std::array<double, 6> measures{};
};

// (position in the window's collected frames, change from the previous frame)
using FrameChange = std::pair<std::size_t, double>;

void sort_anchor_steps_by_score(std::vector<AnchorStep>& steps);  // score descending
void sort_anchors_by_time(std::vector<AnchorStep>& steps);        // time ascending
void sort_frames_by_visual_change(std::vector<FrameChange>& pairs);  // change descending
// The strongest step of each non-empty run (the last of equal maxima).
[[nodiscard]] std::vector<AnchorStep> strongest_step_per_run(const std::vector<std::vector<AnchorStep>>& runs);
// Frames with start <= t <= end; of those the 1st, 3rd, 5th, ...
[[nodiscard]] std::vector<AnalysisFrame> collect_window_frames(const std::vector<AnalysisFrame>& frames,
                                                               double start_sec, double end_sec);
[[nodiscard]] std::vector<std::size_t> collect_selected_indices(const std::set<std::size_t>& chosen);
// The frame at each position, in position order; positions past the end skipped.
[[nodiscard]] std::vector<AnalysisFrame> frames_at_indices(const std::vector<std::size_t>& positions,
                                                           const std::vector<AnalysisFrame>& frames);
// start < window end and end > window start (missing or non-numeric counts as 0).
[[nodiscard]] bool segment_overlaps_window(double start_sec, double end_sec, const Json& segment);
[[nodiscard]] std::vector<Json> segments_overlapping_window(const Json& transcript, double start_sec,
                                                            double end_sec);
[[nodiscard]] std::vector<std::string> segment_texts(const std::vector<Json>& segments);
[[nodiscard]] std::vector<Json> last_three_values(const std::vector<Json>& values);

// Highlight lists (JSON objects; a missing or non-numeric key reads as 0).
void sort_by_start_sec(std::vector<Json>& items);           // total order
void sort_by_start_then_end_sec(std::vector<Json>& items);  // numeric order, -0 == +0
void sort_by_time_sec(std::vector<Json>& items);            // total order
void sort_by_rank_score_desc(std::vector<Json>& items);     // total order, +0 before -0
// highlight_score, else score, else confidence (the first that is a number), else 0.
[[nodiscard]] double highlight_rank_score(const Json& highlight);

}  // namespace qv::smart_clip
