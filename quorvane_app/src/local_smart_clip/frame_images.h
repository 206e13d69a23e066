// Frame image parts: video frames as image content parts of a chat message
// (JPEG data URLs), limited to what the current model accepts by keeping an
// even spread of the frames.
//
// Thread rules: reads the calling thread's language-model settings (the model
// id); worker threads must have installed them first. The images of one call
// are made side by side on short-lived threads, all ended on return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/smart_clip_types.h"
#include "quorvane/result.h"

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
// sent as its own bytes. Kept for the frame file while a FrameMemoScope is
// open.
[[nodiscard]] Result<std::string> frame_data_url(const AnalysisFrame& frame);

// Appends one {"type":"image_url","image_url":{"url":...}} part per frame,
// thinned to the thread's model's cap. The first failure ends the call; parts
// appended before it stay.
[[nodiscard]] Result<void> build_frame_image_parts(Json& content, const std::vector<AnalysisFrame>& frames);

}  // namespace qv::smart_clip
