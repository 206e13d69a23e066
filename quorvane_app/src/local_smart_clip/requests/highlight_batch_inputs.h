// Inputs of one highlight batch request prepared from the records handed in:
// session records without their strategy and guidance fields (the request
// carries the strategy under its own key) and each candidate's time window.
//
// Thread rules: pure; runs on the batch workers too.
#pragma once

#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/game_session.h"

namespace qv::smart_clip {

// The sessions' values without the six strategy/guidance keys.
[[nodiscard]] std::vector<Json> strip_session_strategy_fields(const std::vector<GameSession>& sessions);
// Each candidate's window, same order, unchecked.
[[nodiscard]] std::vector<TimeRange> candidate_windows(const std::vector<HighlightCandidate>& candidates);

}  // namespace qv::smart_clip
