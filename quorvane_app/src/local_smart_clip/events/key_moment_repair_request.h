// The one language-model exchange of the key-moment repair: the repair
// targets and their focused frames as the user message, the stored answer in
// key-moment-repair.json (reused only for the same candidate window) or one
// request, and the verdicts applied to the candidate's events: a confirmed
// decisive moment becomes the event's verified key moment, a refuted
// decisive event becomes "combat".
//
// Thread rules: runs on the calling thread with its language-model settings;
// writes only inside the candidate's folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr std::string_view kKeyMomentRepairFile = "key-moment-repair.json";
inline constexpr double kMinimumRepairConfidence = 0.65;

// [{event, event_index}] for the targets, in target order.
[[nodiscard]] Json build_repair_target_list(const std::vector<std::size_t>& targets, const std::vector<Json>& events);

// Applies the answer's "repairs" to the events in list order; malformed or
// unaccepted elements are skipped.
void apply_key_moment_repairs(const Json& answer, std::vector<Json>& events);

struct RepairExchange {
  std::string_view endpoint;
  std::size_t candidate_number = 0;  // 0-based
  std::filesystem::path candidate_folder;
  TimeRange window;  // the candidate window the stored answer must match
};

// Builds the message from `frames`, takes the stored answer or asks, stores a
// new answer, and returns the repaired events.
[[nodiscard]] Result<std::vector<Json>> request_key_moment_repairs(const RepairExchange& exchange,
                                                                  const std::vector<AnalysisFrame>& frames,
                                                                  const std::vector<std::size_t>& targets,
                                                                  std::vector<Json> events);

// Stage caches of one candidate carry the window they were made for; a cache
// made for another window is not reused.
[[nodiscard]] Json candidate_window_record(const TimeRange& window);
[[nodiscard]] bool cached_for_window(const Json& cached, const TimeRange& window);
inline constexpr std::string_view kCandidateWindowKey = "candidate_window";

}  // namespace qv::smart_clip
