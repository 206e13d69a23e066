// Image files decoded by FFmpeg's image decoders, the decoder chosen by the
// file's extension: the one way the application reads frame images into
// pixel buffers (the game-scene classifier, the visual-change thumbnails).
//
// Not here: scaling, pixel-format conversion, what the pixels are used for.
// Thread rules: pure; any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "quorvane/result.h"

struct AVFrame;

namespace qv::media {

struct AvFrameFree {
  void operator()(AVFrame* frame) const;
};
using DecodedImage = std::unique_ptr<AVFrame, AvFrameFree>;

// The decoded image of a .png, .jpg/.jpeg or .bmp file (extension in any
// case), in the decoder's own pixel format. Errors: "unsupported image
// format", the read error of the file, or FFmpeg's error text. The size is
// not checked.
[[nodiscard]] Result<DecodedImage> decode_image_file(const std::filesystem::path& path);

}  // namespace qv::media
