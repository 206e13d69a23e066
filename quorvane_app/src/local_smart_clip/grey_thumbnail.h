// The 32 x 32 grey thumbnail that the visual-change measures compare: a frame
// image decoded by its file extension (FFmpeg's image decoders), resized to
// exactly 32 x 32 with the Catmull-Rom cubic filter (aspect not kept) and made
// 8-bit grey with the BT.709 luma weights. Also the parallel pass that makes
// the thumbnails of a whole frame list once for a stage.
//
// Not here: which frames are compared or what a change means (window_evidence,
// window_frame_selection).
// Thread rules: pure; grey_thumbnails starts and joins its own short-lived
// decode threads and returns only when all have ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "local_smart_clip/smart_clip_types.h"

namespace qv::smart_clip {

inline constexpr std::size_t kThumbnailSide = 32;
using GreyThumbnail = std::array<std::uint8_t, kThumbnailSide * kThumbnailSide>;

// Nothing when the file cannot be read, has no known image extension
// (.png, .jpg, .jpeg, .bmp) or does not decode. Kept for the frame file while
// a FrameMemoScope is open.
[[nodiscard]] std::optional<GreyThumbnail> grey_thumbnail(const std::filesystem::path& path);

// The thumbnail of every frame, index for index, decoded on up to `threads`
// threads (0: the machine's processor count, at most 8).
[[nodiscard]] std::vector<std::optional<GreyThumbnail>> grey_thumbnails(const std::vector<AnalysisFrame>& frames,
                                                                        unsigned threads = 0);

// Sum of the absolute differences of the grey values.
[[nodiscard]] std::uint32_t grey_difference(const GreyThumbnail& a, const GreyThumbnail& b);

}  // namespace qv::smart_clip
