// The 32 x 32 grey thumbnail that the visual-change measures compare: a frame
// image decoded by its file extension (FFmpeg's image decoders), resized to
// exactly 32 x 32 with the Catmull-Rom cubic filter (aspect not kept) and made
// 8-bit grey with the BT.709 luma weights. Also the parallel pass that makes
// the thumbnails of a whole frame list once for a stage.
//
// Not here: which frames are compared or what a change means (window_evidence,
// window_frame_selection).
// Thread rules: pure; grey_thumbnails starts and joins its own short-lived
// decode threads and returns only when all have ended; a ThumbnailWarmUp's
// job has ended when it is destroyed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/runtime.h"

namespace qv::smart_clip {

inline constexpr std::size_t kThumbnailSide = 32;
using GreyThumbnail = std::array<std::uint8_t, kThumbnailSide * kThumbnailSide>;

// Nothing when the file cannot be read, has no known image extension
// (.png, .jpg, .jpeg, .bmp) or does not decode. The frame step's thumbnail
// file of a PNG (grey_thumbnail_file) is read in place of decoding when it
// holds 1,024 bytes and is not older than the PNG. Kept for the frame file
// while a FrameMemoScope is open.
[[nodiscard]] std::optional<GreyThumbnail> grey_thumbnail(const std::filesystem::path& path);

// The thumbnail of every frame, index for index, decoded on up to `threads`
// threads (0: the machine's processor count, at most 8).
[[nodiscard]] std::vector<std::optional<GreyThumbnail>> grey_thumbnails(const std::vector<AnalysisFrame>& frames,
                                                                        unsigned threads = 0);

// Decodes the thumbnails of `frames`, last frame first, on a few threads of
// the run time's blocking pool while it lives, so that they are kept in the
// open FrameMemoScope for a later pass over all frames; meant for a time
// when the stage at work mostly waits on its requests (it decodes from the
// first frame on). Does nothing when the thumbnails would not all fit in the
// memo. The destructor stops the decoding and waits for the frames under way.
class ThumbnailWarmUp {
 public:
  explicit ThumbnailWarmUp(const std::vector<AnalysisFrame>& frames);
  ~ThumbnailWarmUp();
  ThumbnailWarmUp(const ThumbnailWarmUp&) = delete;
  ThumbnailWarmUp& operator=(const ThumbnailWarmUp&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<JobHandle<void>> job_;
};

// Sum of the absolute differences of the grey values.
[[nodiscard]] std::uint32_t grey_difference(const GreyThumbnail& a, const GreyThumbnail& b);

}  // namespace qv::smart_clip
