/*
 * Copies session records to JSON without their strategy and guidance fields, and reduces
 * candidates to plain time windows. highlight_batch_evidence uses both results.
 */
#include "local_smart_clip/requests/highlight_batch_inputs.h"

#include "local_smart_clip/base/time_range.h"

namespace qv::smart_clip {

std::vector<Json> strip_session_strategy_fields(const std::vector<GameSession>& sessions) {
  std::vector<Json> out = game_session_values(sessions);
  for (Json& session : out) {
    // Erasing an absent key does nothing, so sessions lacking some of these need no check.
    for (const char* key : {"highlight_strategy_json", "editing_methods_json", "highlight_prompt_supplement",
                            "editing_methods_supplement", "highlight_guidance", "editing_guidance"})
      session.erase(key);
  }
  return out;
}

std::vector<TimeRange> candidate_windows(const std::vector<HighlightCandidate>& candidates) {
  std::vector<TimeRange> out;
  out.reserve(candidates.size());
  for (const HighlightCandidate& candidate : candidates) out.push_back({candidate.start_sec, candidate.end_sec});
  return out;
}

}  // namespace qv::smart_clip
