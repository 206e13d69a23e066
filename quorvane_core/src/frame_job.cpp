// One analysis-frame job on a worker thread: decode its index range, write
// the frames, fall back to software when hardware decoding fails.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis_frames.h"
#include "core_base.h"
#include "hw_decode.h"
#include "image_writer.h"
#include "sys.h"
#include "video_decoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace qvcore {

namespace {

constexpr const char* kOp = "extract_analysis_frames";
constexpr const char* kHwLogOp = "analysis_frames_hw_decode";

// Scales and compresses the job's PNG files on a thread of its own, so the
// decoder's threads are fed while a picture is written.
class PngWriter {
 public:
  explicit PngWriter(int height) : height_(height), thread_([this] { loop(); }) {}
  ~PngWriter() { finish(); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Queues a new reference to the frame (waits while a few are queued);
  // the first failure's status once one has failed, else 0.
  int push(const AVFrame* frame, std::string path, std::string derived) {
    FramePtr copy(av_frame_clone(frame));
    if (!copy) return -8;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kDepth || status_ != 0; });
    if (status_ != 0) return status_;
    queue_.push_back({std::move(copy), std::move(path), std::move(derived)});
    changed_.notify_all();
    return 0;
  }

  // The first failure's message; read after push or finish answered it.
  std::string message() {
    std::lock_guard lock(mutex_);
    return message_;
  }

  // Waits until every queued file is written; 0 or the first failure's status.
  int finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  static constexpr size_t kDepth = 2;

  void loop() {
    sys::install_thread_signal_stack();
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      auto [frame, path, derived] = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      if (status_ != 0) continue;
      lock.unlock();
      int rc = write_png_frame(frame.get(), path.c_str(), height_, derived.empty() ? nullptr : derived.c_str());
      std::string message = rc != 0 ? native_last_message_on_this_thread() : std::string();
      frame.reset();
      lock.lock();
      if (rc != 0 && status_ == 0) {
        status_ = rc;
        message_ = std::move(message);
      }
      changed_.notify_all();
    }
  }

  int height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Picture {
    FramePtr frame;
    std::string path;
    std::string derived;  // the derived images' path without extension; empty: none
  };
  std::deque<Picture> queue_;
  bool closing_ = false;
  int status_ = 0;
  std::string message_;  // of the first failure
  std::thread thread_;  // last: starts once the members above exist
};

struct JobContext {
  const FrameJob& job;
  FrameJobResult& result;
  VideoSource source;
  HwDecodeState hw;
  FramePtr sw_frame;  // hardware frames land here, allocated once
  int64_t next_index = 0;
  int64_t decoded = 0;  // pictures decoded after the seek, before their target or not
  PngWriter* writer = nullptr;
};

bool cancelled(const FrameJob& job) { return job.cancel != nullptr && *job.cancel != 0; }

// 0 = go on, 1 = range complete, negative = status.
int handle_decoded_frame(JobContext& c, AVFrame* frame) {
  if (cancelled(c.job)) return -203;
  ++c.decoded;
  double target = static_cast<double>(c.next_index) * c.job.interval_sec;
  double t = std::max(0.0, frame_seconds(c.source, frame));
  if (target > t + 0.001) return 0;
  if (c.next_index >= c.job.end_index) return 1;
  int fail_after = simulated_hw_fail_after();
  if (c.hw.simulated && fail_after >= 0 && c.result.frames >= fail_after) {
    c.result.message = "hardware frame decode failed: simulated by test seam";
    return -7;
  }
  const AVFrame* image = frame;
  if (is_hardware_frame(frame)) {
    if (!c.sw_frame) c.sw_frame.reset(av_frame_alloc());
    int rc = c.sw_frame ? transfer_hardware_frame(frame, c.sw_frame.get()) : AVERROR(ENOMEM);
    if (rc < 0) {
      c.result.message = "cannot transfer hardware frame: " + av_error_text(rc);
      return -7;
    }
    image = c.sw_frame.get();
  }
  std::string path = c.job.output_dir + "/" + frame_file_name(c.next_index, c.job.interval_sec);
  std::string derived = c.job.derived_dir.empty()
                            ? std::string()
                            : c.job.derived_dir + "/" + frame_file_name(c.next_index, c.job.interval_sec, "");
  if (int rc = c.writer != nullptr
                   ? c.writer->push(image, std::move(path), std::move(derived))
                   : write_png_frame(image, path.c_str(), c.job.frame_height,
                                     derived.empty() ? nullptr : derived.c_str());
      rc != 0) {
    // The write's own text tells a full disk from another failure.
    c.result.message = c.writer != nullptr ? c.writer->message() : native_last_message_on_this_thread();
    return rc;
  }
  ++c.result.frames;
  c.job.written->fetch_add(1);
  ++c.next_index;
  return c.next_index >= c.job.end_index ? 1 : 0;
}

// Receives every ready frame. 0 = need input, 1 = range complete, negative = status.
int receive_frames(JobContext& c, AVFrame* frame, bool draining) {
  for (;;) {
    int rc = avcodec_receive_frame(c.source.codec.get(), frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) {
      if (draining) return 0;
      if (!c.result.hardware_used) return 0;
      c.result.message = "hardware frame decode failed: " + av_error_text(rc);
      return -7;
    }
    int answer = handle_decoded_frame(c, frame);
    av_frame_unref(frame);
    if (answer != 0) return answer;
  }
}

int set_up(JobContext& c) {
  if (SourceError e = open_video_source(c.job.input, c.source); e.status != 0) {
    c.result.message = e.message;
    return e.status;
  }
  if (c.job.hardware) {
    c.result.hardware_used = attach_hardware_decoder(c.source.codec.get(), c.source.decoder, c.hw, kHwLogOp);
  }
  // A hardware decoder keeps one thread: frame threads would each hold surfaces.
  int threads = c.result.hardware_used ? 1 : c.job.decoder_threads;
  if (SourceError e = open_video_decoder(c.source, threads); e.status != 0) {
    c.result.message = e.message;
    return e.status;
  }
  return 0;
}

// The packet's presentation time as its frame's (frame_seconds, from 0 on);
// NaN without a timestamp.
double packet_seconds(const VideoSource& source, const AVPacket* pkt) {
  if (pkt->pts == AV_NOPTS_VALUE) return std::nan("");
  return std::max(0.0, static_cast<double>(pkt->pts - source.start_pts()) * av_q2d(source.stream()->time_base));
}

// The video packets read ahead of the decoder, so a run of pictures that no
// chosen frame needs and that ends at a key frame can be left undecoded:
// nothing after a key frame refers back past it, so the frames chosen stay
// the ones a decoder fed every packet gives (as after a seek).
class PacketReader {
 public:
  explicit PacketReader(VideoSource& source) : source_(source) {}

  // The next video packet to decode, or null at the end of the input. The
  // packets up to the next key frame are passed over when `unneeded` holds
  // for the time of every one of them and of the pictures after the key
  // frame that are shown before it (which may refer back).
  template <typename Unneeded>
  PacketPtr next(const Unneeded& unneeded) {
    if (ahead_.empty() && !read_one()) return nullptr;
    if (!is_key(ahead_.front().get()) && run_unneeded(unneeded)) {
      while (!is_key(ahead_.front().get())) drop_front();
    }
    PacketPtr pkt = std::move(ahead_.front());
    ahead_.pop_front();
    bytes_ -= static_cast<size_t>(pkt->size);
    return pkt;
  }

  int64_t packets() const { return packets_; }
  int64_t skipped() const { return skipped_; }
  // A packet could not be allocated (the end it gave is not the input's).
  bool failed() const { return failed_; }

 private:
  // Bounds of the look-ahead (about 2 s at 70 Mbit/s): past them every
  // packet is decoded.
  static constexpr size_t kMaxAhead = 300;
  static constexpr size_t kMaxAheadBytes = 16ULL << 20;

  static bool is_key(const AVPacket* pkt) { return (pkt->flags & AV_PKT_FLAG_KEY) != 0; }

  bool read_one() {
    if (ahead_.size() >= kMaxAhead || bytes_ >= kMaxAheadBytes) return false;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
      failed_ = true;
      return false;
    }
    while (av_read_frame(source_.input.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == source_.stream_index) {
        ++packets_;
        bytes_ += static_cast<size_t>(pkt->size);
        ahead_.push_back(std::move(pkt));
        return true;
      }
      av_packet_unref(pkt.get());
    }
    ended_ = true;
    return false;
  }

  void drop_front() {
    bytes_ -= static_cast<size_t>(ahead_.front()->size);
    ahead_.pop_front();
    ++skipped_;
  }

  // A packet past the end of what is read ahead, reading on; null at the
  // input's end or the look-ahead's bounds.
  const AVPacket* at(size_t i) {
    while (i >= ahead_.size()) {
      if (!read_one()) return nullptr;
    }
    return ahead_[i].get();
  }

  template <typename Unneeded>
  bool run_unneeded(const Unneeded& unneeded) {
    size_t i = 0;
    for (;; ++i) {
      const AVPacket* pkt = at(i);
      if (pkt == nullptr) return false;
      if (is_key(pkt)) break;
      if (!unneeded(packet_seconds(source_, pkt))) return false;
    }
    const double key_sec = packet_seconds(source_, ahead_[i].get());
    for (size_t j = i + 1;; ++j) {
      const AVPacket* pkt = at(j);
      if (pkt == nullptr) return ended_;  // nothing after the key frame at all
      const double t = packet_seconds(source_, pkt);
      if (t > key_sec) return true;
      if (!unneeded(t)) return false;
    }
  }

  VideoSource& source_;
  std::deque<PacketPtr> ahead_;
  size_t bytes_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  int64_t packets_ = 0;
  int64_t skipped_ = 0;
};

int decode_range(JobContext& c) {
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    c.result.message = "cannot allocate decode buffers";
    return -7;
  }
  // A job decoding on several threads writes on one more; split jobs
  // already run side by side and keep their memory to one picture each.
  std::optional<PngWriter> writer;
  if (c.job.decoder_threads > 1) c.writer = &writer.emplace(c.job.frame_height);
  seek_video(c.source, static_cast<double>(c.job.first_index) * c.job.interval_sec);
  c.next_index = c.job.first_index;
  const double interval = c.job.interval_sec;
  const auto earliest_of = [&](int64_t index) { return static_cast<double>(index) * interval - 0.001; };
  // Shown times of the pictures sent to be decoded that may still be chosen
  // (the decoder's threads and reordering hold some back).
  std::set<double> in_decoder;
  // A picture is unneeded when it lies before the next target, or when a
  // picture already sent lies between its target's time and it (so its
  // target is taken earlier), or when its target is past the job's range.
  const auto unneeded = [&](double t) {
    if (!(t >= 0)) return false;  // no time
    if (t < earliest_of(c.next_index)) return true;
    const auto target = static_cast<int64_t>(std::floor((t + 0.001) / interval));
    if (target >= c.job.end_index) return true;
    const auto first = in_decoder.lower_bound(earliest_of(target));
    return first != in_decoder.end() && *first < t;
  };
  PacketReader reader(c.source);
  int answer = 0;
  while (answer == 0) {
    if (cancelled(c.job)) return -203;
    const double earliest = earliest_of(c.next_index);
    in_decoder.erase(in_decoder.begin(), in_decoder.lower_bound(earliest));
    PacketPtr pkt = reader.next(unneeded);
    if (!pkt) break;
    skip_unneeded_picture(c.source, pkt.get(), earliest);
    const double t = packet_seconds(c.source, pkt.get());
    if (t >= earliest) in_decoder.insert(t);
    int sent = avcodec_send_packet(c.source.codec.get(), pkt.get());
    pkt.reset();
    if (sent >= 0 || sent == AVERROR(EAGAIN)) {
      answer = receive_frames(c, frame.get(), false);
    } else if (c.result.hardware_used) {
      c.result.message = "hardware packet decode failed: " + av_error_text(sent);
      return -7;
    }
  }
  const int64_t packets = reader.packets();
  c.result.skipped_packets = reader.skipped();
  if (answer < 0) return answer;
  if (reader.failed()) {
    c.result.message = "cannot allocate decode buffers";
    return -7;
  }
  if (answer == 0) {
    int sent = avcodec_send_packet(c.source.codec.get(), nullptr);
    if (sent >= 0 || sent == AVERROR_EOF) answer = receive_frames(c, frame.get(), true);
    if (answer < 0) return answer;
  }
  if (int rc = writer ? writer->finish() : 0; rc != 0) {
    c.result.message = writer->message();
    return rc;
  }
  if (c.result.frames > 0) return 0;
  // A later job whose range begins after the stream's last picture: the
  // container claimed more time than the stream holds. Its pictures (or
  // none at all) came before its first target; the jobs before it have the
  // frames.
  if (c.job.first_index > 0 && (c.decoded > 0 || packets == 0)) {
    native_logf("analysis_frames_past_stream_end", "first_sec=%.1f",
                static_cast<double>(c.job.first_index) * c.job.interval_sec);
    return 0;
  }
  return -7;
}

int run_frame_job(const FrameJob& job, FrameJobResult& result) {
  JobContext c{job, result, {}, {}, {}, 0};
  int status = set_up(c);
  if (status == 0) status = decode_range(c);
  c.source.codec.reset();  // before the device state goes
  return status;
}

void delete_frames(const FrameJob& job, int count) {
  for (int i = 0; i < count; ++i) {
    std::error_code ec;
    std::filesystem::remove(job.output_dir + "/" + frame_file_name(job.first_index + i, job.interval_sec), ec);
    if (!job.derived_dir.empty()) {
      for (const char* extension : {".grey", ".jpg"}) {
        std::filesystem::remove(
            job.derived_dir + "/" + frame_file_name(job.first_index + i, job.interval_sec, extension), ec);
      }
    }
  }
}

}  // namespace

std::string frame_file_name(int64_t index, double interval_sec, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%012lldms%s",
                static_cast<long long>(round_half_away(static_cast<double>(index) * interval_sec * 1000.0)),
                extension);
  return name;
}

void analysis_frame_worker(const FrameJob& job, FrameJobResult& result, std::atomic<int64_t>& finished) {
  sys::install_thread_signal_stack();
  try {
    result.status = run_frame_job(job, result);
    if (result.status != 0 && result.status != -203 && result.hardware_used) {
      native_log("analysis_frames_hw_fallback", result.message.c_str());
      job.written->fetch_sub(result.frames);
      delete_frames(job, result.frames);
      result = FrameJobResult{};
      FrameJob software = job;
      software.hardware = false;
      result.status = run_frame_job(software, result);
    }
  } catch (const std::exception& e) {
    result.status = -100;
    result.message = e.what();
  }
  finished.fetch_add(1);
}

}  // namespace qvcore
