// Proxy transcoding, calling thread: options, the path choice, the single
// pipeline's two frame loops, the checkpoint and the audio copy; the exports
// qv_transcode and qv_transcode_w.
#include "transcode.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core_base.h"
#include "proxy_pipeline.h"
#include "sys.h"
#include "transcode_checkpoint.h"

namespace qvcore {

namespace {

constexpr const char* kOp = "transcode_video";
constexpr const char* kParallelOp = "transcode_parallel";
// The comparison with this limit is strict, so a source of exactly 300 s stays on the single
// pipeline. transcode_parallel makes the same check on its own and refuses such a duration.
constexpr double kParallelMinSec = 300.0;
constexpr uint64_t kMiB = 1ULL << 20;
constexpr uint64_t kGiB = 1ULL << 30;
constexpr int kMaxSegments = 5;
// Bounds the work spent on one sample in seek_decode_frame. Received frames and skipped packets of
// other streams count as rounds too, not just video packets.
constexpr int kSeekRounds = 8192;

// The error_code overload keeps a missing or locked file from throwing, and callers go on either
// way.
void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// When checkpointing is off both accessors return null, which turns record_checkpoint_progress
// into a no-op, so the frame loops need no test of their own. The record still exists then, with
// its default values.
struct Checkpointing {
  bool on = false;
  std::string path;
  TranscodeCheckpoint record;
  const std::string* path_or_null() const { return on ? &path : nullptr; }
  TranscodeCheckpoint* record_or_null() { return on ? &record : nullptr; }
};

// Holds references to the pipeline and the checkpoint, so both must outlive it. The frames and the
// packet are allocated by the member initialisers and may be null; each loop therefore tests ok()
// before it touches them.
struct LoopContext {
  ProxyPipeline& p;
  double fps;
  double duration;
  Checkpointing& checkpoint;
  const int* cancel;
  qv_progress_callback progress;
  void* user;
  FramePtr frame{av_frame_alloc()};
  FramePtr kept{av_frame_alloc()};
  FramePtr scratch{av_frame_alloc()};
  PacketPtr pkt{av_packet_alloc()};
  bool ok() const { return frame && kept && scratch && pkt; }
};

// Lets the decoder drop non-reference pictures that lie clearly before the wanted time; reference
// pictures must still be decoded because later ones depend on them. For a target of 10.0 s a
// packet at 9.90 s is below 9.95 and may be dropped, while one at 9.96 s is decoded normally. A
// packet without a pts is decoded normally too. The setting has to be made before the packet is
// sent.
void skip_pictures_before(ProxyPipeline& p, const AVPacket* pkt, double earliest) {
  bool before = false;
  if (pkt->pts != AV_NOPTS_VALUE) {
    double t = static_cast<double>(pkt->pts - p.start_pts()) * av_q2d(p.video_stream()->time_base);
    before = t < earliest - 0.05;  // margin for reordering and timestamp rounding
  }
  p.decoder->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

// Decodes the whole stream once and keeps the frames on the output grid.
int run_pts_skip_pipeline(LoopContext& c) {
  if (!c.ok()) return AVERROR(ENOMEM);
  const double step = 1.0 / c.fps;
  // next is the time of the grid slot waiting for a frame, index the number of the next output
  // frame. Both move only when a frame is encoded.
  double next = 0.0;
  int64_t index = 0;
  int64_t decoded = 0;
  bool input_done = false;
  for (;;) {
    if (!input_done) {
      if (cancelled(c.cancel)) return -203;
      int rc = av_read_frame(c.p.input.get(), c.pkt.get());
      if (rc < 0) {
        // The end of the input: drain what the decoder still holds.
        input_done = true;
        avcodec_send_packet(c.p.decoder.get(), nullptr);
      } else if (c.pkt->stream_index != c.p.video_index) {
        av_packet_unref(c.pkt.get());
        continue;
      } else {
        rc = avcodec_send_packet(c.p.decoder.get(), c.pkt.get());
        av_packet_unref(c.pkt.get());
        // EAGAIN is tolerated here. The inner loop below empties the decoder until it asks for
        // input, so a send normally finds room.
        if (rc < 0 && rc != AVERROR(EAGAIN)) return rc;
      }
    }
    for (;;) {
      AVFrame* f = nullptr;
      double t = 0;
      int rc = receive_proxy_frame(c.p, c.frame.get(), &f, &t);
      if (rc == AVERROR(EAGAIN)) break;
      if (rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      ++decoded;
      // At 1 fps with a 25 fps source, the frame at 0.0 is encoded and next becomes 1.0; the
      // frames from 0.04 to 0.96 are dropped and the one at 1.0 is taken. The extra millisecond
      // keeps a timestamp rounded slightly down from missing its slot.
      if (t + 0.001 < next) {
        av_frame_unref(f);
        continue;
      }
      if (rc = encode_filtered_frame(c.p, f, c.scratch.get(), index); rc < 0) return rc;
      av_frame_unref(f);
      // Advances from the grid and not from t, so the lateness of one frame does not shift the
      // slots after it.
      next += step;
      ++index;
      record_checkpoint_progress(c.checkpoint.path_or_null(), c.checkpoint.record_or_null(), next, index);
      // Without a known duration the share of decoded frames that were kept is reported, which
      // avoids dividing by zero; decoded is at least 1 at this point. The cap of 0.99 leaves 1.0
      // for the finished file.
      double fraction = c.duration > 0 ? t / c.duration : static_cast<double>(index) / static_cast<double>(decoded);
      report_progress(c.progress, c.user, std::min(fraction, 0.99), "transcoding");
    }
    // Once the input has ended, EAGAIN from the decoder means nothing more will come; without this
    // return the outer loop would spin.
    if (input_done) return 0;
  }
}

// Reader state of seek mode: where the decoder stands, so a sample that the
// running decode reaches before any other key frame is decoded on without a
// seek (the same frames a seek would give, far fewer decoded pictures).
struct SeekReader {
  bool positioned = false;
  bool at_end = false;
  // Time of the last frame received. A seek sets it back to -1, which is below every sample time,
  // since those start at 0.
  double last_time = -1.0;
};

// Looks the time up in the demuxer's own index without moving the read position. With a time base
// of 1/90000, a target of 2.0 s becomes 2,000,000 microseconds, then 180,000 ticks, to which the
// stream's start is added. NAN means the index gives no answer; 0 could not serve, being a valid
// key frame time.
double key_frame_time_before(ProxyPipeline& p, double target) {
  AVStream* st = p.video_stream();
  int64_t ts = p.start_pts() + av_rescale_q(round_half_away(target * 1e6), AV_TIME_BASE_Q, st->time_base);
  int idx = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
  if (idx < 0) return NAN;
  const AVIndexEntry* e = avformat_index_get_entry(st, idx);
  if (e == nullptr) return NAN;
  return static_cast<double>(e->timestamp - p.start_pts()) * av_q2d(st->time_base);
}

// 0 with *result the first frame at or after the target (or the latest
// earlier one when the input ends first), or a negative code.
int seek_decode_frame(LoopContext& c, SeekReader& r, double target, AVFrame** result) {
  ProxyPipeline& p = c.p;
  bool seek = true;
  // Decoding on is possible only forwards and while the decoder has not been drained. With the
  // last frame at 4.0 s and a target of 5.0 s, a key frame at 3.0 s is already behind, so a seek
  // would only decode the same pictures again. A key frame at 4.5 s makes the seek worthwhile. A
  // NAN key time also leads to a seek.
  if (r.positioned && !r.at_end && r.last_time < target) {
    double key = key_frame_time_before(p, target);
    seek = !(std::isfinite(key) && key <= r.last_time + 1e-6);
  }
  if (seek) {
    AVStream* st = p.video_stream();
    int64_t ts = p.start_pts() + av_rescale_q(round_half_away(target * 1e6), AV_TIME_BASE_Q, st->time_base);
    if (av_seek_frame(p.input.get(), p.video_index, ts, AVSEEK_FLAG_BACKWARD) < 0) return AVERROR(EINVAL);
    // Discards pictures from the old position and ends the drained state, after which the decoder
    // accepts packets again. Without it, frames from before the seek could be taken for the new
    // sample.
    avcodec_flush_buffers(p.decoder.get());
    r.positioned = true;
    r.at_end = false;
    r.last_time = -1.0;
  }
  // A frame kept for the previous sample must not be returned for this one.
  av_frame_unref(c.kept.get());
  double kept_time = -1.0;
  int status = 0;
  for (int round = 0;; ++round) {
    AVFrame* f = nullptr;
    double t = 0;
    int rc = receive_proxy_frame(p, c.frame.get(), &f, &t);
    if (rc == 0) {
      r.last_time = t;
      // Half a millisecond of tolerance accepts timestamps rounded to the time base: for a target
      // of 0.33333 a frame at 0.333 is good enough. The caller unreferences the frame it receives.
      if (t + 0.0005 >= target) {
        *result = f;
        return 0;
      }
      // Remembers the latest frame before the target in case nothing reaches it. The reference is
      // moved rather than copied, so f is empty and can be filled again.
      if (t > kept_time) {
        av_frame_unref(c.kept.get());
        av_frame_move_ref(c.kept.get(), f);
        kept_time = t;
      } else {
        av_frame_unref(f);
      }
      continue;
    }
    if (rc == AVERROR_EOF) {
      // A drained decoder needs a flush before it takes packets, so this forces the next sample to
      // seek.
      r.at_end = true;
      status = rc;
      break;
    }
    if (rc != AVERROR(EAGAIN)) {
      status = rc;
      break;
    }
    // Tested only when the decoder wants more input, so frames already decoded are still taken
    // after the limit is reached.
    if (round >= kSeekRounds) {
      status = AVERROR(EAGAIN);
      break;
    }
    rc = av_read_frame(p.input.get(), c.pkt.get());
    // Any read error, not just the end of the file, is handled as the end of input; the drained
    // decoder then reports EOF and closes the loop.
    if (rc < 0) {
      avcodec_send_packet(p.decoder.get(), nullptr);  // drain the last pictures
      continue;
    }
    if (c.pkt->stream_index != p.video_index) {
      av_packet_unref(c.pkt.get());
      continue;
    }
    skip_pictures_before(p, c.pkt.get(), target);
    rc = avcodec_send_packet(p.decoder.get(), c.pkt.get());
    av_packet_unref(c.pkt.get());
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      status = rc;
      break;
    }
  }
  // The earlier frame is also used after a decoder error or when the round limit is hit, and the
  // status is then dropped. Frames that lie before time zero do not count.
  if (kept_time >= 0) {
    *result = c.kept.get();
    return 0;
  }
  return status;
}

// One seek per output sample (or decoding on where that is the same).
int run_seek_pipeline(LoopContext& c) {
  if (!c.ok()) return AVERROR(ENOMEM);
  const double step = 1.0 / c.fps;
  // Leaves out a sample that would fall on the very end. A duration of 10 s at 1 fps gives samples
  // 0 to 9, and the margin keeps summed rounding errors in t from adding another one.
  const double limit = c.duration - 0.001;
  SeekReader reader;
  int64_t index = 0;
  int status = 0;
  for (double t = 0.0; t < limit; t += step) {
    if (cancelled(c.cancel)) return -203;
    AVFrame* f = nullptr;
    int rc = seek_decode_frame(c, reader, t, &f);
    if (rc == 0) {
      rc = encode_filtered_frame(c.p, f, c.scratch.get(), index);
      av_frame_unref(f);
      if (rc < 0) return rc;
      // The checkpoint names the sample that comes next, hence t + step and index + 1.
      record_checkpoint_progress(c.checkpoint.path_or_null(), c.checkpoint.record_or_null(), t + step, index + 1);
      ++index;
      report_progress(c.progress, c.user, std::min((t + step) / c.duration, 0.99), "transcoding");
      // A success clears the error of an earlier skipped sample, so the function returns an error
      // from here only if the last sample tried has failed.
      status = 0;
    } else if (rc == AVERROR_EOF) {
      // The input ended before this sample: the proxy is complete when it
      // holds at least one frame.
      return index > 0 ? 0 : rc;
    } else {
      // index stays as it is, which keeps the numbers of the encoded frames without gaps.
      status = rc;  // this sample time is skipped
    }
  }
  return status;
}

// Opens the input a second time, because the video loop has moved p.input away from its start. The
// InputPtr takes ownership straight after the open, so every later return closes the file.
int copy_source_audio(const char* input, ProxyPipeline& p) {
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, input); rc < 0) return rc;
  InputPtr second(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) return rc;
  int audio = first_audio_stream(raw);
  if (audio < 0) return AVERROR_STREAM_NOT_FOUND;
  return copy_audio_packets(raw, audio, p.output, 1);
}

std::string fail_text(const char* prefix, int code) { return std::string(prefix) + av_error_text(code); }

// Runs a whole transcode on the calling thread and returns 0 or a negative status. The work sits
// in a lambda so that each early return still passes through the same closing steps: release the
// pipeline, make sure an error text exists, log the exit.
int transcode_video(const char* input, const char* output, double fps, int short_side, const char* temp_dir_c,
                    bool hardware, const int* cancel, qv_progress_callback progress, void* user) {
  // Written as a negated comparison so that NaN falls back to 1.0 as well.
  if (!(fps > 0)) fps = 1.0;
  if (short_side < 1) short_side = 480;
  native_logf(kOp, "enter fps=%.2f short=%d hw=%d in=%s out=%s", fps, short_side, hardware ? 1 : 0,
           input != nullptr ? input : "", output != nullptr ? output : "");
  // Compared with the count after the run to find out whether a failure left its own error text.
  const uint64_t failures_before = native_failures_on_this_thread();
  // Held by pointer so that it can be destroyed before the function ends. The reference p is dead
  // after holder.reset().
  auto holder = std::make_unique<ProxyPipeline>();
  ProxyPipeline& p = *holder;
  auto body = [&]() -> int {
    if (cancelled(cancel)) return native_fail(-203, kOp, "cancelled");
    // Must come before the strings are built, since a std::string cannot be made from null.
    if (input == nullptr || output == nullptr) return native_fail(-1, kOp, "open input failed");
    const std::string in = input;
    const std::string out = output;
    const std::string temp = temp_dir_c != nullptr ? temp_dir_c : "";
    const int64_t size = file_size_utf8(input);

    AVFormatContext* raw = nullptr;
    if (open_input_unicode(&raw, input) < 0) return native_fail(-1, kOp, "open input failed");
    p.input.reset(raw);
    if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
      return native_fail(rc, kOp, fail_text("find_stream_info failed: ", rc));
    }
    int rc = select_proxy_video(p);
    if (rc == AVERROR_STREAM_NOT_FOUND) return native_fail(-2, kOp, "no video stream");
    if (rc < 0) return native_fail(-3, kOp, "decoder not found");
    if (rc = open_proxy_decoder(p, 0, hardware, "transcode_hw_decode"); rc < 0) {
      return native_fail(rc, kOp, fail_text("open decoder failed: ", rc));
    }
    const int audio = first_audio_stream(p.input.get());
    const double duration = stream_duration_seconds(p.input.get(), p.video_stream());
    native_logf(kOp, "probe duration=%.1fs audio_idx=%d size=%lld", duration, audio, static_cast<long long>(size));

    Checkpointing checkpoint;
    // Without a temp folder there is nowhere to keep the file, and without a known size the
    // source's identity would be incomplete.
    checkpoint.on = !temp.empty() && size > 0;
    bool resume = false;
    if (checkpoint.on) {
      create_directories_utf8(temp);
      checkpoint.path = checkpoint_path(temp, in, out, fps, short_side, size);
      TranscodeCheckpoint found;
      // The checkpoint is first written after the parallel path was passed over or had failed.
      // Finding one therefore means an earlier run had already reached the single pipeline, and
      // the parallel attempt is not repeated. No position is taken from it: both frame loops start
      // at time 0.
      if (read_checkpoint(checkpoint.path, found) && checkpoint_matches(found, in, out, fps, short_side, size)) {
        native_log(kOp, "resume checkpoint found, skip parallel");
        resume = true;
      }
    }
    if (duration > kParallelMinSec && !temp.empty() && !resume) {
      // The decoder is already open here, so the picture size and whether hardware decoding is
      // really in use are known. Device memory is queried only in the latter case.
      TranscodeResourceDecision d = decide_transcode_resources(
          p.decoder->width, p.decoder->height, hardware, hardware_active(p.hw),
          hardware_active(p.hw) ? query_device_gpu_memory(p.hw.render_node) : AdapterProbe{}, probe_system_memory());
      // A forced count is capped at 5, so 8 becomes 5; a count of 1 selects the single pipeline.
      if (int forced = test_seam_value("QUORVANE_CORE_TEST_SEGMENTS"); forced > 0) d.segments = std::min(forced, kMaxSegments);
      native_logf(kParallelOp,
               "resource decision duration_sec=%.1f threshold_sec=300 segments=%d workers=%d logical_cpus=%u "
               "total_mb=%llu available_mb=%llu reserve_mb=%llu worker_budget_mb=%llu cpu_limit=%d memory_limit=%d "
               "memory_known=%d hw_requested=%d hw_active=%d gpu_budget_known=%d gpu_headroom_mb=%llu gpu_guard=%d",
               duration, d.segments, d.segments, d.logical_cpus, static_cast<unsigned long long>(d.total_memory >> 20),
               static_cast<unsigned long long>(d.available_memory >> 20),
               static_cast<unsigned long long>(d.reserve >> 20), static_cast<unsigned long long>(d.worker_budget >> 20),
               d.cpu_limit, d.memory_limit, d.memory_known ? 1 : 0, d.hw_requested ? 1 : 0, d.hw_active ? 1 : 0,
               d.adapter_budget_known ? 1 : 0,
               static_cast<unsigned long long>(d.adapter_budget_known ? (d.adapter_budget - d.adapter_usage) >> 20 : 0),
               d.gpu_guard ? 1 : 0);
      if (d.segments < 2) {
        native_log(kParallelOp, "single pipeline selected by resource decision");
      } else {
        int prc = transcode_parallel_with_retry(in, out, fps, short_side, temp, duration, d.segments, hardware, cancel,
                                                progress, user);
        if (prc >= 0) {
          report_progress(progress, user, 1.0, "done");
          return 0;
        }
        // A cancel (-203), the join's time limit (-202) and a failed join (-201) are final. Any
        // other error, such as a failing segment or too little memory at every segment count,
        // falls through to the single pipeline.
        if (prc == -203 || prc == -202 || prc == -201) return prc;
        remove_file(out);
        native_logf(kParallelOp, "fallback to single pipeline after error %d", prc);
        // Sets the caller's progress back to 0, so a callback must accept a value lower than the
        // one before.
        report_progress(progress, user, 0.0, "transcoding");
      }
    } else if (duration <= kParallelMinSec) {
      native_log(kOp, "single pipeline (duration <= 300s)");
    }
    if (cancelled(cancel)) return native_fail(-203, kOp, "cancelled");

    // A rate below 0.5 would round to 0, which no encoder takes.
    if (rc = open_proxy_encoder(p, output, short_side, whole_rate(fps, true)); rc < 0) return rc;
    // The audio stream has to be declared before the header is written, although its packets
    // follow after the video.
    if (audio >= 0) {
      if (rc = add_copied_stream(p.input.get(), audio, p.output); rc < 0) return rc;
    }
    // Reads the file again, now to decide what to do with it. A record with no frames is adopted
    // and gets the duration just probed; one with frames leads to deletion of the old output and a
    // fresh record.
    if (checkpoint.on) {
      create_directories_utf8(temp);
      TranscodeCheckpoint found;
      bool adopted = false;
      if (read_checkpoint(checkpoint.path, found) && checkpoint_matches(found, in, out, fps, short_side, size)) {
        if (found.output_index > 0) {
          // A partly written output is never continued.
          remove_file(out);
          remove_checkpoint(checkpoint.path);
        } else {
          checkpoint.record = found;
          checkpoint.record.duration_sec = duration;
          adopted = true;
        }
      }
      if (!adopted) {
        // Written before the first frame, so that even an interruption this early leaves a trace
        // for the next run.
        checkpoint.record = TranscodeCheckpoint{in, out, size, fps, short_side, duration, 0.0, 0, false, false};
        write_checkpoint(checkpoint.path, checkpoint.record);
      }
    }
    if (rc = write_proxy_header(p, output, true); rc < 0) return rc;

    LoopContext loop{p, fps, duration, checkpoint, cancel, progress, user};
    // Seek mode derives its sample times from the duration. When that is missing or tiny, the
    // other mode decodes everything and relies on the timestamps alone.
    if (duration > 0.1) {
      native_log(kOp, "single pipeline seek mode");
      rc = run_seek_pipeline(loop);
    } else {
      native_log(kOp, "single pipeline pts-skip mode");
      rc = run_pts_skip_pipeline(loop);
    }
    if (rc == -203) return native_fail(-203, kOp, "cancelled");
    if (rc < 0) return native_fail(rc, kOp, fail_text("encode loop failed: ", rc));
    // The encoder may still hold delayed pictures, which have to be written before the trailer.
    if (rc = flush_video_encoder(p); rc < 0) return native_fail(rc, kOp, fail_text("flush encoder failed: ", rc));
    // With checkpointing off the record has its defaults, audio_copied is false and the audio is
    // copied.
    if (audio >= 0 && !checkpoint.record.audio_copied) {
      native_log(kOp, "copy audio stream");
      if (rc = copy_source_audio(input, p); rc < 0) return native_fail(rc, kOp, fail_text("copy audio failed: ", rc));
      checkpoint.record.audio_copied = true;
      if (checkpoint.on) write_checkpoint(checkpoint.path, checkpoint.record);
    }
    av_write_trailer(p.output);
    // Removed after the trailer call, so an interruption at any earlier point leaves the
    // checkpoint for the next run.
    if (checkpoint.on) remove_checkpoint(checkpoint.path);
    report_progress(progress, user, 1.0, "done");
    return 0;
  };
  int result = body();
  holder.reset();  // every FFmpeg object and the output file closed first
  // A failure that recorded no text of its own gets the generic one, so the
  // last-error text always describes this call rather than an older one.
  if (result < 0 && result != -203 && native_failures_on_this_thread() == failures_before) {
    native_fail(result, kOp, "failed rc=" + std::to_string(result) + " err=" + av_error_text(result));
  }
  native_log_exit(kOp, result);
  return result;
}

// UTF-16 (as the export takes it) to UTF-8; "" for null or invalid text.
std::string utf16_to_utf8(const uint16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const uint16_t* c = text; *c != 0; ++c) {
    uint32_t cp = *c;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Looking one unit ahead stays inside the text: if the high surrogate is the last unit, c[1]
      // is the terminating 0, which fails the range test.
      if (c[1] < 0xDC00 || c[1] > 0xDFFF) return "";
      cp = 0x10000 + ((cp - 0xD800) << 10) + (c[1] - 0xDC00);
      ++c;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return "";
    }
    // The thresholds are the largest values that 7, 11 and 16 payload bits can hold. U+20AC takes
    // the three-byte form and becomes E2 82 AC.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The defaults apply when the caller passes no options at all. The pointers are borrowed: the
// caller keeps the folder text and the cancel flag alive for the whole call, and the flag is
// polled while it runs.
struct NormalOptions {
  double fps = 1.0;
  int short_side = 480;
  const char* temp_dir = nullptr;
  bool hardware = true;
  const int* cancel = nullptr;
};

NormalOptions normalise(const TranscodeOptions* options) {
  NormalOptions n;
  if (options == nullptr) return n;
  n.fps = options->fps > 0 ? options->fps : 1.0;  // NaN fails the test too
  n.short_side = options->short_side > 0 ? options->short_side : 480;
  n.temp_dir = options->temp_dir;
  n.hardware = options->hardware_decode != 0;
  n.cancel = options->cancel;
  return n;
}

}  // namespace

// An empty variable counts as unset. Text that is not a number gives 0 through atoi, which the
// segment count seam ignores.
int test_seam_value(const char* name) {
  auto text = sys::env(name);
  if (!text || text->empty()) return -1;
  return std::atoi(text->c_str());
}

// 29.97 becomes 30. A rate of 0.4 rounds to 0, which at_least_one raises to 1.
int whole_rate(double fps, bool at_least_one) {
  int rate = static_cast<int>(round_half_away(fps));
  return at_least_one ? std::max(rate, 1) : rate;
}

// Computes a worker limit from the processors and one from the memory, takes the smaller and lets
// a shortage of device memory cut it to one. The inputs are stored in the result as well, so that
// the caller can log what led to the decision.
TranscodeResourceDecision decide_transcode_resources(int width, int height, bool hw_requested, bool hw_active,
                                                     const AdapterProbe& device_memory,
                                                     const SystemMemoryProbe& memory) {
  TranscodeResourceDecision d;
  d.logical_cpus = memory.logical_cpus;
  d.total_memory = memory.total_bytes;
  d.available_memory = memory.available_bytes;
  d.memory_known = memory.memory_known;
  d.hw_requested = hw_requested;
  d.hw_active = hw_active;
  // Half of the processors after setting one aside: 8 give 3, 2 give 0 and are raised to 1, 16
  // give 7 and are cut to 5. The zero case is handled first because the unsigned subtraction would
  // wrap.
  d.cpu_limit = memory.logical_cpus == 0 ? 1 : std::clamp(static_cast<int>((memory.logical_cpus - 1) / 2), 1, kMaxSegments);
  // Sizes are raised to at least 1 before the cast, so a negative one cannot turn into a huge
  // unsigned value. For 1920x1080 the estimate is 49,766,400 bytes; with 64 MiB added it is still
  // below the floor, so the budget is 256 MiB, or 384 MiB with hardware decoding.
  uint64_t frame_estimate = static_cast<uint64_t>(std::max(width, 1)) * static_cast<uint64_t>(std::max(height, 1)) * 24;
  d.worker_budget = std::max(frame_estimate + 64 * kMiB, hw_active ? 384 * kMiB : 256 * kMiB);
  // Stays 1 when the memory is unknown, which ends in the single pipeline.
  d.memory_limit = 1;
  if (memory.memory_known) {
    // Keeps back a fifth of the total, but at least 1 GiB. With 16 GiB in total and 8 GiB
    // available, 3.2 GiB are reserved and 4.8 GiB usable; at 256 MiB per worker that is 19, cut to
    // 5.
    d.reserve = memory.total_bytes / 5 <= kGiB ? kGiB : memory.total_bytes / 5;
    uint64_t usable = memory.available_bytes > d.reserve ? memory.available_bytes - d.reserve : 0;
    if (usable >= d.worker_budget) d.memory_limit = static_cast<int>(std::min<uint64_t>(usable / d.worker_budget, kMaxSegments));
  }
  int workers = std::min(d.memory_limit, d.cpu_limit);
  // Device memory counts only while hardware decoding is active and the probe gave an answer.
  // Otherwise gpu_guard stays false and the two limits above decide.
  if (hw_active && device_memory.memory_known) {
    d.adapter_budget_known = true;
    d.adapter_budget = device_memory.budget_bytes;
    d.adapter_usage = device_memory.usage_bytes;
    if (d.adapter_budget - d.adapter_usage < std::max(frame_estimate, 256 * kMiB)) {
      workers = 1;
      d.gpu_guard = true;
    }
  }
  d.segments = std::clamp(workers, 1, kMaxSegments);
  return d;
}

}  // namespace qvcore

extern "C" QV_EXPORT int qv_transcode(const char* input_path, const char* output_path, const TranscodeOptions* options,
                                      qv_progress_callback progress, void* user) {
  return qvcore::run_guarded_export("transcode", [&] {
    qvcore::NormalOptions o = qvcore::normalise(options);
    return qvcore::transcode_video(input_path, output_path, o.fps, o.short_side, o.temp_dir, o.hardware, o.cancel,
                                   progress, user);
  });
}

// Null and malformed UTF-16 both arrive here as an empty string, so they are refused with -1
// before any transcode work starts.
extern "C" QV_EXPORT int qv_transcode_w(const uint16_t* input_path, const uint16_t* output_path,
                                        const TranscodeOptions* options, qv_progress_callback progress, void* user) {
  return qvcore::run_guarded_export("transcode", [&] {
    std::string in = qvcore::utf16_to_utf8(input_path);
    std::string out = qvcore::utf16_to_utf8(output_path);
    if (in.empty() || out.empty()) return -1;
    qvcore::NormalOptions o = qvcore::normalise(options);
    return qvcore::transcode_video(in.c_str(), out.c_str(), o.fps, o.short_side, o.temp_dir, o.hardware, o.cancel,
                                   progress, user);
  });
}
