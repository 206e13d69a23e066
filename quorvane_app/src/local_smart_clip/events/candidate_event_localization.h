// The event localisation of one highlight candidate: its number and folder
// (event-timeline/candidate-NNN), the reuse of what an earlier run stored
// there for the same window, else one localisation request, then key-moment
// repair and the candidate's timeline.json.
//
//   CandidateTimeline: {session_index (from 1), candidate_index (from 1 within
//     its session), candidate, events: [LocalizedEvent]}
//
// Thread rules: runs on the pipeline thread or one worker thread per
// candidate, with that thread's language-model settings installed; writes
// only inside the candidate's own folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/events/key_moment_repair.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// What the stage shares with every candidate's localisation (read-only).
struct EventTimelineContext {
  std::size_t batch_start = 0;
  const std::vector<GameSession>* sessions = nullptr;
  std::filesystem::path stage_folder;  // <work>/event-timeline
  const std::vector<AnalysisFrame>* frames = nullptr;
  const Json* transcript = nullptr;
  std::string endpoint;
  std::filesystem::path source_video;
  std::filesystem::path frames_root;
  const std::vector<HighlightCandidate>* candidates = nullptr;
  ThumbnailExtractor extract;  // empty: the media core's
};

// How many candidates of [first, last) belong to game session `session`.
[[nodiscard]] std::size_t count_session_candidates(const std::vector<HighlightCandidate>& candidates, std::size_t last,
                                                   std::uint64_t session);

// Makes the frame images that the localization of candidate number
// `position` (0-based in the stage's list) will send, on the run time's
// blocking pool while the answer lives (see FrameImagePrefetch); nothing when
// its stored timeline will be taken instead.
[[nodiscard]] std::unique_ptr<FrameImagePrefetch> prefetch_candidate_images(const EventTimelineContext& context,
                                                                            std::size_t position,
                                                                            const HighlightCandidate& candidate);

[[nodiscard]] Result<Json> localize_candidate_events(const EventTimelineContext& context, std::size_t index,
                                                     const HighlightCandidate& candidate);

}  // namespace qv::smart_clip
