// Where things are on screen in one clip: facecam, gameplay viewport, map and
// targets, each a list of observations with a box normalised to the source
// frame and the stretch of source time it covers. Built from the highlight's
// own region observations and the boxes of the clip's source events.
//
// Thread rules: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// {"x","y","width","height"} held to 0..1 and rounded to 6 decimals; pixel
// boxes ("unit" px/pixel/pixels, any case) need the frame size. Nothing
// without four numbers or with a width or height not above 0.
[[nodiscard]] std::optional<Json> normalize_region_bbox(const Json& observation, std::optional<FrameSize> frame);
// Object with the non-empty groups among "facecam", "gameplay", "map", "target".
[[nodiscard]] Json build_visual_regions(const Json& highlight, const std::vector<Json>& events, double start_sec,
                                        double end_sec, std::optional<FrameSize> frame);

}  // namespace qv::smart_clip
