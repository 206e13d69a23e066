/*
 * Moves highlights from raw batch answers to the script's list: extract the objects, validate
 * them, apply the score threshold, append the session's result. The functions share no state; the
 * caller's vectors carry everything from step to step.
 */
#include "local_smart_clip/scripts/highlight_collectors.h"

#include <algorithm>

namespace qv::smart_clip {

std::vector<HighlightBatch> batch_per_candidate(const std::vector<HighlightCandidate>& candidates) {
  std::vector<HighlightBatch> batches;
  batches.reserve(candidates.size());
  for (const HighlightCandidate& candidate : candidates) batches.push_back(HighlightBatch{candidate});
  return batches;
}

std::vector<Json> collect_highlight_objects(const Json& result) {
  const Json* list = nullptr;
  if (result.is_array()) {
    list = &result;
  } else if (result.is_object()) {
    // The first key holding an array ends the search; a "highlights" value of another type falls
    // through to the second key.
    for (const char* key : {"highlights", "highlighted_candidates"})
      if (const auto it = result.find(key); it != result.end() && it->is_array()) {
        list = &*it;
        break;
      }
  }
  std::vector<Json> out;
  if (list == nullptr) return out;
  for (const Json& entry : *list)
    if (entry.is_object()) out.push_back(entry);
  return out;
}

void collect_validated_highlights(const HighlightValidator& validate, std::vector<Json> highlights,
                                  std::vector<Json>& session_highlights) {
  // Each highlight is moved into the validator, so a rejected one is gone. Accepted ones are added
  // behind what session_highlights already holds.
  for (Json& highlight : highlights)
    if (auto valid = validate(std::move(highlight))) session_highlights.push_back(std::move(*valid));
}

void retain_highlights_at_threshold(std::vector<Json>& highlights, double threshold) {
  std::erase_if(highlights, [threshold](const Json& h) {
    const double score = number_or(h, "highlight_score", number_or(h, "score", 0.0));
    // The negated comparison keeps a score equal to the threshold and drops a NaN score.
    return !(score >= threshold);
  });
}

void append_session_highlights(std::vector<Json>& all_highlights, const std::vector<Json>& session_highlights) {
  all_highlights.insert(all_highlights.end(), session_highlights.begin(), session_highlights.end());
}

}  // namespace qv::smart_clip
