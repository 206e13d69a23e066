// Source events of a clip window: the events a highlight lists (its
// "source_events", "events" and "timeline" beats) that touch the clip's span,
// clipped to it, each with an id, a key instant in source and clip
// milliseconds, repeats dropped, ordered by key instant then type.
//
// Thread rules: pure.
#pragma once

#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// Appends deep copies of the object elements of record[key] when it is an array.
void append_event_arrays(std::vector<Json>& out, const Json& record, std::string_view key);

// SourceEvent: {event_id, type, source_start_ms, source_end_ms,
// source_time_ms, local_time_ms, confidence, label, visual_evidence,
// audio_evidence, is_explicit_key_moment, key_moment_type?, evidence?, bbox?}.
[[nodiscard]] std::vector<Json> collect_source_events(const Json& record, double window_start, double window_end);

}  // namespace qv::smart_clip
