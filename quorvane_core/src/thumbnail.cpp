// Thumbnail extraction: the first frame no earlier than 40 ms before a time,
// written as a JPEG (see image_writer.h for the size and colour rules); one
// at a time, or several of one input in a single pass.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>
#include <tuple>
#include <vector>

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

constexpr const char* kBatchOp = "extract_thumbnails";

// Where a seek to a time lands: the first video packet read after it. Two
// times with the same landing are decoded from the same picture, so one pass
// from there gives each the frame its own seek would have given.
using Landing = std::tuple<int64_t, int64_t, int64_t>;  // position, dts, pts

Landing landing_of(VideoSource& probe, double time_sec, AVPacket* pkt, int64_t unique) {
  // A time at or before the start is decoded from the first byte, never sought.
  if (time_sec <= 0) return {-1, AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  seek_video(probe, time_sec);
  while (av_read_frame(probe.input.get(), pkt) >= 0) {
    bool video = pkt->stream_index == probe.stream_index;
    Landing at{pkt->pos, pkt->dts, pkt->pts};
    av_packet_unref(pkt);
    if (video) return at;
  }
  return {-2, unique, 0};  // nothing after it: a group of its own
}

struct Shot {
  double time_sec;
  const char* output;
  int index;
};

class BatchPass {
 public:
  BatchPass(VideoSource& src, int longest_side, int* statuses) : src_(src), side_(longest_side), statuses_(statuses) {}

  // Decodes from the group's seek until every shot of [first, end) is written
  // or the input ends (those left answer -7).
  int run_group(const std::vector<Shot>& shots, size_t first, size_t end, AVPacket* pkt, AVFrame* frame,
                const int* cancel) {
    seek_video(src_, shots[first].time_sec);
    shots_ = &shots;
    next_ = first;
    end_ = end;
    while (next_ < end_ && av_read_frame(src_.input.get(), pkt) >= 0) {
      if (cancel != nullptr && *cancel != 0) {
        av_packet_unref(pkt);
        return -203;
      }
      if (pkt->stream_index != src_.stream_index) {
        av_packet_unref(pkt);
        continue;
      }
      skip_unneeded_picture(src_, pkt, shots[next_].time_sec - kToleranceSec);
      int sent = avcodec_send_packet(src_.codec.get(), pkt);
      av_packet_unref(pkt);
      if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
      take(frame);
    }
    if (next_ < end_ && avcodec_send_packet(src_.codec.get(), nullptr) >= 0) take(frame);
    for (; next_ < end_; ++next_) statuses_[(*shots_)[next_].index] = -7;
    return 0;
  }

 private:
  // Gives every waiting shot the first received frame that starts no earlier
  // than 40 ms before its time; one frame may serve several close times.
  void take(AVFrame* frame) {
    while (next_ < end_ && avcodec_receive_frame(src_.codec.get(), frame) >= 0) {
      double t = frame_seconds(src_, frame);
      while (next_ < end_ && (*shots_)[next_].time_sec <= t + kToleranceSec) {
        const Shot& shot = (*shots_)[next_++];
        statuses_[shot.index] = write_jpeg_thumbnail(frame, shot.output, side_);
      }
      av_frame_unref(frame);
    }
  }

  VideoSource& src_;
  int side_;
  int* statuses_;
  const std::vector<Shot>* shots_ = nullptr;
  size_t next_ = 0;
  size_t end_ = 0;
};

int decode_threads(int asked) {
  if (asked > 0) return std::min(asked, 16);
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 16U));
}

int extract_thumbnails(const char* input, const char* const* outputs, const double* times, int count,
                       int longest_side, int threads, const int* cancel, int* statuses) {
  if (input == nullptr || outputs == nullptr || times == nullptr || statuses == nullptr || count < 0) {
    return native_fail(-1, kBatchOp, "missing paths, times or statuses");
  }
  std::vector<Shot> shots;
  for (int i = 0; i < count; ++i) {
    statuses[i] = 0;
    if (outputs[i] == nullptr) {
      statuses[i] = -1;
    } else if (!std::isfinite(times[i]) || times[i] < 0) {
      statuses[i] = -2;
    } else {
      shots.push_back({times[i], outputs[i], i});
    }
  }
  const auto all = [&](int code, const std::string& message) {
    for (const Shot& s : shots) statuses[s.index] = code;
    return native_fail(code, kBatchOp, message);
  };
  if (!shots.empty()) {
    if (!file_exists_utf8(input)) return all(-3, "input not found");
    VideoSource src;
    VideoSource probe;
    for (VideoSource* s : {&src, &probe}) {
      if (SourceError e = open_video_source(input, *s); e.status != 0) return all(e.status, e.message);
    }
    if (SourceError e = open_video_decoder(src, decode_threads(threads)); e.status != 0) {
      return all(e.status, e.message);
    }
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!pkt || !frame) return all(-7, "cannot allocate decode buffers");
    std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.time_sec < b.time_sec; });
    std::vector<Landing> landings;
    for (size_t i = 0; i < shots.size(); ++i) {
      landings.push_back(landing_of(probe, shots[i].time_sec, pkt.get(), static_cast<int64_t>(i)));
    }
    BatchPass pass(src, longest_side, statuses);
    for (size_t first = 0; first < shots.size();) {
      size_t end = first + 1;
      while (end < shots.size() && landings[end] == landings[first]) ++end;
      if (int rc = pass.run_group(shots, first, end, pkt.get(), frame.get(), cancel); rc != 0) return rc;
      first = end;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (statuses[i] == 0) continue;
    const char* text = statuses[i] == -1   ? "missing output path"
                       : statuses[i] == -2 ? "invalid thumbnail time"
                       : statuses[i] == -7 ? "no decodable frame near requested time"
                       : statuses[i] == -8 ? "JPEG encoding failed"
                                           : "cannot write thumbnail";
    return native_fail(statuses[i], kBatchOp, "item " + std::to_string(i) + ": " + text);
  }
  return 0;
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_extract_thumbnail(const char* input_path, const char* output_path, double time_sec,
                                              int longest_side) {
  return qvcore::run_guarded_export("extract_thumbnail", [&] {
    return qvcore::extract_thumbnail(input_path, output_path, time_sec, longest_side);
  });
}

extern "C" QV_EXPORT int qv_extract_thumbnails(const char* input_path, const char* const* output_paths,
                                               const double* times_sec, int count, int longest_side, int threads,
                                               const int* cancel, int* statuses) {
  return qvcore::run_guarded_export("extract_thumbnails", [&] {
    return qvcore::extract_thumbnails(input_path, output_paths, times_sec, count, longest_side, threads, cancel,
                                      statuses);
  });
}
