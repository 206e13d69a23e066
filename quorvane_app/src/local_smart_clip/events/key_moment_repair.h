// Key-moment repair: the localized events of one candidate normalised, the
// decisive ones whose key moment is missing, outside the event or not
// confident picked as targets, focused frames cut every 0.5 s over the last
// 12 s of each target from the source video (at most 48 per candidate; the
// analysis frames stand in when a cut fails), and the model asked once to
// confirm or refute them (key_moment_repair_request).
//
// Focused frames are written to a temporary name and renamed, so a failed cut
// never leaves a partial JPEG that a rerun would reuse.
//
// Thread rules: runs on the thread that localizes the candidate, with its
// language-model settings; writes only the candidate's own folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/frame_files.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr double kFocusSpanSec = 12.0;
inline constexpr double kFocusStepSec = 0.5;
inline constexpr std::size_t kMaxFocusedFrames = 48;
inline constexpr std::size_t kMaxStandInFrames = 32;
inline constexpr std::uint32_t kFocusedFrameSize = 1280;

// The media core's thumbnail export.
[[nodiscard]] ThumbnailExtractor core_thumbnail_extractor();

struct RepairInputs {
  std::string_view endpoint;
  std::filesystem::path source_video;
  std::filesystem::path frames_root;  // the task's analysis-frames folder
  const std::vector<AnalysisFrame>* frames = nullptr;
  std::size_t candidate_number = 0;  // 0-based
  std::filesystem::path candidate_folder;
  ThumbnailExtractor extract;  // empty: the media core's
};

[[nodiscard]] bool needs_key_moment_repair(const Json& event);
[[nodiscard]] std::vector<std::size_t> select_repair_targets(const std::vector<Json>& events);
// [from, to] of a target: its last 12 s inside the window.
[[nodiscard]] TimeRange focus_span(const Json& event, const TimeRange& window);
// The analysis frames inside at least one target's focus span, in list order.
[[nodiscard]] std::vector<AnalysisFrame> frames_in_focus_spans(const std::vector<AnalysisFrame>& frames,
                                                               const std::vector<std::size_t>& targets,
                                                               const std::vector<Json>& events,
                                                               const TimeRange& window);
// "candidate-007": the folders of candidate number 7 (counted from 1).
[[nodiscard]] std::string candidate_folder_name(std::size_t number);
// "event-002-00000041.500.jpg"
[[nodiscard]] std::string focused_frame_name(std::size_t event_index, double time_sec);

// `window`: the candidate's, which every event is fitted into.
[[nodiscard]] Result<std::vector<Json>> repair_key_moments(const RepairInputs& inputs, const TimeRange& window,
                                                          const std::vector<Json>& raw_events);

}  // namespace qv::smart_clip
