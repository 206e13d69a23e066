/*
 * Reduces per-frame gameplay verdicts to a list of session objects, working purely on JSON values
 * passed in and returned. Smoothing rewrites the labels in place, so it has to come before voting
 * to have any effect. Voting counts labels in fixed windows measured from the first timestamp and
 * takes a frame step such as estimate_frame_step returns. The spans it yields carry the keys that
 * clamp_merge_filter reads to bound, join and filter them.
 */
#include "local_game_scene/scene_sessions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace qv::game_scene {

namespace {

bool label_of(const Json& result) {
  const auto it = result.is_object() ? result.find("is_game_scene") : result.end();
  return result.is_object() && it != result.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> number_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

void smooth_labels(std::vector<Json>& results) {
  struct Run {
    std::size_t begin;
    std::size_t end;
    bool label;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const bool label = label_of(results[i]);
    if (runs.empty() || runs.back().label != label) {
      runs.push_back({i, i + 1, label});
    } else {
      runs.back().end = i + 1;
    }
  }
  // The new labels go into their own list so that one flip can't influence the next. Runs T5 F2 T2
  // F5 become T5 T2 F2 F5, because both inner runs are judged on the old labels.
  std::vector<bool> labels;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    bool label = runs[r].label;
    const bool interior = r > 0 && r + 1 < runs.size();
    // The first and last runs have a neighbour on one side only and keep their label. A run of 4
    // between two others flips, a run of 5 stays.
    if (interior && runs[r].end - runs[r].begin <= kSmoothingRunLength && runs[r - 1].label == runs[r + 1].label) {
      label = runs[r - 1].label;
    }
    labels.push_back(label);
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t i = runs[r].begin; i < runs[r].end; ++i) {
      if (results[i].is_object()) results[i]["is_game_scene"] = static_cast<bool>(labels[r]);
    }
  }
}

double estimate_frame_step(const std::vector<Json>& results, double duration_sec) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < results.size(); ++i) {
    const auto a = number_of(results[i - 1], "timestamp_sec");
    const auto b = number_of(results[i], "timestamp_sec");
    if (a && b && *a < *b) gaps.push_back(*b - *a);
  }
  std::ranges::sort(gaps);
  // With an even number of gaps this takes the upper middle one: 3, 3, 6, 9 gives 6.
  const double middle = gaps.empty() ? duration_sec : gaps[gaps.size() / 2];
  return std::max(middle, kMinFrameStepSec);
}

std::vector<Json> vote_sessions(const std::vector<Json>& results, double step_sec) {
  std::vector<Json> out;
  if (results.empty()) return out;
  const double t0 = number_of(results.front(), "timestamp_sec").value_or(0.0);
  const double t_last = number_of(results.back(), "timestamp_sec").value_or(t0);
  // The last frame stands for one step of video, so with a last frame at 48 s and a step of 3 s no
  // session ends after 51 s.
  const double end_cap = t_last + step_sec;
  struct Window {
    std::size_t count = 0;
    std::size_t gameplay = 0;
  };
  std::map<std::uint64_t, Window> windows;
  for (const auto& result : results) {
    const double t = number_of(result, "timestamp_sec").value_or(t0);
    const double position = std::floor((t - t0) / kWindowSec);
    std::uint64_t key = 0;
    // Converting a double beyond the integer's range is undefined, so huge positions are pinned to
    // the maximum. Times before t0 fall into window 0.
    if (position >= 18446744073709551615.0) {
      key = std::numeric_limits<std::uint64_t>::max();
    } else if (position > 0) {
      key = static_cast<std::uint64_t>(position);
    }
    auto& w = windows[key];
    ++w.count;
    if (label_of(result)) ++w.gameplay;
  }
  const auto session = [](double start, double end) {
    return Json{{"start_sec", start}, {"end_sec", end}, {"reason", kSessionReason}};
  };
  std::optional<std::pair<double, double>> open;
  std::optional<std::uint64_t> previous_key;
  for (const auto& [key, w] : windows) {
    // Five frames need 3 votes and seven need 4, while a window with one or two frames can never
    // pass.
    const std::size_t needed = std::max<std::size_t>((w.count + 1) / 2, 3);
    if (w.gameplay >= needed) {
      const double start = t0 + kWindowSec * static_cast<double>(key);
      // Windows without frames have no map entry, so a jump in the keys is the only sign of a
      // hole. Gameplay in windows 2 and 4 with nothing in 3 gives two sessions.
      if (open && previous_key && key > *previous_key + 1) {
        out.push_back(session(open->first, open->second));
        open.reset();
      }
      if (!open) open.emplace(start, 0.0);
      open->second = std::min(start + kWindowSec, end_cap);
    } else if (open) {
      out.push_back(session(open->first, open->second));
      open.reset();
    }
    previous_key = key;
  }
  if (open) out.push_back(session(open->first, open->second));
  return out;
}

std::vector<Json> clamp_merge_filter(std::vector<Json> sessions, double duration_sec) {
  std::vector<Json> kept;
  for (auto& s : sessions) {
    if (!s.is_object()) continue;
    // std::clamp requires that duration_sec is not negative.
    const double start = std::clamp(number_of(s, "start_sec").value_or(0.0), 0.0, duration_sec);
    const double end = std::clamp(number_of(s, "end_sec").value_or(duration_sec), 0.0, duration_sec);
    s["start_sec"] = start;
    s["end_sec"] = end;
    // Only the last kept session is compared, so the input must be ordered by start, as
    // vote_sessions delivers it. Sessions 0-45 and 120-150 are 75 s apart and become 0-150.
    if (!kept.empty() && start - number_of(kept.back(), "end_sec").value_or(0.0) <= kMergeGapSec) {
      kept.back()["end_sec"] = std::max(number_of(kept.back(), "end_sec").value_or(0.0), end);
    } else {
      kept.push_back(std::move(s));
    }
  }
  // The length filter runs after merging, so short pieces that together reach kMinSessionSec
  // survive.
  std::erase_if(kept, [](const Json& s) {
    return number_of(s, "end_sec").value_or(0.0) - number_of(s, "start_sec").value_or(0.0) < kMinSessionSec;
  });
  return kept;
}

}  // namespace qv::game_scene
