// Exact clip export: copies the video and audio packets of a time range into a
// new container without re-encoding. The clip starts at the key frame at or
// before the requested start; the lead-in keeps negative timestamps, which the
// MP4 muxer turns into an edit list, so players start at the requested time on
// a whole picture.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "avio_file.h"
#include "core_base.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace qvcore {

namespace {

constexpr const char* kOp = "export_highlight_clip";
constexpr int64_t kLeadInToleranceUs = 50'000;

struct ClipOutput {
  AVFormatContext* ctx = nullptr;
  std::string path;
  bool file_open = false;

  ~ClipOutput() {
    if (ctx == nullptr) return;
    if (file_open) close_output_unicode(ctx);
    avformat_free_context(ctx);
  }
  void remove_file() const {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

struct StreamState {
  int out_index = -1;
  bool started = false;  // a key frame (video) or a packet in range has been copied
};

// Adds an output stream for each video/audio input stream (cover art skipped).
int map_streams(AVFormatContext* in, AVFormatContext* out, std::vector<StreamState>& map) {
  map.assign(in->nb_streams, {});
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* src = in->streams[i];
    if ((src->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    AVMediaType type = src->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* dst = avformat_new_stream(out, nullptr);
    if (dst == nullptr) return native_fail(-5, kOp, "new stream failed");
    if (avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0) {
      return native_fail(-5, kOp, "copy codecpar failed");
    }
    dst->codecpar->codec_tag = 0;
    dst->time_base = src->time_base;
    map[i].out_index = dst->index;
  }
  if (out->nb_streams == 0) return native_fail(-4, kOp, "no exportable streams");
  return 0;
}

enum class PacketFate { drop, hold, copy, stop };

// Video starts on its first key frame (the seek lands at or before the
// start); what precedes the start is held as lead-in until a packet inside
// the range shows that the clip is not empty. Other streams drop what lies
// more than the tolerance before the start.
struct RangeJudge {
  int64_t start_us = 0;
  int64_t end_us = 0;
  bool range_open = false;

  PacketFate judge(const AVPacket* pkt, const AVStream* src, StreamState& state) {
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return PacketFate::drop;
    int64_t t = av_rescale_q(ts, src->time_base, AV_TIME_BASE_Q);
    if (t > end_us) return PacketFate::stop;
    bool before = t + kLeadInToleranceUs < start_us;
    bool video = src->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (!state.started) {
      if (video && (pkt->flags & AV_PKT_FLAG_KEY) == 0) return PacketFate::drop;
      if (!video && before) return PacketFate::drop;
      state.started = true;
    }
    if (range_open) return PacketFate::copy;
    if (before) return video ? PacketFate::hold : PacketFate::drop;
    range_open = true;
    return PacketFate::copy;
  }
};

// Moves the packet into the output's time base with the clip starting at 0;
// the lead-in keeps negative times, which MP4 marks with an edit list.
int write_packet(ClipOutput& out, AVPacket* pkt, const AVStream* src, int out_index, int64_t start_us) {
  AVStream* dst = out.ctx->streams[out_index];
  int64_t offset = av_rescale_q(start_us, AV_TIME_BASE_Q, dst->time_base);
  av_packet_rescale_ts(pkt, src->time_base, dst->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
  pkt->stream_index = out_index;
  pkt->pos = -1;
  return av_interleaved_write_frame(out.ctx, pkt) < 0 ? native_fail(-9, kOp, "write_frame failed") : 0;
}

struct HeldPacket {
  PacketPtr pkt;
  int in_index;
};

// Copies packets from the current read position; returns packets written or a
// negative status.
int64_t copy_range(AVFormatContext* in, ClipOutput& out, std::vector<StreamState>& map, int64_t start_us,
                   int64_t end_us) {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return native_fail(-5, kOp, "packet alloc failed");
  RangeJudge judge{start_us, end_us, false};
  std::vector<HeldPacket> lead_in;
  int64_t written = 0;
  while (av_read_frame(in, pkt.get()) >= 0) {
    int index = pkt->stream_index;
    bool mapped = index >= 0 && index < static_cast<int>(map.size()) && map[index].out_index >= 0;
    PacketFate fate = mapped ? judge.judge(pkt.get(), in->streams[index], map[index]) : PacketFate::drop;
    if (fate == PacketFate::stop) break;
    if (fate == PacketFate::drop) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (fate == PacketFate::hold) {
      if ((pkt->flags & AV_PKT_FLAG_KEY) != 0) std::erase_if(lead_in, [&](const HeldPacket& h) { return h.in_index == index; });
      lead_in.push_back({PacketPtr(av_packet_clone(pkt.get())), index});
      av_packet_unref(pkt.get());
      if (!lead_in.back().pkt) return native_fail(-5, kOp, "packet alloc failed");
      continue;
    }
    for (HeldPacket& h : lead_in) {
      if (write_packet(out, h.pkt.get(), in->streams[h.in_index], map[h.in_index].out_index, start_us) != 0) return -9;
      ++written;
    }
    lead_in.clear();
    if (write_packet(out, pkt.get(), in->streams[index], map[index].out_index, start_us) != 0) return -9;
    ++written;
  }
  return written;
}

int export_clip(const char* input, const char* output, double start_sec, double end_sec) {
  if (input == nullptr || output == nullptr) return native_fail(-1, kOp, "missing paths");
  if (!std::isfinite(start_sec) || !std::isfinite(end_sec) || start_sec >= end_sec) {
    return native_fail(-7, kOp, "invalid time range");
  }
  if (!file_exists_utf8(input)) return native_fail(-2, kOp, "input not found");
  char line[1024];
  std::snprintf(line, sizeof line, "enter start=%.3f end=%.3f in=%s out=%s", start_sec, end_sec, input, output);
  native_log(kOp, line);
  int64_t start_us = round_half_away(start_sec * 1e6);
  int64_t end_us = round_half_away(end_sec * 1e6);

  AVFormatContext* raw_in = nullptr;
  if (open_input_unicode(&raw_in, input) < 0) return native_fail(-3, kOp, "open input failed");
  InputPtr in(raw_in);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return native_fail(-3, kOp, "find_stream_info failed");

  ClipOutput out;
  out.path = output;
  if (avformat_alloc_output_context2(&out.ctx, nullptr, nullptr, output) < 0 || out.ctx == nullptr) {
    return native_fail(-5, kOp, "alloc output failed");
  }
  std::vector<StreamState> map;
  if (int rc = map_streams(in.get(), out.ctx, map); rc != 0) return rc;
  if ((out.ctx->oformat->flags & AVFMT_NOFILE) == 0) {
    if (open_output_unicode(out.ctx, output) < 0) return native_fail(-5, kOp, "open output failed");
    out.file_open = true;
  }
  // MP4 and MOV get their index before the media (the trailer moves it
  // there), so a player can start before the whole file has arrived.
  AVDictionary* options = nullptr;
  if (out.ctx->priv_data != nullptr && av_opt_find(out.ctx->priv_data, "movflags", nullptr, 0, 0) != nullptr) {
    av_dict_set(&options, "movflags", "+faststart", 0);
  }
  const int header = avformat_write_header(out.ctx, &options);
  av_dict_free(&options);
  if (header < 0) return native_fail(-6, kOp, "write_header failed");

  av_seek_frame(in.get(), -1, start_us, AVSEEK_FLAG_BACKWARD);  // a miss reads from where it is
  avformat_flush(in.get());
  int64_t written = copy_range(in.get(), out, map, start_us, end_us);
  if (written < 0) {
    if (written == -9) out.remove_file();  // a half-copied clip is worse than none
    return static_cast<int>(written);
  }
  const int trailer = av_write_trailer(out.ctx);
  if (written == 0) {
    out.remove_file();
    return native_fail(-8, kOp, "no packets written");
  }
  if (trailer < 0) {
    out.remove_file();  // without its index the file plays nowhere
    return native_fail(-9, kOp, "write_trailer failed: " + av_error_text(trailer));
  }
  native_log(kOp, "exit ok");
  return 0;
}

}  // namespace

}  // namespace qvcore

extern "C" QV_EXPORT int qv_export_highlight_clip(const char* input_path, const char* output_path, double start_sec,
                                                  double end_sec) {
  return qvcore::run_guarded_export("export_highlight_clip", [&] {
    return qvcore::export_clip(input_path, output_path, start_sec, end_sec);
  });
}
