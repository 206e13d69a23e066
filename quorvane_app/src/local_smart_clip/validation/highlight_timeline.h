// A scored highlight's "timeline" beats and "source_events" cut to the
// highlight's bounds, with one cleaned text key and a readable time range,
// and the key moments those entries carry gathered as candidates.
//
// Thread rules: pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// "m:ss" below an hour, "h:mm:ss" from an hour on; whole seconds rounded
// halves away from zero, negative times read as 0.
[[nodiscard]] std::string clock_label(double seconds);
// The entry clamped into [lo, hi] (lo < hi), start and end rounded to 3
// decimals, its text trimmed under "event" (list "timeline") or "event_type"
// (any other list) and "time_range" added; nothing when it has no numeric
// bounds, an empty clamped span or no usable text.
[[nodiscard]] std::optional<Json> normalize_window_entry(const Json& entry, double lo, double hi,
                                                         std::string_view list_name);
[[nodiscard]] std::vector<Json> normalize_window_entries(const Json& highlight, std::string_view list_name, double lo,
                                                         double hi);
// Appends a copy of every entry's "key_moment" that is an object.
void append_key_moment_objects(std::vector<Json>& candidates, const Json* entries);

}  // namespace qv::smart_clip
