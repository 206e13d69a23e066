// Thumbnail extraction: the first frame no earlier than 40 ms before a time,
// written as a JPEG (see image_writer.h for the size and colour rules).
#include <cmath>

#include "core_base.h"
#include "image_writer.h"
#include "video_decoder.h"

namespace qvcore {

namespace {

constexpr const char* kOp = "extract_thumbnail";
constexpr double kToleranceSec = 0.04;

// Receives ready frames; writes the first qualifying one. 1 = nothing yet.
int take_frames(VideoSource& src, AVFrame* frame, double time_sec, const char* output, int longest_side) {
  while (avcodec_receive_frame(src.codec.get(), frame) >= 0) {
    double t = frame_seconds(src, frame);
    if (time_sec > t + kToleranceSec) {
      av_frame_unref(frame);
      continue;
    }
    int rc = write_jpeg_thumbnail(frame, output, longest_side);
    av_frame_unref(frame);
    return rc;
  }
  return 1;
}

int extract_thumbnail(const char* input, const char* output, double time_sec, int longest_side) {
  if (input == nullptr || output == nullptr) return native_fail(-1, kOp, "missing paths");
  if (!std::isfinite(time_sec) || time_sec < 0) return native_fail(-2, kOp, "invalid thumbnail time");
  if (!file_exists_utf8(input)) return native_fail(-3, kOp, "input not found");
  VideoSource src;
  if (SourceError e = open_video_source(input, src); e.status != 0) return native_fail(e.status, kOp, e.message);
  if (SourceError e = open_video_decoder(src, 1); e.status != 0) return native_fail(e.status, kOp, e.message);
  seek_video(src, time_sec);
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return native_fail(-7, kOp, "cannot allocate decode buffers");
  while (av_read_frame(src.input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index != src.stream_index) {
      av_packet_unref(pkt.get());
      continue;
    }
    skip_unneeded_picture(src, pkt.get(), time_sec - kToleranceSec);
    int sent = avcodec_send_packet(src.codec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
    int rc = take_frames(src, frame.get(), time_sec, output, longest_side);
    if (rc != 1) return rc;
  }
  // The frames the decoder still holds may include the last one of the video.
  if (avcodec_send_packet(src.codec.get(), nullptr) >= 0) {
    int rc = take_frames(src, frame.get(), time_sec, output, longest_side);
    if (rc != 1) return rc;
  }
  return native_fail(-7, kOp, "no decodable frame near requested time");
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_extract_thumbnail(const char* input_path, const char* output_path, double time_sec,
                                              int longest_side) {
  return qvcore::run_guarded_export("extract_thumbnail", [&] {
    return qvcore::extract_thumbnail(input_path, output_path, time_sec, longest_side);
  });
}
