// A scored highlight's "timeline" beats and "source_events" cut to the
// highlight's bounds, with one cleaned text key and a readable time range,
// and the key moments those entries carry gathered as candidates.
//
// Thread rules: pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

// The bounds of a window entry, each member read alone: nothing for a member
// that is missing or no JSON number, or for an entry that is no object.
struct EntryBounds {
  std::optional<double> start_sec;
  std::optional<double> end_sec;
};
[[nodiscard]] EntryBounds entry_bounds(const Json& entry);

// A "timeline" beat of a highlight. A beat added for an event has no
// time_range until the highlight is normalised.
struct HighlightBeat {
  double start_sec = 0.0;  // on the recording's timeline
  double end_sec = 0.0;
  std::string event;
  std::optional<std::string> time_range;  // "m:ss-m:ss"; left out when nothing
  Json carried = Json::object();          // the entry as it came; the fields are written over it
};
const json::RecordSpec& record_spec(std::type_identity<HighlightBeat>);
[[nodiscard]] Json highlight_beat_json(const HighlightBeat& beat);

// A "source_events" entry of a highlight held to its bounds.
struct HighlightSourceEvent {
  double start_sec = 0.0;  // on the recording's timeline
  double end_sec = 0.0;
  std::string event_type;
  std::string time_range;  // "m:ss-m:ss"
  Json carried = Json::object();  // the entry as it came; the fields are written over it
};
const json::RecordSpec& record_spec(std::type_identity<HighlightSourceEvent>);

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
