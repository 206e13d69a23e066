// The event timeline stage: every highlight candidate localized in batches of
// the stage parallelism (worker threads with the stage's language-model
// settings when it is above 1), progress and cancellation checked once per
// batch, and the candidates' timelines joined in candidate order into the
// value of event-timeline.json:
//   {"candidates": [CandidateTimeline], "schema_version": "local-smart-clip-v1"}
//
// Thread rules: runs on the task's pipeline thread; its workers share the
// context read-only and each writes only its own candidate's folders.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/events/candidate_event_localization.h"

namespace qv::smart_clip {

inline constexpr std::string_view kEventTimelineFile = "event-timeline.json";
inline constexpr std::string_view kEventTimelineSchema = "local-smart-clip-v1";

struct EventTimelineInputs {
  std::string endpoint;
  std::filesystem::path source_video;
  std::filesystem::path work_dir;
  const std::vector<AnalysisFrame>* frames = nullptr;
  std::filesystem::path frames_root;
  const Json* transcript = nullptr;
  const std::vector<GameSession>* sessions = nullptr;
  const std::vector<HighlightCandidate>* candidates = nullptr;
  std::size_t parallelism = 1;
  const ProgressReporter* progress = nullptr;
  std::function<bool()> is_cancelled;  // empty: never
  ThumbnailExtractor extract;          // empty: the media core's
};

// Errors: the folder's OS text, "cancelled", the progress report's text, or
// the first failing candidate's text in candidate order.
[[nodiscard]] Result<Json> localize_event_timelines(const EventTimelineInputs& inputs);

}  // namespace qv::smart_clip
