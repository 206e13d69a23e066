// The transcript cut to time ranges: one record per (segment, range) pair that
// overlap, clipped to the range, with the words inside it and a text that
// covers only the clipped part. Pure; safe on any number of threads over one
// shared transcript.
#pragma once

#include <utility>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/time_range.h"

namespace qv::smart_clip {

// Halves away from zero, to three decimals.
[[nodiscard]] double round_to_ms(double seconds);

// Records {start_sec, end_sec, text, words: [{word, start, end, probability?}],
// confidence?} in transcript order, each segment's ranges in the given order.
[[nodiscard]] std::vector<Json> load_transcript_segments(const Json& transcript, const std::vector<TimeRange>& ranges);

}  // namespace qv::smart_clip
