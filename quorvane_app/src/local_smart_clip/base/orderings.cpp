/*
 * Orders and filters the lists that smart-clip stages pass along. The sorts are stable and work in
 * place, and most compare through total_order_less, which turns each double into an integer key,
 * so a NaN has a fixed place instead of upsetting the sort. Descending sorts swap the comparison's
 * arguments. The collectors leave their input unchanged and return copies, and JSON of the wrong
 * shape gives an empty or shorter result, not an error.
 */
#include "local_smart_clip/base/orderings.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace qv::smart_clip {
namespace {

// The IEEE 754 total order as a signed integer key.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative value the shift yields 63 one bits, so the XOR flips everything but the sign
  // and larger magnitudes sort lower; positive values stay as they are. -0.0 becomes -1 and +0.0
  // becomes 0, which puts -0 first.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

double key(const Json& item, const char* name) { return number_or(item, name, 0.0); }

}  // namespace

bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

void sort_anchor_steps_by_score(std::vector<AnchorStep>& steps) {
  // Swapped arguments give the descending order and still leave equal scores in input order;
  // reversing an ascending sort would turn ties around.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const AnchorStep& a, const AnchorStep& b) { return total_order_less(b.score, a.score); });
}

void sort_anchors_by_time(std::vector<AnchorStep>& steps) {
  std::stable_sort(steps.begin(), steps.end(),
                   [](const AnchorStep& a, const AnchorStep& b) { return total_order_less(a.time_sec, b.time_sec); });
}

void sort_frames_by_visual_change(std::vector<FrameChange>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const FrameChange& a, const FrameChange& b) { return total_order_less(b.second, a.second); });
}

std::vector<AnchorStep> strongest_step_per_run(const std::vector<std::vector<AnchorStep>>& runs) {
  std::vector<AnchorStep> out;
  for (const auto& run : runs) {
    // An empty run adds nothing, so positions in the result need not match positions in `runs`.
    if (run.empty()) continue;
    const AnchorStep* best = &run.front();
    for (const auto& step : run) {
      // "Not less" lets a later equal score replace the earlier one: scores 0.4, 0.9, 0.9 pick the
      // third step.
      if (!total_order_less(step.score, best->score)) best = &step;
    }
    out.push_back(*best);
  }
  return out;
}

std::vector<AnalysisFrame> collect_window_frames(const std::vector<AnalysisFrame>& frames, double start_sec,
                                                 double end_sec) {
  std::vector<AnalysisFrame> out;
  std::size_t matches = 0;
  for (const auto& frame : frames) {
    // The negated test also drops a frame whose time is NaN.
    if (!(frame.time_sec >= start_sec && frame.time_sec <= end_sec)) continue;
    // The counter moves only on frames inside the window, so the window's first frame is kept
    // wherever it sits in the list. Times 1, 2, 3, 4, 5 with the window 2..5 give 2 and 4.
    if (matches++ % 2 == 0) out.push_back(frame);
  }
  return out;
}

std::vector<std::size_t> collect_selected_indices(const std::set<std::size_t>& chosen) {
  // A set iterates in ascending order without duplicates, so frames_at_indices fed with this
  // result keeps the frames in list order.
  return {chosen.begin(), chosen.end()};
}

std::vector<AnalysisFrame> frames_at_indices(const std::vector<std::size_t>& positions,
                                             const std::vector<AnalysisFrame>& frames) {
  std::vector<AnalysisFrame> out;
  for (std::size_t p : positions) {
    if (p < frames.size()) out.push_back(frames[p]);
  }
  return out;
}

bool segment_overlaps_window(double start_sec, double end_sec, const Json& segment) {
  // Both comparisons are strict: a segment 5..10 only touches the window 10..20 and does not
  // overlap it.
  return key(segment, "start") < end_sec && key(segment, "end") > start_sec;
}

std::vector<Json> segments_overlapping_window(const Json& transcript, double start_sec, double end_sec) {
  std::vector<Json> out;
  if (!transcript.is_object()) return out;
  const auto segments = transcript.find("segments");
  if (segments == transcript.end() || !segments->is_array()) return out;
  for (const auto& segment : *segments) {
    if (segment_overlaps_window(start_sec, end_sec, segment)) out.push_back(segment);
  }
  return out;
}

std::vector<std::string> segment_texts(const std::vector<Json>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) {
    if (!segment.is_object()) continue;
    const auto text = segment.find("text");
    if (text != segment.end() && text->is_string()) out.push_back(text->get<std::string>());
  }
  return out;
}

std::vector<Json> last_three_values(const std::vector<Json>& values) {
  // The size test keeps the unsigned subtraction from wrapping on short lists. Five values start
  // at index 2; two values start at 0.
  const std::size_t from = values.size() > 3 ? values.size() - 3 : 0;
  return {values.begin() + static_cast<std::ptrdiff_t>(from), values.end()};
}

void sort_by_start_sec(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    return total_order_less(key(a, "start_sec"), key(b, "start_sec"));
  });
}

void sort_by_start_then_end_sec(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const double sa = key(a, "start_sec");
    const double sb = key(b, "start_sec");
    // Starts of -0 and +0 count as equal here, so the end decides between them; the total order
    // would put -0 first whatever the ends are.
    if (sa != sb) return sa < sb;
    return key(a, "end_sec") < key(b, "end_sec");
  });
}

void sort_by_time_sec(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    return total_order_less(key(a, "time_sec"), key(b, "time_sec"));
  });
}

double highlight_rank_score(const Json& highlight) {
  if (!highlight.is_object()) return 0.0;
  for (const char* name : {"highlight_score", "score", "confidence"}) {
    const auto it = highlight.find(name);
    // The kind of the member decides, not its value: a highlight_score of 0 is still used, while a
    // highlight_score of "0.9" is text and falls through to score.
    if (it != highlight.end() && it->is_number()) return it->get<double>();
  }
  return 0.0;
}

void sort_by_rank_score_desc(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    return total_order_less(highlight_rank_score(b), highlight_rank_score(a));
  });
}

}  // namespace qv::smart_clip
