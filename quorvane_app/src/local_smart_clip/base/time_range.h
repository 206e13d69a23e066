// The time window every smart-clip value carries as "start_sec" / "end_sec":
// seconds on the recording's timeline, for sessions, candidates, events,
// highlights and clip items alike. One record, so every stage reads a window
// the same lenient way and the record layer knows both members are times.
//
// Thread rules: pure.
#pragma once

#include <type_traits>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

struct TimeRange {
  double start_sec = 0.0;
  double end_sec = 0.0;
};
const json::RecordSpec& record_spec(std::type_identity<TimeRange>);

// The window of a stage value: each member that is a JSON number of any form,
// else the start `start_fallback` and the end the start just read. A value
// that is no object reads as [start_fallback, start_fallback].
[[nodiscard]] TimeRange time_range_of(const Json& value, double start_fallback = 0.0);
// The same with a fallback of its own for each member.
[[nodiscard]] TimeRange time_range_or(const Json& value, TimeRange fallback);
// {"start_sec", "end_sec"} as the stage files hold them.
[[nodiscard]] Json time_range_json(TimeRange range);
// Sets both members on an object (other members stay).
void set_time_range(Json& value, TimeRange range);

}  // namespace qv::smart_clip
