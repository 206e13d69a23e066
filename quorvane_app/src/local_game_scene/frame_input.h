// Turning a frame image into the classifier's input: decode (by the file's
// extension), 8-bit RGB, resize so the shorter side is 256 with a triangle
// kernel, centre crop 224 x 224, and per-channel normalisation into planar
// float32 (R, G, B planes, rows top to bottom).
//
// Owns: the image decoding for the classifier (FFmpeg's image decoders) and
// the resampling. Does not own: which frames are classified, the network.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quorvane/result.h"

namespace qv::game_scene {

inline constexpr int kCropSide = 224;
inline constexpr std::size_t kImageValues = 3 * kCropSide * kCropSide;  // 150,528

// An 8-bit RGB image, rows top to bottom, 3 bytes per pixel.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG, JPEG or BMP file. Errors: "Cannot decode frame <path>:
// <decoder text>", "Frame <path> has invalid dimensions".
[[nodiscard]] Result<RgbImage> decode_frame(const std::filesystem::path& path);

// The normalised 150,528 input values of `image` (which must not be empty).
[[nodiscard]] std::vector<float> preprocess_frame(const RgbImage& image);

// decode_frame then preprocess_frame.
[[nodiscard]] Result<std::vector<float>> load_frame_input(const std::filesystem::path& path);

}  // namespace qv::game_scene
