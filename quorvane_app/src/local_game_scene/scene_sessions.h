// From per-frame verdicts to gameplay sessions: run smoothing of the labels,
// the spacing of the classified frames, 15-second window voting, and the
// clamping, merging and length filter of the voted sessions.
//
// Owns: those steps and their constants. Works on the frame result and
// session JSON objects of game_scene_output.h and reads their keys with
// defaults (a missing or mistyped label is false, a missing time is t0).
// Does not own: classification, files.
//
// Thread rules: pure functions.
#pragma once

#include <vector>

#include "local_game_scene/game_scene_output.h"

namespace qv::game_scene {

inline constexpr double kWindowSec = 15.0;
inline constexpr double kMergeGapSec = 90.0;
inline constexpr double kMinSessionSec = 60.0;
inline constexpr double kMinFrameStepSec = 1.0;
inline constexpr std::size_t kSmoothingRunLength = 4;

// Flips interior runs of at most 4 equal labels to their neighbours' label,
// all runs judged on the labels before smoothing. Scores stay as they were.
void smooth_labels(std::vector<Json>& results);

// The median spacing of neighbouring increasing timestamps, at least 1 s;
// `duration_sec` when there are no such pairs.
[[nodiscard]] double estimate_frame_step(const std::vector<Json>& results, double duration_sec);

// Sessions from windows where at least half the frames (rounded up, and at
// least 3) are gameplay; neighbouring gameplay windows join.
[[nodiscard]] std::vector<Json> vote_sessions(const std::vector<Json>& results, double step_sec);

// Clamps to 0..duration, joins sessions at most 90 s apart and drops those
// shorter than 60 s.
[[nodiscard]] std::vector<Json> clamp_merge_filter(std::vector<Json> sessions, double duration_sec);

}  // namespace qv::game_scene
