// The list steps that carry one session's candidates and highlights through
// the highlight-script stage: one batch per candidate, the highlight objects
// of a batch answer, the validated ones appended in batch order, the session's
// score threshold, and the session's final list appended to the script.
// They copy, move or drop whole values and never edit a field.
//
// Thread rules: pure; run on the stage thread after the batch workers joined.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"

namespace qv::smart_clip {

using HighlightBatch = std::vector<HighlightCandidate>;
// Takes the highlight over; nothing drops it.
using HighlightValidator = std::function<std::optional<Json>(Json highlight)>;

[[nodiscard]] std::vector<HighlightBatch> batch_per_candidate(const std::vector<HighlightCandidate>& candidates);
// The answer itself when a list, else its "highlights" when a list (even an
// empty one), else its "highlighted_candidates" when a list; the object
// entries of that list, in order.
[[nodiscard]] std::vector<Json> collect_highlight_objects(const Json& result);
void collect_validated_highlights(const HighlightValidator& validate, std::vector<Json> highlights,
                                  std::vector<Json>& session_highlights);
// Keeps highlights whose highlight_score (else score, else 0) >= threshold.
void retain_highlights_at_threshold(std::vector<Json>& highlights, double threshold);
void append_session_highlights(std::vector<Json>& all_highlights, const std::vector<Json>& session_highlights);

}  // namespace qv::smart_clip
