/*
 * Measures picture change, spoken text and negative keywords for given time windows. Picture
 * change is worked out once along the whole frame list and then looked up per window, so many
 * overlapping windows cost no extra image comparisons. The text helpers work on one window at a
 * time, and the keyword signal takes whatever text the caller passes in.
 */
#include "local_smart_clip/evidence/window_evidence.h"

#include <algorithm>

#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/evidence/candidate_keywords.h"

namespace qv::smart_clip {

std::vector<double> window_visual_change(const std::vector<AnalysisFrame>& frames,
                                         const std::vector<TimeRange>& windows) {
  return window_visual_change(frames, grey_thumbnails(frames), windows);
}

std::vector<double> window_visual_change(const std::vector<AnalysisFrame>& frames,
                                         const std::vector<std::optional<GreyThumbnail>>& thumbnails,
                                         const std::vector<TimeRange>& windows) {
  constexpr double kFullScale = static_cast<double>(kThumbnailSide * kThumbnailSide) * 255.0;
  std::vector<std::pair<double, double>> changes;  // (time, change) per decoded frame
  // Points into the caller's thumbnails and stays null until the first decoded frame, whose change
  // is therefore 0. A window's first frame is compared with the frame before it, even if that lies
  // outside the window.
  const GreyThumbnail* previous = nullptr;
  for (std::size_t i = 0; i < frames.size() && i < thumbnails.size(); ++i) {
    if (!thumbnails[i]) continue;
    const double change = previous ? grey_difference(*thumbnails[i], *previous) / kFullScale : 0.0;
    changes.emplace_back(frames[i].time_sec, change);
    previous = &*thumbnails[i];
  }
  std::vector<double> out;
  out.reserve(windows.size());
  for (const auto& w : windows) {
    // The frames are in time order: the window's frames are one run.
    auto it = std::ranges::lower_bound(changes, w.start_sec, {}, [](const auto& c) { return c.first; });
    double largest = 0.0;
    // A frame exactly at the end belongs to the next window; a window without frames scores 0.
    for (; it != changes.end() && it->first < w.end_sec; ++it) largest = std::max(largest, it->second);
    // A change of 0.2 scores 0.4, and anything from 0.5 up scores 1.
    out.push_back(std::min(1.0, 2.0 * largest));
  }
  return out;
}

std::string window_asr_text(const Json& transcript, double start_sec, double end_sec) {
  const auto texts = segment_texts(segments_overlapping_window(transcript, start_sec, end_sec));
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += texts[i];
  }
  return out;
}

double window_negative_signal(std::string_view text, const Json* strategy) {
  if (strategy == nullptr || !strategy->is_object()) return 0.0;
  const auto terms = strategy_rule_list(
      {json_at(*strategy, {"candidate_rules", "negative_keywords"}), json_at(*strategy, {"negative_signals"})});
  // One hit gives 0.5 and two or more give 1.
  return std::min(1.0, 0.5 * static_cast<double>(count_keyword_hits(text, terms)));
}

}  // namespace qv::smart_clip
