// Candidates of "emotion_anchor" sessions: the session is scored second by
// second from the same local evidence as candidate windows; runs of seconds
// scoring 0.25 or more give one anchor each (their strongest second), anchors
// within 15 s of a stronger one are dropped, and each remaining anchor yields
// a candidate window of the evidence window length centred on it.
//
// Thread rules: reads the calling thread's language-model settings (window
// length, frame budget); otherwise pure apart from reading the audio and
// frame images.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"

namespace qv::smart_clip {

struct AnchorInputs {
  const Json* transcript = nullptr;
  std::filesystem::path audio_path;
  const std::vector<AnalysisFrame>* frames = nullptr;
  // Thumbnails of `frames` made beforehand, index for index; null: decoded here.
  const std::vector<std::optional<GreyThumbnail>>* thumbnails = nullptr;
  const std::vector<GameSession>* sessions = nullptr;
  const std::vector<std::string>* strategies = nullptr;
};

// Sessions in list order, each one's candidates in ascending anchor time.
[[nodiscard]] std::vector<HighlightCandidate> emotion_anchor_candidates(const AnchorInputs& inputs);

}  // namespace qv::smart_clip
