// The clip record of one final highlight: bounds in source milliseconds, the
// rounded score, intent, source events, transcript items, key moment, beats,
// visual regions, motion and reaction lists, evidence flags and the list of
// what is missing (which the precision stage later fills).
//
// Thread rules: pure. Not here: anything written to disk.
#pragma once

#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/clips/visual_regions.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"

namespace qv::smart_clip {

struct ClipRecordContext {
  std::vector<HighlightCandidate> candidates;
  std::optional<FrameSize> frame_size;    // of the analysis frames, when known
  Json transcript = Json::object();       // the task's transcript value
};

// The events whose "is_explicit_key_moment" is the boolean true, in order.
[[nodiscard]] std::vector<const Json*> explicit_key_moment_events(const std::vector<Json>& events);
// The clip's key moment: the greatest explicit event (else the greatest
// event), the last of equals; kept when explicit or its type has intensity.
[[nodiscard]] Json clip_key_moment(const std::vector<Json>& events);
// The 21-key record. `events` are the clip's source events in their order.
[[nodiscard]] Json build_clip_record(const ClipRecordContext& context, const Json& highlight,
                                     const std::vector<Json>& events);
// The record of a highlight with the source events of its window.
[[nodiscard]] Json build_clip_highlight_record(const ClipRecordContext& context, const Json& highlight);
// One record per highlight, in order.
[[nodiscard]] std::vector<Json> build_clip_highlight_records(const std::vector<Json>& highlights,
                                                             const ClipRecordContext& context);

}  // namespace qv::smart_clip
