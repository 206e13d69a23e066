// The one frame selection of every smart-clip request that shows a time
// window: at most a budget of frames (15..30 by the model's context), keeping
// the window's first, middle and last candidates and those where the picture
// changes most, topped up with an even spread when too few images decode.
//
// Thread rules: pure; llm_frame_budget reads the calling thread's
// language-model settings, so a worker installs them first.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// floor(clamp(context, 32768, 65536) * 15 / 32768): 15..30 frames.
[[nodiscard]] std::size_t llm_frame_budget();

// The thumbnail of a frame, or nothing when its image does not decode.
using ThumbnailSource = std::function<std::optional<GreyThumbnail>(const AnalysisFrame&)>;

// Copies of at most `max_frames` of every second frame with start <= t <= end,
// in time order. The default source decodes the window's candidates on the
// decode threads; a stage that already holds the thumbnails of its frames
// passes them instead.
[[nodiscard]] std::vector<AnalysisFrame> select_window_frames(const std::vector<AnalysisFrame>& frames,
                                                              double start_sec, double end_sec,
                                                              std::size_t max_frames,
                                                              const ThumbnailSource& thumbnails = {});

// A source over thumbnails made once for `frames` (index for index), found by
// the frame's path; both must outlive the source.
[[nodiscard]] ThumbnailSource thumbnails_by_path(const std::vector<AnalysisFrame>& frames,
                                                 const std::vector<std::optional<GreyThumbnail>>& thumbnails);

}  // namespace qv::smart_clip
