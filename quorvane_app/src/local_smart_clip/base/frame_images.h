// Frame image parts: video frames as image content parts of a chat message
// (JPEG data URLs), limited to what the current model accepts by keeping an
// even spread of the frames.
//
// Thread rules: reads the calling thread's language-model settings (the model
// id); worker threads must have installed them first. The images of one call
// are made side by side on short-lived threads, all ended on return.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"
#include "quorvane/runtime.h"

namespace qv::smart_clip {

// The largest image count a model takes (0: no limit), by its trimmed,
// lower-cased id.
[[nodiscard]] std::size_t model_image_cap(std::string_view model_id);

// All frames when max_count >= their number, else the frames at
// i*(n-1)/(max_count-1).
[[nodiscard]] std::vector<AnalysisFrame> subsample_frames(const std::vector<AnalysisFrame>& frames,
                                                          std::size_t max_count);

// "data:image/jpeg;base64,..." of one frame file: a ".png" file (any case) is
// decoded, made 8-bit RGB and encoded as JPEG quality 85; any other file is
// sent as its own bytes. The frame step's JPEG of a PNG (model_jpeg_file),
// the same bytes, is sent in place of encoding when it is not empty and not
// older than the PNG. Kept for the frame file while a FrameMemoScope is open.
[[nodiscard]] Result<std::string> frame_data_url(const AnalysisFrame& frame);

// Appends one {"type":"image_url","image_url":{"url":...}} part per frame,
// thinned to the thread's model's cap. The first failure ends the call; parts
// appended before it stay.
[[nodiscard]] Result<void> build_frame_image_parts(Json& content, const std::vector<AnalysisFrame>& frames);

// Makes the data URLs that build_frame_image_parts will want for the frames
// that `choose` answers (thinned to the calling thread's model's cap) on the
// run time's blocking pool while it lives, so they are kept in the open
// FrameMemoScope for a later request, e.g. the next one while this one is
// out. `choose` runs on that job too, so a frame selection that decodes
// thumbnails is made there as well. The destructor waits for the job;
// failures are left for the request itself to meet.
class FrameImagePrefetch {
 public:
  explicit FrameImagePrefetch(std::function<std::vector<AnalysisFrame>()> choose);
  ~FrameImagePrefetch();
  FrameImagePrefetch(const FrameImagePrefetch&) = delete;
  FrameImagePrefetch& operator=(const FrameImagePrefetch&) = delete;

 private:
  std::optional<JobHandle<void>> job_;
};

}  // namespace qv::smart_clip
