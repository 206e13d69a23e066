// The parallel segment path of proxy transcoding: the output's frame grid cut
// into up to five ranges, each encoded by its own worker thread into a part
// file, then the parts' video joined without re-encoding with the source's
// audio. An out-of-memory result retries the whole attempt with fewer
// segments. No thread outlives the call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core_base.h"
#include "proxy_pipeline.h"
#include "sys.h"
#include "transcode.h"

namespace qvcore {

namespace {

constexpr const char* kOp = "transcode_parallel";
constexpr const char* kSegmentOp = "transcode_segment";
constexpr const char* kMuxOp = "transcode_mux";
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void remove_file(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// One worker's share: the frames [first, end) of the output grid that all segments have in common.
// The worker holds it by reference, so it must stay in place until the thread is joined.
struct SegmentJob {
  std::string input;
  std::string part_path;
  double fps = 1.0;
  int short_side = 480;
  bool hardware = false;
  int64_t first = 0;
  int64_t end = 0;
  const int* cancel = nullptr;
  bool inject_oom = false;  // test seam
};

struct SegmentResult {
  int status = 0;
  // The join uses this count to place the next part, so it has to equal the number of frames
  // really encoded.
  int64_t frames = 0;
};

// The lock covers the counter and the callback call together, so workers do not enter the caller's
// callback at the same time.
struct ParallelProgress {
  std::mutex lock;
  int finished = 0;
  int count = 0;
  qv_progress_callback callback = nullptr;
  void* user = nullptr;
};

// Encodes one range into its own part file. It opens its own input, decoder and encoder, so no
// FFmpeg object is shared between the workers. The loop ends when the range is full, a frame
// reaches the end time, the input runs out or an error occurs.
int transcode_segment(const SegmentJob& job, SegmentResult& result) {
  // Has to be the same whole rate that transcode_parallel used to count the frames, or first and
  // end would stand for other times. At rate 1, frame 120 is at 120 s.
  const int rate = whole_rate(job.fps, true);
  const double d = 1.0 / rate;
  const double t0 = static_cast<double>(job.first) * d;
  const double t1 = static_cast<double>(job.end) * d;
  native_logf(kSegmentOp, "enter frames=[%lld,%lld) t=[%.2f,%.2f) out=%s", static_cast<long long>(job.first),
           static_cast<long long>(job.end), t0, t1, job.part_path.c_str());
  // Every return goes through this lambda, because the joining thread reads result.status and not
  // the return value.
  auto finish = [&](int status) {
    result.status = status;
    if (status >= 0) {
      native_logf(kSegmentOp, "exit ok frames=[%lld,%lld) wrote=%lld", static_cast<long long>(job.first),
               static_cast<long long>(job.end), static_cast<long long>(result.frames));
    } else {
      native_logf(kSegmentOp, "fail frames=[%lld,%lld) rc=%d err=%s out=%s", static_cast<long long>(job.first),
               static_cast<long long>(job.end), status, av_error_text(status).c_str(), job.part_path.c_str());
    }
    return status;
  };
  if (cancelled(job.cancel)) return finish(-203);
  if (job.inject_oom) return finish(AVERROR(ENOMEM));
  ProxyPipeline p;
  if (int rc = open_proxy_input(p, job.input.c_str()); rc < 0) return finish(rc);
  if (int rc = open_proxy_decoder(p, 1, job.hardware, "transcode_hw_decode"); rc < 0) return finish(rc);
  if (int rc = open_proxy_encoder(p, job.part_path.c_str(), job.short_side, rate); rc < 0) {
    // Translates the encoder's -5 into FFmpeg's own code, so that the log line shows a fitting
    // text.
    return finish(rc == -5 ? AVERROR_ENCODER_NOT_FOUND : rc);
  }
  if (int rc = write_proxy_header(p, job.part_path.c_str(), true); rc < 0) return finish(rc);
  AVStream* st = p.video_stream();
  int64_t ts = p.start_pts() + av_rescale_q(round_half_away(t0 * 1e6), AV_TIME_BASE_Q, st->time_base);
  // A failed seek is not an error: decoding then runs from the start of the file, and the frames
  // before t0 are dropped by the grid test below. That costs time but gives the same range.
  if (job.first > 0 && av_seek_frame(p.input.get(), p.video_index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
    avcodec_flush_buffers(p.decoder.get());
  }
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr scratch(av_frame_alloc());
  if (!pkt || !frame || !scratch) return finish(AVERROR(ENOMEM));
  const int64_t n = job.end - job.first;
  // Frames are numbered from 0 within each part, whatever its place in the whole; the join adds
  // the offset.
  int64_t j = 0;
  double next = t0;
  int status = 0;
  bool complete = false;
  bool input_done = false;
  while (!complete && status >= 0) {
    if (!input_done) {
      if (cancelled(job.cancel)) {
        status = -203;
        break;
      }
      int rc = av_read_frame(p.input.get(), pkt.get());
      if (rc < 0) {
        input_done = true;
        avcodec_send_packet(p.decoder.get(), nullptr);  // the last pictures
      } else if (pkt->stream_index != p.video_index) {
        av_packet_unref(pkt.get());
        complete = j >= n;
        continue;
      } else {
        rc = avcodec_send_packet(p.decoder.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
          status = rc;
          break;
        }
      }
    }
    for (;;) {
      AVFrame* f = nullptr;
      double t = 0;
      int rc = receive_proxy_frame(p, frame.get(), &f, &t);
      if (rc == AVERROR(EAGAIN)) {
        // EAGAIN normally asks for another packet. After the end of the input there is none, so
        // the segment finishes with what it has.
        complete = j >= n || input_done;
        break;
      }
      if (rc == AVERROR_EOF) {
        complete = true;
        break;
      }
      if (rc < 0) {
        status = rc;
        break;
      }
      // A frame at the end time belongs to the next segment. With t1 = 120 a frame at 120.0 is
      // left to the neighbour, whose own grid starts there.
      if (t >= t1 - 0.0005) {
        av_frame_unref(f);
        complete = true;
        break;
      }
      if (t + 0.001 < next) {
        av_frame_unref(f);
        continue;
      }
      rc = encode_filtered_frame(p, f, scratch.get(), j);
      av_frame_unref(f);
      if (rc < 0) {
        status = rc;
        break;
      }
      ++j;
      next += d;
      if (j >= n) {
        complete = true;
        break;
      }
    }
  }
  // Set before the flush, which brings out delayed packets but takes in no new frames.
  result.frames = j;
  // The delayed packets must come before the trailer, and an MP4 part needs its trailer to be
  // readable in the join.
  if (status >= 0) status = flush_video_encoder(p);
  if (status >= 0) status = av_write_trailer(p.output);
  return finish(status < 0 ? status : 0);
}

// Thread entry. An exception leaving a thread function would end the process, so each one is
// turned into a status. Running out of memory becomes ENOMEM, which leads to a retry with fewer
// segments, and frames is cleared so that no half-written part counts.
void run_segment_job(const SegmentJob& job, SegmentResult& result, ParallelProgress& progress) {
  sys::install_thread_signal_stack();
  try {
    transcode_segment(job, result);
  } catch (const std::bad_alloc&) {
    result.status = AVERROR(ENOMEM);
    result.frames = 0;
  } catch (const std::exception& e) {
    result.status = AVERROR_EXTERNAL;
    result.frames = 0;
    native_fail_text(kSegmentOp, e.what());
  } catch (...) {
    result.status = AVERROR_EXTERNAL;
    result.frames = 0;
    native_fail_text(kSegmentOp, "unknown exception");
  }
  std::lock_guard<std::mutex> hold(progress.lock);
  ++progress.finished;
  if (progress.callback != nullptr && progress.count > 0) {
    // With four segments the reports are 0.2375, 0.425, 0.6125 and 0.8. A failed segment counts as
    // finished as well.
    progress.callback(std::min(progress.finished * 0.75 / progress.count + 0.05, 0.85), "parallel transcoding",
                      progress.user);
  }
}

// ---- the join ---------------------------------------------------------------

struct MuxState {
  const std::vector<std::string>& parts;
  const std::vector<SegmentResult>& results;
  const int* cancel;
  Clock::time_point deadline;
  qv_progress_callback callback;
  void* user;
  double progress_duration = 1.0;
  AVFormatContext* out = nullptr;
  bool out_file_open = false;
  // video side
  InputPtr part;
  size_t part_pos = 0;
  int part_video = -1;
  int64_t written_from_part = 0;
  // Start of the current part in ticks of the output's video time base, the sum of the lengths of
  // the parts before it.
  int64_t offset = 0;
  int64_t frame_ticks = 1;
  bool video_done = false;
  PacketPtr video_pkt{av_packet_alloc()};
  bool video_pending = false;
  // audio side
  InputPtr source;
  int source_audio = -1;
  AVBSFContext* bsf = nullptr;
  // True from the start, so a source without audio lets the loop end with the video; mux_body
  // clears it once an audio stream is found.
  bool audio_done = true;
  PacketPtr audio_pkt{av_packet_alloc()};
  PacketPtr read_pkt{av_packet_alloc()};
  bool audio_pending = false;
  int64_t audio_written = 0;
  // progress throttle
  bool reported = false;
  double last_fraction = 0;
  Clock::time_point last_report;

  // Closes the file before freeing the context that refers to it. The inputs and packets release
  // themselves afterwards.
  ~MuxState() {
    av_bsf_free(&bsf);
    if (out != nullptr) {
      if (out_file_open) close_output_unicode(out);
      avformat_free_context(out);
    }
  }

  // Polled between packets, so a cancel or the time limit takes effect after the current FFmpeg
  // call returns. A cancel wins if both apply.
  int interrupted() {
    if (cancelled(cancel)) {
      native_set_last_error("mux preview cancelled");
      return -203;
    }
    if (Clock::now() >= deadline) {
      native_set_last_error("mux preview timed out");
      return -202;
    }
    return 0;
  }
};

// Maps the time written to the range 0.88 to 0.99: 300 s of 600 s give 0.935. To spare the
// callback, a report is sent only for the first packet, after about two seconds, or after a step
// of at least 0.02.
void report_mux_progress(MuxState& m, double seconds) {
  double share = seconds / m.progress_duration;
  if (!(share > 0)) share = 0;
  share = std::min(share, 1.0);
  double fraction = 0.88 + 0.11 * share;
  auto now = Clock::now();
  if (!m.reported || now - m.last_report > std::chrono::nanoseconds(1'999'999'999) ||
      std::fabs(fraction - m.last_fraction) >= 0.02) {
    report_progress(m.callback, m.user, fraction, "muxing preview");
    m.reported = true;
    m.last_fraction = fraction;
    m.last_report = now;
  }
}

// Resetting m.part closes whatever was open before. The first video stream is used, and the count
// of packets written starts again for this part.
int open_part(MuxState& m) {
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, m.parts[m.part_pos].c_str()); rc < 0) return rc;
  m.part.reset(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) return rc;
  m.part_video = -1;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      m.part_video = static_cast<int>(i);
      break;
    }
  }
  if (m.part_video < 0) return AVERROR_STREAM_NOT_FOUND;
  m.written_from_part = 0;
  return 0;
}

int read_next_part_packet(MuxState& m) {
  // A packet still waiting must be written first; reading another would overwrite it.
  if (m.video_pending || m.video_done) return 0;
  for (;;) {
    if (int rc = m.interrupted(); rc < 0) return rc;
    if (!m.part) {
      if (m.part_pos >= m.parts.size()) {
        m.video_done = true;
        return 0;
      }
      if (int rc = open_part(m); rc < 0) return rc;
    }
    int rc = av_read_frame(m.part.get(), m.video_pkt.get());
    if (rc == AVERROR_EOF) {
      // The next part starts after this one's frame count, not after its last timestamp. At 1 fps
      // with a time base of 1/16384, a frame is 16,384 ticks and a part of 120 frames moves the
      // offset by 1,966,080. The number of packets written stands in if no count was recorded.
      int64_t frames = m.results[m.part_pos].frames > 0 ? m.results[m.part_pos].frames : m.written_from_part;
      m.offset += m.frame_ticks * frames;
      m.part.reset();
      ++m.part_pos;
      continue;
    }
    if (rc < 0) return rc;
    if (m.video_pkt->stream_index != m.part_video) {
      av_packet_unref(m.video_pkt.get());
      continue;
    }
    AVPacket* pkt = m.video_pkt.get();
    // The rescaling comes first because the offset is in ticks of the output's time base.
    av_packet_rescale_ts(pkt, m.part->streams[m.part_video]->time_base, m.out->streams[0]->time_base);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += m.offset;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += m.offset;
    pkt->stream_index = 0;
    // The byte position refers to the part file and means nothing in the output; -1 marks it as
    // unknown.
    pkt->pos = -1;
    // The last packet keeps its own duration: one of 0 makes readers drop
    // the proxy's final frame.
    m.video_pending = true;
    return 0;
  }
}

void take_audio(MuxState& m, AVPacket* from) {
  // Moving the reference leaves the source packet empty and ready for the next read. No offset is
  // added, because the audio comes from one continuous source.
  av_packet_move_ref(m.audio_pkt.get(), from);
  av_packet_rescale_ts(m.audio_pkt.get(), m.source->streams[m.source_audio]->time_base, m.out->streams[1]->time_base);
  m.audio_pkt->stream_index = 1;
  m.audio_pkt->pos = -1;
  m.audio_pending = true;
}

int read_next_audio_packet(MuxState& m) {
  if (m.audio_pending || m.audio_done) return 0;
  for (;;) {
    if (int rc = m.interrupted(); rc < 0) return rc;
    // The filter is emptied before anything more is read, as one packet sent in may leave output
    // waiting. EAGAIN is the signal to read on.
    if (m.bsf != nullptr) {
      int rc = av_bsf_receive_packet(m.bsf, m.read_pkt.get());
      if (rc >= 0) {
        take_audio(m, m.read_pkt.get());
        return 0;
      }
      if (rc == AVERROR_EOF) {
        m.audio_done = true;
        return 0;
      }
      if (rc != AVERROR(EAGAIN)) return rc;
    }
    int rc = av_read_frame(m.source.get(), m.read_pkt.get());
    if (rc == AVERROR_EOF) {
      if (m.bsf == nullptr) {
        m.audio_done = true;
        return 0;
      }
      // A null packet tells the filter that the input has ended. The loop then collects what it
      // still holds until it answers EOF, which sets audio_done.
      rc = av_bsf_send_packet(m.bsf, nullptr);
      if (rc < 0 && rc != AVERROR_EOF) return rc;
      continue;
    }
    if (rc < 0) return rc;
    if (m.read_pkt->stream_index != m.source_audio) {
      av_packet_unref(m.read_pkt.get());
      continue;
    }
    if (m.bsf != nullptr) {
      rc = av_bsf_send_packet(m.bsf, m.read_pkt.get());
      av_packet_unref(m.read_pkt.get());
      if (rc < 0) return rc;
      continue;
    }
    take_audio(m, m.read_pkt.get());
    return 0;
  }
}

int64_t packet_time_us(const AVPacket* pkt, AVRational tb, bool* has_time) {
  // The decoding time is preferred since a muxer orders packets by it. A packet with neither time
  // yields INT64_MIN and so sorts before any timed packet.
  int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  *has_time = ts != AV_NOPTS_VALUE;
  return *has_time ? av_rescale_q(ts, tb, AV_TIME_BASE_Q) : INT64_MIN;
}

int mux_body(MuxState& m, const std::string& input, const std::string& output, double fps) {
  // Output video stream from the first part.
  m.part_pos = 0;
  if (int rc = open_part(m); rc < 0) return rc;
  if (int rc = avformat_alloc_output_context2(&m.out, nullptr, "mp4", output.c_str()); rc < 0 || m.out == nullptr) {
    return rc < 0 ? rc : AVERROR(ENOMEM);
  }
  // The order matters: the video has to be stream 0 and the audio stream 1, because the packet
  // readers use these numbers directly.
  if (int rc = add_copied_stream(m.part.get(), m.part_video, m.out); rc < 0) return rc;
  // Opened just for its stream parameters. part_pos is still 0, so the loop opens the first part
  // again and reads it from the beginning.
  m.part.reset();
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, input.c_str()); rc < 0) return rc;
  m.source.reset(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) return rc;
  m.source_audio = first_audio_stream(raw);
  native_logf(kMuxOp, "source audio_idx=%d require_audio=%d", m.source_audio, m.source_audio >= 0 ? 1 : 0);
  if (m.source_audio >= 0) {
    if (int rc = add_copied_stream(raw, m.source_audio, m.out); rc < 0) return rc;
    // AAC packets pass through a bitstream filter on their way. While bsf is null, packets go
    // straight to the muxer.
    if (raw->streams[m.source_audio]->codecpar->codec_id == AV_CODEC_ID_AAC) {
      m.bsf = open_adts_filter(raw->streams[m.source_audio]);
    }
    if (av_seek_frame(raw, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(raw, m.source_audio, 0, AVSEEK_FLAG_BACKWARD);
    m.audio_done = false;
  }
  if ((m.out->oformat->flags & AVFMT_NOFILE) == 0) {
    if (int rc = open_output_unicode(m.out, output.c_str()); rc < 0) return rc;
    m.out_file_open = true;
  }
  if (int rc = avformat_write_header(m.out, nullptr); rc < 0) return rc;
  if (!m.video_pkt || !m.audio_pkt || !m.read_pkt) return AVERROR(ENOMEM);
  // Computed after the header is written, since avformat_write_header may choose another time base
  // for the stream. At least 1, so that parts cannot land on the same offset.
  m.frame_ticks = std::max<int64_t>(
      1, av_rescale_q(1, AVRational{1, whole_rate(fps, true)}, m.out->streams[0]->time_base));
  report_progress(m.callback, m.user, 0.88, "muxing preview");
  native_log(kMuxOp, "interleaved start");
  while (!(m.video_done && m.audio_done)) {
    if (int rc = m.interrupted(); rc < 0) return rc;
    if (int rc = read_next_part_packet(m); rc < 0) return rc;
    if (int rc = read_next_audio_packet(m); rc < 0) return rc;
    bool write_video;
    if (m.video_pending && m.audio_pending) {
      bool vt = false;
      bool at = false;
      int64_t v = packet_time_us(m.video_pkt.get(), m.out->streams[0]->time_base, &vt);
      int64_t a = packet_time_us(m.audio_pkt.get(), m.out->streams[1]->time_base, &at);
      // The earlier packet goes first, and on a tie the video does. Both times are in
      // microseconds, as the two streams may have different time bases.
      write_video = !(a < v);
    } else if (m.video_pending) {
      write_video = true;
    } else if (m.audio_pending) {
      write_video = false;
    } else {
      break;
    }
    AVPacket* pkt = write_video ? m.video_pkt.get() : m.audio_pkt.get();
    bool has_time = false;
    // Read before the write, because av_interleaved_write_frame takes over the packet's data and
    // leaves the packet blank.
    int64_t us = packet_time_us(pkt, m.out->streams[pkt->stream_index]->time_base, &has_time);
    int rc = av_interleaved_write_frame(m.out, pkt);
    if (write_video) {
      m.video_pending = false;
      ++m.written_from_part;
    } else {
      m.audio_pending = false;
      ++m.audio_written;
    }
    if (rc < 0) return rc;
    if (has_time) report_mux_progress(m, static_cast<double>(us) / 1e6);
  }
  m.source.reset();
  // The source has an audio stream but none of its packets reached the output; this counts as a
  // failure rather than yielding a silent proxy.
  if (m.source_audio >= 0 && m.audio_written == 0) {
    native_set_last_error("mux preview produced no audio packets");
    return -201;
  }
  if (int rc = av_write_trailer(m.out); rc < 0) return rc;
  native_log(kMuxOp, "interleaved done");
  report_progress(m.callback, m.user, 0.99, "muxing preview");
  return 0;
}

int transcode_mux(const std::string& input, const std::string& output, const std::vector<std::string>& parts,
                  const std::vector<SegmentResult>& results, double fps, double duration, const int* cancel,
                  qv_progress_callback callback, void* user) {
  if (cancelled(cancel)) return native_fail(-203, kMuxOp, "cancelled");
  const int limit = mux_time_limit_seconds(duration);
  native_logf(kMuxOp, "enter parts=%zu duration=%.1fs timeout=%ds out=%s", parts.size(), duration, limit, output.c_str());
  int rc = 0;
  int64_t audio_written = 0;
  {
    MuxState m{parts, results, cancel, Clock::now() + std::chrono::seconds(limit), callback, user};
    m.progress_duration = duration > 0 ? duration : 1.0;
    rc = mux_body(m, input, output, fps);
    audio_written = m.audio_written;
  }
  // Folds all other errors into -201, ENOMEM included, so a join that runs out of memory is not
  // retried with fewer segments.
  if (rc < 0 && rc != -201 && rc != -202 && rc != -203) {
    native_set_last_error("mux preview failed: " + av_error_text(rc));
    rc = -201;
  }
  if (rc < 0) {
    remove_file(output);
    native_log_exit(kMuxOp, rc);
    return rc;
  }
  native_logf(kMuxOp, "exit ok audio_packets=%lld", static_cast<long long>(audio_written));
  return 0;
}

int transcode_parallel(const std::string& input, const std::string& output, double fps, int short_side,
                       const std::string& temp_dir, double duration, int segments, bool hardware, const int* cancel,
                       qv_progress_callback callback, void* user) {
  if (temp_dir.empty() || duration <= 300.0 || !(fps > 0) || segments < 2 || segments > 5) {
    return native_fail(-22, kOp, "invalid args for parallel path");
  }
  if (cancelled(cancel)) return native_fail(-203, kOp, "cancelled");
  const int rate = whole_rate(fps, true);
  // Rounded up so that a partial last second is covered: 600.4 s at rate 1 give 601 frames. The
  // minimum gives every segment at least one frame.
  const int64_t frames = std::max<int64_t>(segments, static_cast<int64_t>(std::ceil(rate * duration)));
  const std::string work = temp_dir + "/parallel-transcode";
  std::error_code ec;
  fs::create_directories(work, ec);
  // Tests the folder itself rather than the error code of the creation, so one that already exists
  // is fine.
  if (!fs::is_directory(work, ec)) return native_fail(-5, kOp, "create temp dir failed");
  native_logf(kOp, "enter duration=%.1fs fps=%.2f short=%d hw=%d segments=%d frames=%lld", duration, fps, short_side,
           hardware ? 1 : 0, segments, static_cast<long long>(frames));
  const int oom_above = test_seam_value("QUORVANE_CORE_TEST_SEGMENT_OOM");
  std::vector<SegmentJob> jobs;
  std::vector<std::string> parts;
  for (int w = 0; w < segments; ++w) {
    char name[32];
    std::snprintf(name, sizeof name, "part_%03d.mp4", w);
    std::string part = work + "/" + name;
    remove_file(part);  // left by an earlier crashed attempt
    SegmentJob job;
    job.input = input;
    job.part_path = part;
    job.fps = fps;
    job.short_side = short_side;
    job.hardware = hardware;
    job.first = segment_first_frame(frames, segments, w);
    job.end = segment_first_frame(frames, segments, w + 1);
    job.cancel = cancel;
    // With the seam set to 2, an attempt with 4 segments fails and the retry with 2 goes through.
    job.inject_oom = oom_above >= 0 && segments > oom_above;
    jobs.push_back(job);
    parts.push_back(part);
  }
  report_progress(callback, user, 0.03, "parallel transcoding");
  // Sized in full before the first thread starts, because the workers hold references to the
  // elements and a reallocation would leave them dangling.
  std::vector<SegmentResult> results(jobs.size());
  ParallelProgress progress;
  progress.count = static_cast<int>(jobs.size());
  progress.callback = callback;
  progress.user = user;
  std::vector<std::thread> threads;
  int status = 0;
  bool all_started = true;
  for (size_t i = 0; i < jobs.size(); ++i) {
    try {
      threads.emplace_back(run_segment_job, std::cref(jobs[i]), std::ref(results[i]), std::ref(progress));
    } catch (const std::system_error& e) {
      // A thread that cannot be started is reported as ENOMEM, so the caller tries again with
      // fewer segments.
      status = native_fail(AVERROR(ENOMEM), kOp, e.what());
      all_started = false;
      break;
    }
  }
  // The threads already running are joined even if a later one failed to start; destroying a
  // joinable thread would end the process. The results and part files are not touched before this
  // point.
  for (auto& t : threads) t.join();
  if (all_started) {
    for (size_t i = 0; i < results.size(); ++i) {
      const SegmentResult& r = results[i];
      // The first bad segment in grid order decides the status, even if a later one failed earlier
      // in time. A segment that succeeded without any frame counts as failed, with -5.
      if (r.status >= 0 && r.frames >= 1) continue;
      if (r.status == -203 || cancelled(cancel)) {
        status = native_fail(-203, kOp, "cancelled");
      } else {
        char text[256];
        std::snprintf(text, sizeof text, "segment %zu failed rc=%d frames=%lld err=%s", i, r.status,
                      static_cast<long long>(r.frames), r.status < 0 ? av_error_text(r.status).c_str() : "empty output");
        status = native_fail(r.status < 0 ? r.status : -5, kOp, text);
      }
      break;
    }
    if (status == 0) {
      if (cancelled(cancel)) {
        status = native_fail(-203, kOp, "cancelled");
      } else {
        native_log(kOp, "segments done, start mux");
        remove_file(output);
        status = transcode_mux(input, output, parts, results, fps, duration, cancel, callback, user);
      }
    }
  }
  // The parts go after success and failure alike, since nothing reads them once the join is over.
  for (const std::string& part : parts) remove_file(part);
  fs::remove(work, ec);  // only when empty
  native_log_exit(kOp, status);
  return status;
}

}  // namespace

// Neighbouring ranges share their border, so no frame is lost or done twice. 601 frames over 4
// segments start at 0, 150, 300 and 450 and end at 601. The product is computed in 64 bits before
// the division.
int64_t segment_first_frame(int64_t frames, int segments, int index) { return index * frames / segments; }

int mux_time_limit_seconds(double duration) {
  // A quarter of the duration, held between 3 and 30 minutes: 600 s give 150 and are raised to
  // 180, 3600 s give 900, 10,000 s are cut to 1800. An unknown duration gets 180.
  double seconds = duration > 0 ? static_cast<double>(round_half_away(duration * 0.25)) : 180.0;
  return static_cast<int>(std::clamp(seconds, 180.0, 1800.0));
}

int transcode_parallel_with_retry(const std::string& input, const std::string& output, double fps, int short_side,
                                  const std::string& temp_dir, double duration, int segments, bool hardware,
                                  const int* cancel, qv_progress_callback progress, void* user) {
  segments = std::clamp(segments, 2, 5);
  // Halves the count after ENOMEM: 5 goes to 2, and 2 would go to 1, where the error is returned
  // and the caller can use the single pipeline. Every other result, success included, is returned
  // at once.
  while (segments > 1) {
    int rc = 0;
    try {
      rc = transcode_parallel(input, output, fps, short_side, temp_dir, duration, segments, hardware, cancel, progress,
                              user);
    } catch (const std::bad_alloc&) {
      std::error_code ec;
      // The exception skipped the normal clean-up in transcode_parallel, so the whole work folder
      // is removed here.
      fs::remove_all(temp_dir + "/parallel-transcode", ec);
      native_fail_text(kOp, "allocation failed");
      rc = AVERROR(ENOMEM);
    }
    if (rc != AVERROR(ENOMEM)) return rc;
    int next = std::max(segments / 2, 1);
    native_logf(kOp, "retry after ENOMEM previous_segments=%d next_segments=%d", segments, next);
    if (next < 2) return rc;
    report_progress(progress, user, 0.03, "Retrying with fewer transcode workers");
    segments = next;
  }
  return AVERROR(ENOMEM);
}

}  // namespace qvcore
