/*
 * Turns an image file into the classifier's input values in two steps. decode_frame lets FFmpeg
 * decode the file and repacks it as tight RGB rows; preprocess_frame resamples, crops and
 * normalises those rows. The resampling is separable: taps_for gives the weights of one output row
 * or column, the vertical pass fills a float buffer, and the horizontal pass reads that buffer,
 * rounds to bytes and looks up the normalised value. No state is kept between calls.
 */
#include "local_game_scene/frame_input.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "image_decode.h"

namespace qv::game_scene {

namespace {

// Must not be smaller than kCropSide, or the unsigned crop offsets in preprocess_frame would wrap.
constexpr double kResizeTarget = 256.0;
constexpr std::array<float, 3> kMean = {0.485F, 0.456F, 0.406F};
constexpr std::array<float, 3> kDeviation = {0.229F, 0.224F, 0.225F};

struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Weights of one output position over the source positions: a triangle of
// radius 1 source pixel, widened by the shrink factor, normalised to sum 1.
struct Taps {
  // Index of the source position that weights[0] applies to; weights[k] belongs to first + k.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Maps the output pixel's centre into the source and weighs the pixels around it. Shrinking 1080
// rows to 256, output row 16 has its centre at 16.5 * 4.21875 = 69.61 and reaches 4.22 each way,
// so it takes the nine rows 65 to 73.
Taps taps_for(std::uint64_t out, std::uint32_t in_size, std::uint64_t out_size) {
  const double ratio = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double scale = std::max(ratio, 1.0);
  const double support = 1.0 * scale;
  const double centre = (static_cast<double>(out) + 0.5) * ratio;
  const auto first = static_cast<std::int64_t>(std::clamp(std::floor(centre - support), 0.0, in_size - 1.0));
  // The lower bound first + 1 guarantees at least one tap, and the upper bound keeps every tap
  // inside the image.
  const auto last = static_cast<std::int64_t>(
      std::clamp(std::ceil(centre + support), static_cast<double>(first + 1), static_cast<double>(in_size)));
  Taps taps;
  taps.first = static_cast<std::uint32_t>(first);
  double sum = 0.0;
  std::vector<double> w;
  for (std::int64_t i = first; i < last; ++i) {
    // Source pixel i has its centre at i + 0.5, hence the half subtracted from the centre.
    // Doubling a side, output 1 has its centre at 0.75 and weighs pixels 0 and 1 with 0.75 and
    // 0.25.
    const double x = std::abs((static_cast<double>(i) - (centre - 0.5)) / scale);
    w.push_back(x < 1.0 ? 1.0 - x : 0.0);
    sum += w.back();
  }
  // Dividing by the sum keeps brightness unchanged where the triangle is cut off at an image edge;
  // equal weights avoid a division by zero.
  for (double v : w) taps.weights.push_back(static_cast<float>(sum > 0.0 ? v / sum : 1.0 / w.size()));
  return taps;
}

// clamp(round(v), 0, 255) with halves away from zero, without a library
// call: the difference of v and its truncation is exact below 2^24.
int nearest_byte(float v) {
  // Written as a negation so that NaN also gives 0 and never reaches the integer cast.
  if (!(v > 0.0F)) return 0;
  if (v >= 255.0F) return 255;
  const int whole = static_cast<int>(v);
  return whole + (v - static_cast<float>(whole) >= 0.5F ? 1 : 0);
}

}  // namespace

Result<RgbImage> decode_frame(const std::filesystem::path& path) {
  const auto decode_error = [&](const std::string& text) {
    return fail("Cannot decode frame " + path.string() + ": " + text);
  };
  auto frame = media::decode_image_file(path);
  if (!frame) return decode_error(frame.error());
  const AVFrame& f = **frame;
  if (f.width <= 0 || f.height <= 0) return fail("Frame " + path.string() + " has invalid dimensions");
  RgbImage image{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), {}};
  image.pixels.resize(static_cast<std::size_t>(f.width) * f.height * 3);
  // Source and target sizes are equal, so this changes only the pixel format; resizing is left to
  // preprocess_frame.
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format),
                                                          f.width, f.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                                          nullptr, nullptr));
  if (!sws) return decode_error("cannot convert the pixel format to RGB");
  std::uint8_t* destination[] = {image.pixels.data()};
  // Rows are packed without padding, which preprocess_frame relies on when it steps by width * 3.
  const int stride[] = {f.width * 3};
  sws_scale(sws.get(), f.data, f.linesize, 0, f.height, destination, stride);
  return image;
}

std::vector<float> preprocess_frame(const RgbImage& image) {
  const double s = kResizeTarget / std::min(image.width, image.height);
  const auto resized = [&](std::uint32_t side) {
    // A 1920 x 1080 frame becomes 455 x 256, and the crop then starts at column 115 and row 16.
    // The lower bound keeps both sides at least as large as the crop.
    const double v = std::max(std::round(side * s), kResizeTarget);
    return static_cast<std::uint64_t>(std::min(v, 4294967295.0));
  };
  const std::uint64_t new_w = resized(image.width);
  const std::uint64_t new_h = resized(image.height);
  const std::uint64_t x0 = (new_w - kCropSide) / 2;
  const std::uint64_t y0 = (new_h - kCropSide) / 2;

  // Only the cropped part of the resized image is computed: the vertical pass
  // for the 224 needed rows over the source columns the crop reaches, then
  // the horizontal pass for the 224 needed columns.
  std::vector<Taps> rows(kCropSide);
  std::vector<Taps> cols(kCropSide);
  // Starts past the last column so that the first minimum replaces it. For a 1920 x 1080 frame the
  // range ends up as columns 483 to 1432, so the vertical pass handles 950 columns instead of
  // 1920.
  std::uint32_t col_first = image.width;
  std::uint32_t col_end = 0;
  for (int i = 0; i < kCropSide; ++i) {
    rows[i] = taps_for(y0 + i, image.height, new_h);
    cols[i] = taps_for(x0 + i, image.width, new_w);
    col_first = std::min(col_first, cols[i].first);
    col_end = std::max(col_end, cols[i].first + static_cast<std::uint32_t>(cols[i].weights.size()));
  }
  const std::size_t row_values = static_cast<std::size_t>(image.width) * 3;
  const std::size_t span_values = static_cast<std::size_t>(col_end - col_first) * 3;
  std::vector<float> vertical(kCropSide * span_values, 0.0F);
  for (int y = 0; y < kCropSide; ++y) {
    float* out = &vertical[y * span_values];
    for (std::size_t k = 0; k < rows[y].weights.size(); ++k) {
      const float w = rows[y].weights[k];
      const std::uint8_t* in = &image.pixels[(rows[y].first + k) * row_values + col_first * 3];
      for (std::size_t v = 0; v < span_values; ++v) out[v] += w * static_cast<float>(in[v]);
    }
  }
  // The normalised value of every byte, per channel.
  std::array<std::array<float, 256>, 3> normalised{};
  // Results are rounded to bytes before normalising, so 256 entries per channel cover every case.
  // Red 0 becomes about -2.12 and red 255 about 2.25.
  for (int c = 0; c < 3; ++c) {
    for (int b = 0; b < 256; ++b) normalised[c][b] = (static_cast<float>(b) / 255.0F - kMean[c]) / kDeviation[c];
  }
  std::vector<float> values(kImageValues);
  constexpr std::size_t kPlane = kCropSide * kCropSide;
  for (int y = 0; y < kCropSide; ++y) {
    const float* in = &vertical[y * span_values];
    for (int x = 0; x < kCropSide; ++x) {
      float rgb[3] = {0.0F, 0.0F, 0.0F};
      const Taps& t = cols[x];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        // The buffer begins at source column col_first, so tap positions are shifted by it.
        const float* p = &in[(t.first - col_first + k) * 3];
        rgb[0] += t.weights[k] * p[0];
        rgb[1] += t.weights[k] * p[1];
        rgb[2] += t.weights[k] * p[2];
      }
      // Each channel fills its own plane of 50,176 values: green at x = 1, y = 2 lands at 50,176 +
      // 448 + 1 = 50,625.
      for (int c = 0; c < 3; ++c) values[c * kPlane + y * kCropSide + x] = normalised[c][nearest_byte(rgb[c])];
    }
  }
  return values;
}

Result<std::vector<float>> load_frame_input(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(RgbImage image, decode_frame(path));
  return preprocess_frame(image);
}

}  // namespace qv::game_scene
