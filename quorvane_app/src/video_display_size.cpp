/*
 * Opens a video file with libavformat and works out the size it is shown at. The coded size comes
 * first, the sample aspect then stretches the width, and a quarter turn last swaps the sides; a
 * failure to open or find a size gives none.
 */
#include "video_display_size.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::media {
namespace {

struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

AVStream* first_video_stream(AVFormatContext* input) {
  for (unsigned k = 0; k < input->nb_streams; ++k) {
    AVStream* stream = input->streams[k];
    // Cover art is stored as a video stream too, so attached pictures are passed over; an audio
    // file's cover would otherwise count as its video.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<VideoSize> probe_video_display_size(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  const std::unique_ptr<AVFormatContext, InputClose> input(raw);
  AVStream* stream = first_video_stream(input.get());
  // Containers without a header size (MPEG-TS, raw streams) need packets read.
  if (stream == nullptr || stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
    // Reading packets can add streams, so the search runs again.
    stream = first_video_stream(input.get());
  }
  if (stream == nullptr || stream->codecpar->width <= 0 || stream->codecpar->height <= 0) return std::nullopt;

  double width = stream->codecpar->width;
  const double height = stream->codecpar->height;
  const AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
  // 720x576 with an aspect of 16:15 becomes 768x576; an unknown aspect has a zero numerator and
  // changes nothing.
  if (sar.num > 0 && sar.den > 0) width = width * sar.num / sar.den;
  VideoSize size{static_cast<int>(std::lround(width)), static_cast<int>(height)};

  std::size_t matrix_size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size));
  if (matrix != nullptr && matrix_size >= 9 * sizeof(std::int32_t)) {
    const double rotation = av_display_rotation_get(matrix);
    // 90 and -90 both leave 90 and swap the sides, 180 leaves 0; a singular matrix gives NaN and
    // is skipped.
    if (std::isfinite(rotation) && static_cast<long>(std::lround(std::fabs(rotation))) % 180 == 90) {
      std::swap(size.width, size.height);
    }
  }
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

}  // namespace qv::media
