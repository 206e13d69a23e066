// The beats, motion segments and reaction windows of a precision answer
// rewritten into the item forms of the clip record, each interval placed
// inside the clip; kept beats never overlap and follow the answer's order.
//
// Thread rules: pure; one beat context serves one list reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// A JSON number as whole milliseconds: integers as they are, reals rounded
// halves away from zero; negative as 0, saturated. Nothing for other values.
[[nodiscard]] std::optional<std::uint64_t> answered_ms(const Json& value);
// (start, end) in source ms with start < end, held to [clip start, clip end].
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> clamp_item_to_clip(std::uint64_t clip_start_ms,
                                                                                       std::uint64_t clip_end_ms,
                                                                                       const Json& item);

struct PrecisionBeatContext {
  std::uint64_t clip_start_ms = 0;
  std::uint64_t clip_end_ms = 0;
  std::uint64_t cursor_ms = 0;  // end of the last kept beat; starts at the clip start
};
// ClipBeat of the answered beat at `position` (0-based), or nothing.
[[nodiscard]] std::optional<Json> read_precision_beat(PrecisionBeatContext& context, std::size_t position,
                                                      const Json& item);

struct PrecisionSegmentContext {
  std::uint64_t clip_start_ms = 0;
  std::uint64_t clip_end_ms = 0;
  std::string list;  // "motion_profile" or "reaction_windows"
};
// MotionSegment or ReactionWindow, or nothing.
[[nodiscard]] std::optional<Json> read_precision_segment(const PrecisionSegmentContext& context, const Json& item);

}  // namespace qv::smart_clip
