// Mono WAV extraction: decodes the best audio stream and writes signed 16-bit
// mono PCM at a requested rate, resampled with SoXR, behind a 44-byte header.
// Reading and decoding run on the calling thread while a second one resamples
// and writes: the two halves cost about the same, and the resampler sees the
// same frames in the same order as one thread would give it.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "avio_file.h"
#include "core_base.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace qvcore {

namespace {

constexpr const char* kOp = "extract_audio_wav";
// The RIFF size field (data bytes + 36) must fit in 32 bits.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36ULL;
// Decoded frames that may wait for the resampler (a few dozen milliseconds).
constexpr size_t kQueuedFrames = 32;
// The file's write buffer: the samples go out in large blocks.
constexpr size_t kWriteBufferBytes = 256 * 1024;

void put_le(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool write_wav_header(std::FILE* out, int sample_rate, uint64_t data_bytes) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, static_cast<uint32_t>(data_bytes + 36), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);
  put_le(h + 22, 1, 2);
  put_le(h + 24, static_cast<uint32_t>(sample_rate), 4);
  put_le(h + 28, static_cast<uint32_t>(sample_rate) * 2, 4);
  put_le(h + 32, 2, 2);
  put_le(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, static_cast<uint32_t>(data_bytes), 4);
  return std::fwrite(h, 1, sizeof h, out) == sizeof h;
}

struct WavJob {
  CodecPtr dec;
  SwrPtr swr;
  std::FILE* out = nullptr;
  int rate = 0;
  uint64_t data_bytes = 0;
  int write_errno = 0;           // why the resampling thread's write failed
  std::vector<int16_t> samples;  // reused conversion buffer

  ~WavJob() {
    if (out != nullptr) std::fclose(out);
  }
};

// A decoded frame and the decoder's input rate when it came out.
struct DecodedFrame {
  FramePtr frame;
  int input_rate = 0;
};

// Frames on their way from the decoding thread to the resampling one. The
// resampler takes all that wait at once, and either side wakes the other only
// when that one is waiting: tens of thousands of frames pass through.
class FrameQueue {
 public:
  // False once the consumer has given up.
  bool push(DecodedFrame item) {
    std::unique_lock lock(mutex_);
    if (items_.size() >= kQueuedFrames && !stopped_) {
      producer_waits_ = true;
      producer_.wait(lock, [&] { return items_.size() < kQueuedFrames || stopped_; });
      producer_waits_ = false;
    }
    if (stopped_) return false;
    items_.push_back(std::move(item));
    if (consumer_waits_) consumer_.notify_one();
    return true;
  }
  // Everything waiting, into `out`; false when no more will come (closed and
  // drained, or stopped).
  bool take_all(std::deque<DecodedFrame>& out) {
    std::unique_lock lock(mutex_);
    if (items_.empty() && !closed_ && !stopped_) {
      consumer_waits_ = true;
      consumer_.wait(lock, [&] { return !items_.empty() || closed_ || stopped_; });
      consumer_waits_ = false;
    }
    if (stopped_ || items_.empty()) return false;
    out.swap(items_);
    if (producer_waits_) producer_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    consumer_.notify_one();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    consumer_.notify_one();
    producer_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable producer_;
  std::condition_variable consumer_;
  std::deque<DecodedFrame> items_;
  bool producer_waits_ = false;
  bool consumer_waits_ = false;
  bool closed_ = false;
  bool stopped_ = false;
};

// Resamples one frame and appends the result.
int write_audio_frame(WavJob& job, const DecodedFrame& item) {
  AVFrame* frame = item.frame.get();
  int64_t delay = swr_get_delay(job.swr.get(), item.input_rate);
  int64_t capacity = av_rescale_rnd(delay + frame->nb_samples, job.rate, item.input_rate, AV_ROUND_UP);
  job.samples.assign(static_cast<size_t>(std::max<int64_t>(capacity, 1)), 0);
  uint8_t* dst = reinterpret_cast<uint8_t*>(job.samples.data());
  int converted = swr_convert(job.swr.get(), &dst, static_cast<int>(job.samples.size()),
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) return converted;
  uint64_t bytes = static_cast<uint64_t>(converted) * 2;
  if (job.data_bytes + bytes > kMaxDataBytes) return AVERROR(EFBIG);
  if (std::fwrite(dst, 1, bytes, job.out) != bytes) {
    job.write_errno = errno;
    return AVERROR(EIO);
  }
  job.data_bytes += bytes;
  return 0;
}

// The text of a failed write of the WAV file, with the OS's reason (a full
// disk says so).
std::string write_failure_text(int code) { return "cannot write the audio file: " + os_error_text(code != 0 ? code : EIO); }

// Hands every frame the decoder has ready to the resampling thread.
int drain_audio_frames(WavJob& job, FrameQueue& queue) {
  for (;;) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    int rc = avcodec_receive_frame(job.dec.get(), frame.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    if (!queue.push({std::move(frame), job.dec->sample_rate})) return 1;  // the resampler failed
  }
}

// Empties the resampler's delay line into the file.
int flush_resampler(WavJob& job) {
  for (;;) {
    int64_t pending = swr_get_delay(job.swr.get(), job.rate);
    if (pending < 0) return native_fail(-9, kOp, "cannot inspect SoXR audio delay: " + av_error_text(static_cast<int>(pending)));
    if (pending == 0) return 0;
    job.samples.assign(static_cast<size_t>(pending), 0);
    uint8_t* dst = reinterpret_cast<uint8_t*>(job.samples.data());
    int converted = swr_convert(job.swr.get(), &dst, static_cast<int>(pending), nullptr, 0);
    if (converted < 0) return native_fail(-9, kOp, "SoXR audio flush failed: " + av_error_text(converted));
    if (converted == 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(converted) * 2;
    if (job.data_bytes + bytes > kMaxDataBytes) return native_fail(-9, kOp, "audio output is too large");
    if (std::fwrite(dst, 1, bytes, job.out) != bytes) return native_fail(-9, kOp, write_failure_text(errno));
    job.data_bytes += bytes;
  }
}

int open_decoder(AVFormatContext* in, int& index, WavJob& job) {
  const AVCodec* decoder = nullptr;
  index = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index < 0 || decoder == nullptr) return native_fail(-5, kOp, "input has no audio stream");
  // The demuxer may then step over other streams' data instead of reading it.
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (static_cast<int>(i) != index) in->streams[i]->discard = AVDISCARD_ALL;
  }
  job.dec.reset(avcodec_alloc_context3(decoder));
  if (!job.dec) return native_fail(-6, kOp, "cannot allocate audio decoder");
  if (avcodec_parameters_to_context(job.dec.get(), in->streams[index]->codecpar) < 0) {
    return native_fail(-6, kOp, "cannot configure audio decoder");
  }
  job.dec->pkt_timebase = in->streams[index]->time_base;
  if (int rc = avcodec_open2(job.dec.get(), decoder, nullptr); rc < 0) {
    return native_fail(-6, kOp, "cannot open audio decoder: " + av_error_text(rc));
  }
  return 0;
}

int open_resampler(WavJob& job) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, job.rate, &job.dec->ch_layout, job.dec->sample_fmt,
                          job.dec->sample_rate, 0, nullptr) < 0 || raw == nullptr) {
    return native_fail(-7, kOp, "cannot initialize audio resampler");
  }
  job.swr.reset(raw);
  int rc = av_opt_set_int(raw, "resampler", SWR_ENGINE_SOXR, 0);
  if (rc >= 0) rc = av_opt_set_double(raw, "precision", 28, 0);
  if (rc < 0) return native_fail(-7, kOp, "cannot configure SoXR audio resampler: " + av_error_text(rc));
  if (rc = swr_init(raw); rc < 0) return native_fail(-7, kOp, "cannot initialize audio resampler: " + av_error_text(rc));
  return 0;
}

int open_output(const char* output, WavJob& job) {
  std::string folder = parent_folder(output);
  if (!folder.empty() && !create_directories_utf8(folder)) return native_fail(-8, kOp, "cannot create audio directory");
  job.out = std::fopen(output, "wb");
  if (job.out == nullptr) return native_fail(-8, kOp, "cannot open audio output");
  std::setvbuf(job.out, nullptr, _IOFBF, kWriteBufferBytes);
  write_wav_header(job.out, job.rate, 0);
  return 0;
}

// The resampling thread: every queued frame, then the resampler's tail.
// Answers 0 or the status of the failure, after which it takes no more.
int resample_all(WavJob& job, FrameQueue& queue, std::string& failure) {
  std::deque<DecodedFrame> batch;
  while (queue.take_all(batch)) {
    for (const DecodedFrame& item : batch) {
      if (int rc = write_audio_frame(job, item); rc < 0) {
        queue.stop();
        failure = job.write_errno != 0 ? write_failure_text(job.write_errno) : "audio conversion failed: " + av_error_text(rc);
        return rc;
      }
    }
    batch.clear();
  }
  return 0;
}

// Reads and decodes on this thread while `resampler` runs; joins it on every
// path out.
int decode_all(AVFormatContext* in, int index, WavJob& job, const int* cancel) {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return native_fail(-9, kOp, "cannot allocate decode buffers");
  FrameQueue queue;
  std::string failure;
  int resampled = 0;
  std::thread resampler([&] { resampled = resample_all(job, queue, failure); });
  struct Joiner {
    FrameQueue& queue;
    std::thread& thread;
    ~Joiner() {
      queue.stop();
      if (thread.joinable()) thread.join();
    }
  } joiner{queue, resampler};
  auto finish_resampling = [&] {
    queue.close();
    resampler.join();
    return resampled == 0 ? 0 : native_fail(-9, kOp, failure);
  };
  while (av_read_frame(in, pkt.get()) >= 0) {
    if (cancel != nullptr && *cancel != 0) return native_fail(-203, kOp, "cancelled");
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    int sent = avcodec_send_packet(job.dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent < 0) continue;
    if (int rc = drain_audio_frames(job, queue); rc != 0) {
      if (rc > 0) return finish_resampling();
      return native_fail(-9, kOp, "audio conversion failed: " + av_error_text(rc));
    }
  }
  avcodec_send_packet(job.dec.get(), nullptr);
  if (int rc = drain_audio_frames(job, queue); rc < 0) {
    return native_fail(-9, kOp, "audio flush failed: " + av_error_text(rc));
  }
  if (int rc = finish_resampling(); rc != 0) return rc;
  return flush_resampler(job);
}

int extract_audio_wav(const char* input, const char* output, int sample_rate, const int* cancel) {
  if (input == nullptr || output == nullptr) return native_fail(-1, kOp, "missing paths");
  if (sample_rate < 8000 || sample_rate > 48000) return native_fail(-2, kOp, "invalid sample rate");
  if (!file_exists_utf8(input)) return native_fail(-3, kOp, "input not found");
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, input); rc < 0) return native_fail(-4, kOp, "cannot open input: " + av_error_text(rc));
  InputPtr in(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
    return native_fail(-4, kOp, "cannot inspect input: " + av_error_text(rc));
  }
  WavJob job;
  job.rate = sample_rate;
  int index = -1;
  if (int rc = open_decoder(raw, index, job); rc != 0) return rc;
  if (int rc = open_resampler(job); rc != 0) return rc;
  if (int rc = open_output(output, job); rc != 0) return rc;
  if (int rc = decode_all(raw, index, job, cancel); rc != 0) return rc;
  if (job.data_bytes == 0) return native_fail(-10, kOp, "no audio samples decoded");
  // The buffered tail reaches the disk here: a full disk shows first at the close.
  errno = 0;
  bool ok = std::fseek(job.out, 0, SEEK_SET) == 0 && write_wav_header(job.out, sample_rate, job.data_bytes);
  const int header_errno = errno;
  errno = 0;
  ok = std::fclose(job.out) == 0 && ok;
  const int close_errno = errno != 0 ? errno : header_errno;
  job.out = nullptr;
  if (!ok) return native_fail(-9, kOp, write_failure_text(close_errno));
  return 0;
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_extract_audio_wav(const char* input_path, const char* output_path, int sample_rate_hz,
                                              const int* cancel) {
  return qvcore::run_guarded_export("extract_audio_wav", [&] {
    return qvcore::extract_audio_wav(input_path, output_path, sample_rate_hz, cancel);
  });
}
