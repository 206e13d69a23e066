// Thumbnail extraction: the first frame no earlier than 40 ms before a time,
// written as a JPEG (see image_writer.h for the size and colour rules); one
// at a time, or several of one input in a single pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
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

// Pictures waiting to be written, encoded on threads of their own: a decoder
// goes on decoding while its earlier pictures are scaled and encoded. Each
// holds a reference to its decoded frame, so the file is the one the decoding
// thread would have written.
class EncodeQueue {
 public:
  EncodeQueue(int longest_side, int* statuses, int threads) : side_(longest_side), statuses_(statuses) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // fewer encoders, or the decoders write themselves
      }
    }
    limit_ = 2 * workers_.size();
  }
  ~EncodeQueue() { finish(); }
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  void push(const AVFrame* frame, const Shot& shot) {
    FramePtr held(workers_.empty() ? nullptr : av_frame_clone(frame));
    if (!held) {
      statuses_[shot.index] = write_jpeg_thumbnail(frame, shot.output, side_);
      return;
    }
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return waiting_.size() < limit_; });
    waiting_.push_back({std::move(held), shot});
    ready_.notify_one();
  }

  // Writes what is waiting and ends the encoders.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

 private:
  struct Item {
    FramePtr frame;
    Shot shot;
  };

  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        item = std::move(waiting_.front());
        waiting_.pop_front();
      }
      space_.notify_one();
      int status = -8;
      try {
        status = write_jpeg_thumbnail(item.frame.get(), item.shot.output, side_);
      } catch (...) {
        // the shot answers as a failed encoding
      }
      statuses_[item.shot.index] = status;
    }
  }

  int side_;
  int* statuses_;
  std::vector<std::thread> workers_;
  size_t limit_ = 0;
  std::deque<Item> waiting_;
  bool done_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
};

class BatchPass {
 public:
  BatchPass(VideoSource& src, EncodeQueue& encoder, int* statuses) : src_(src), encoder_(encoder), statuses_(statuses) {}

  // Decodes from the group's seek until every shot of [first, end) is handed
  // to the encoder or the input ends (those left answer -7).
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
      while (next_ < end_ && (*shots_)[next_].time_sec <= t + kToleranceSec) encoder_.push(frame, (*shots_)[next_++]);
      av_frame_unref(frame);
    }
  }

  VideoSource& src_;
  EncodeQueue& encoder_;
  int* statuses_;
  const std::vector<Shot>* shots_ = nullptr;
  size_t next_ = 0;
  size_t end_ = 0;
};

int decode_threads(int asked) {
  if (asked > 0) return std::min(asked, 16);
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 16U));
}

// The groups of shots that share a landing, in time order, handed out to the
// decoders that take them side by side. Each group starts from its own seek,
// so which decoder takes it does not change a byte of its files.
struct GroupQueue {
  const std::vector<Shot>& shots;
  std::vector<std::pair<size_t, size_t>> groups;  // [first, end) into shots
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
};

// Decodes groups from the queue until none is left or the task is cancelled.
void drain_groups(VideoSource& src, GroupQueue& queue, EncodeQueue& encoder, int* statuses, const int* cancel) {
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return;  // the other decoders take the groups
  BatchPass pass(src, encoder, statuses);
  for (size_t g = queue.next++; g < queue.groups.size() && !queue.cancelled; g = queue.next++) {
    const auto [first, end] = queue.groups[g];
    if (pass.run_group(queue.shots, first, end, pkt.get(), frame.get(), cancel) == -203) queue.cancelled = true;
  }
}

// A further decoder of its own input; one that cannot open leaves the groups
// to the others.
void helper_decoder(const char* input, int threads, GroupQueue& queue, EncodeQueue& encoder, int* statuses,
                    const int* cancel) noexcept {
  try {
    VideoSource src;
    if (open_video_source(input, src).status != 0 || open_video_decoder(src, threads).status != 0) return;
    drain_groups(src, queue, encoder, statuses, cancel);
  } catch (...) {
    // A group left half done keeps its shots' "no frame" status.
  }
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
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!pkt || !frame) return all(-7, "cannot allocate decode buffers");
    std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.time_sec < b.time_sec; });
    std::vector<Landing> landings;
    for (size_t i = 0; i < shots.size(); ++i) {
      landings.push_back(landing_of(probe, shots[i].time_sec, pkt.get(), static_cast<int64_t>(i)));
    }
    GroupQueue queue{shots, {}};
    for (size_t first = 0; first < shots.size();) {
      size_t end = first + 1;
      while (end < shots.size() && landings[end] == landings[first]) ++end;
      queue.groups.emplace_back(first, end);
      first = end;
    }
    // The groups side by side on decoders that share the threads: a decoder's
    // frame threads stall at every seek and while a picture is encoded, where
    // another decoder's go on.
    const int budget = decode_threads(threads);
    const int decoders = std::max(1, std::min(budget, static_cast<int>(queue.groups.size())));
    const int per_decoder = (budget + decoders - 1) / decoders;
    if (SourceError e = open_video_decoder(src, per_decoder); e.status != 0) return all(e.status, e.message);
    for (const Shot& s : shots) statuses[s.index] = -7;  // until its frame is written
    EncodeQueue encoder(longest_side, statuses, decoders);
    {
      std::vector<std::jthread> helpers;  // joined on every way out, before the encoder ends
      for (int d = 1; d < decoders; ++d) {
        try {
          helpers.emplace_back(helper_decoder, input, per_decoder, std::ref(queue), std::ref(encoder), statuses,
                               cancel);
        } catch (const std::system_error&) {
          break;  // fewer decoders take the groups
        }
      }
      drain_groups(src, queue, encoder, statuses, cancel);
    }
    encoder.finish();
    if (queue.cancelled) return -203;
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
