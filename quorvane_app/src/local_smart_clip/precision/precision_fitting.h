// A precision answer fitted to its clip before the merge: the key moment kept
// only inside the clip with enough confidence, beats, motion and reaction
// items held to the clip, the answered layout (facecam, gameplay viewport,
// map, targets, under their alias keys) turned into visual-region lists, and
// the checks record of what the model examined.
//
// Thread rules: pure; changes only the answer it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// {x, y, width, height} held to the frame, six decimals; null when a value is
// missing or the clamped width or height is not above 0.
[[nodiscard]] Json normalize_precision_bbox(const Json& value);
// The value under the first key present with a non-null value; null otherwise.
[[nodiscard]] Json first_present_value(const Json& object, std::initializer_list<std::string_view> keys);
// Zero or one region item spanning the whole clip (confidence at least 0.7
// after rounding to four decimals).
[[nodiscard]] Json fit_region_observation(const Json& region, std::uint64_t clip_start_ms, std::uint64_t clip_end_ms);
void fit_precision_answer_to_clip(Json& answer, const Json& clip);

}  // namespace qv::smart_clip
