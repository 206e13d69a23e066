/*
 * Decodes a video, scales it and encodes it as H.264 into an MP4, and can copy an audio stream
 * next to it. The steps share one ProxyPipeline and build on each other: input, decoder, encoder,
 * header, then frames, then the flush. The encoder takes its size from the opened decoder, and
 * output streams have to exist before the header is written. For each picture receive_proxy_frame
 * yields a frame with its time, and encode_filtered_frame sends it through the scale graph and
 * encoder to the muxer. The graph is built on the first such call.
 */
#include "proxy_pipeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core_base.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
}

namespace qvcore {

namespace {

// Unset rates and time bases in FFmpeg have a zero part, so this check comes before a value is
// inverted or divided by.
bool positive(AVRational r) { return r.num > 0 && r.den > 0; }

// Takes the first usable source, from the stream's own time base down to a guess of 1/25. Frame
// rates are inverted to give a time base: 30/1 becomes 1/30.
AVRational filter_time_base(const AVStream* st, const AVCodecContext* dec) {
  if (positive(st->time_base)) return st->time_base;
  if (positive(st->avg_frame_rate)) return av_inv_q(st->avg_frame_rate);
  if (positive(st->r_frame_rate)) return av_inv_q(st->r_frame_rate);
  if (positive(dec->framerate)) return av_inv_q(dec->framerate);
  if (positive(dec->time_base)) return dec->time_base;
  return AVRational{1, 25};
}

// Makes a fresh, unopened context, so that open_proxy_decoder can start over in software after a
// failed hardware attempt. Null covers both a failed allocation and parameters that could not be
// copied.
CodecPtr new_decoder_context(const ProxyPipeline& p, int threads) {
  CodecPtr ctx(avcodec_alloc_context3(p.decoder_codec));
  if (!ctx) return ctx;
  if (avcodec_parameters_to_context(ctx.get(), p.video_stream()->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = p.video_stream()->time_base;
  ctx->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  return ctx;
}

// May return with a half-built graph in `p`; encode_filtered_frame drops it on failure. `source`
// and `sink` belong to the graph and are valid only as long as it is.
int build_graph(ProxyPipeline& p, const AVFrame* first) {
  std::string why;
  const FilterApi* f = filter_api(&why);
  if (f == nullptr) {
    native_log("proxy_filter", why.c_str());
    return AVERROR(ENOSYS);
  }
  p.graph.reset(f->graph_alloc());
  if (!p.graph) return AVERROR(ENOMEM);
  char args[256];
  // Size and format come from the actual frame, not the decoder context, so later frames are
  // expected to look like this one.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", first->width,
                first->height, first->format, p.filter_time_base.num, p.filter_time_base.den, p.sample_aspect.num,
                p.sample_aspect.den);
  int rc = f->graph_create_filter(&p.source, f->get_by_name("buffer"), "in", args, nullptr, p.graph.get());
  if (rc < 0) return rc;
  rc = f->graph_create_filter(&p.sink, f->get_by_name("buffersink"), "out", nullptr, nullptr, p.graph.get());
  if (rc < 0) return rc;
  // The exact size and format the encoder was opened with: the filter's own
  // automatic side can differ by rounding from the encoder's.
  char scale[128];
  std::snprintf(scale, sizeof scale, "scale=%d:%d:flags=fast_bilinear,format=yuv420p", p.encoder->width,
                p.encoder->height);
  AVFilterInOut* outputs = f->inout_alloc();
  AVFilterInOut* inputs = f->inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    f->inout_free(&outputs);
    f->inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  // The names are seen from outside the parsed chain: `outputs` is the source's open output
  // feeding the chain, `inputs` the sink's open input taking its result. The labels are duplicated
  // because freeing the lists frees them too.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = p.source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = p.sink;
  rc = f->graph_parse_ptr(p.graph.get(), scale, &inputs, &outputs, nullptr);
  // Parsing updates both lists and may leave entries in them, so they are freed whether it
  // succeeded or not.
  f->inout_free(&outputs);
  f->inout_free(&inputs);
  if (rc < 0) return rc;
  return f->graph_config(p.graph.get(), nullptr);
}

int write_packets(ProxyPipeline& p) {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return AVERROR(ENOMEM);
  for (;;) {
    int rc = avcodec_receive_packet(p.encoder.get(), pkt.get());
    // EAGAIN means the encoder wants more input and EOF that it is drained. Both are success,
    // which lets one loop serve single frames and the final flush.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    // The muxer may have replaced the stream's time base when the header was written. With rate 25
    // and a stream base of 1/12800, timestamp 3 becomes 1536.
    av_packet_rescale_ts(pkt.get(), p.encoder->time_base, p.output->streams[0]->time_base);
    pkt->stream_index = 0;
    rc = av_interleaved_write_frame(p.output, pkt.get());
    if (rc < 0) return rc;
  }
}

}  // namespace

AVBSFContext* open_adts_filter(const AVStream* audio) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
  AVBSFContext* bsf = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &bsf) < 0) return nullptr;
  bsf->time_base_in = audio->time_base;
  // The input parameters and time base must be in place before av_bsf_init. On failure av_bsf_free
  // also nulls the pointer, so the return below gives null.
  if (avcodec_parameters_copy(bsf->par_in, audio->codecpar) < 0 || av_bsf_init(bsf) < 0) av_bsf_free(&bsf);
  return bsf;
}

ProxySize proxy_output_size(int width, int height, int short_side) {
  if (width <= 0 || height <= 0 || short_side <= 0) return {width, height, height >= width};
  ProxySize size;
  size.portrait = width < height;
  // An equal-sided source counts as landscape here, while the unknown-size return above reports
  // portrait for equal values such as 0x0.
  if (width == height) return {short_side, short_side, false};
  auto even_up = [](int64_t v) { return static_cast<int>(v % 2 != 0 ? v + 1 : v); };
  if (size.portrait) {
    size.width = short_side;
    size.height = even_up(static_cast<int64_t>(std::floor(static_cast<double>(height) / width * short_side + 0.5)));
  } else {
    size.height = short_side;
    // For 1920x1078 at 360 the width is 641.19, rounded to 641 and raised to 642. The portrait
    // branch does the same for the height.
    size.width = even_up(static_cast<int64_t>(std::floor(static_cast<double>(width) / height * short_side + 0.5)));
  }
  return size;
}

ProxyPipeline::~ProxyPipeline() {
  graph.reset();
  encoder.reset();
  decoder.reset();  // before the device state goes
  if (output != nullptr) {
    // avformat_free_context does not close the file, so it is closed first, and only if
    // write_proxy_header opened it.
    if (output_file_open) close_output_unicode(output);
    avformat_free_context(output);
  }
}

int64_t ProxyPipeline::start_pts() const {
  int64_t s = video_stream()->start_time;
  return s == AV_NOPTS_VALUE ? 0 : s;
}

int open_proxy_input(ProxyPipeline& p, const char* path) {
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, path); rc < 0) return rc;
  // Ownership passes to the pipeline at once, so the input is released even when reading the
  // stream information fails.
  p.input.reset(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) return rc;
  return select_proxy_video(p);
}

int select_proxy_video(ProxyPipeline& p) {
  const AVFormatContext* raw = p.input.get();
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      p.video_index = static_cast<int>(i);
      break;
    }
  }
  if (p.video_index < 0) return AVERROR_STREAM_NOT_FOUND;
  p.decoder_codec = avcodec_find_decoder(p.video_stream()->codecpar->codec_id);
  if (p.decoder_codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
  return 0;
}

// A simulated device counts as active on its own; otherwise both the device and its pixel format
// must be present.
bool hardware_active(const HwDecodeState& hw) {
  return (hw.device != nullptr || hw.simulated) && (hw.hw_format != AV_PIX_FMT_NONE || hw.simulated);
}

int open_proxy_decoder(ProxyPipeline& p, int threads, bool hardware, const char* log_operation) {
  p.decoder = new_decoder_context(p, threads);
  if (!p.decoder) return AVERROR(ENOMEM);
  bool attached = hardware && attach_hardware_decoder(p.decoder.get(), p.decoder_codec, p.hw, log_operation);
  // The test seam's device is never real: the decoder "refuses" it.
  int rc = p.hw.simulated ? AVERROR_EXTERNAL : avcodec_open2(p.decoder.get(), p.decoder_codec, nullptr);
  // Without an attached device the attempt was already a software one, so its error is final and
  // nothing is retried.
  if (rc >= 0 || !attached) return rc;
  // The decoder goes before the device state it was attached to, the same order the destructor
  // keeps.
  p.decoder.reset();
  release_hardware_decoder(p.hw);
  p.decoder = new_decoder_context(p, threads);
  if (!p.decoder) return AVERROR(ENOMEM);
  native_log(log_operation, "fallback to software");
  return avcodec_open2(p.decoder.get(), p.decoder_codec, nullptr);
}

const AVCodec* choose_h264_encoder() {
  if (const AVCodec* c = avcodec_find_encoder_by_name("libx264")) return c;
  if (const AVCodec* c = avcodec_find_encoder_by_name("h264_mf")) return c;
  return avcodec_find_encoder(AV_CODEC_ID_H264);
}

int open_proxy_encoder(ProxyPipeline& p, const char* path, int short_side, int rate) {
  p.size = proxy_output_size(p.decoder->width, p.decoder->height, short_side);
  p.filter_time_base = filter_time_base(p.video_stream(), p.decoder.get());
  p.sample_aspect = p.decoder->sample_aspect_ratio;
  if (p.sample_aspect.num < 1 || p.sample_aspect.den < 1) p.sample_aspect = AVRational{1, 1};
  // The output belongs to the pipeline from here on, and the destructor frees it if a later step
  // fails.
  if (int rc = avformat_alloc_output_context2(&p.output, nullptr, "mp4", path); rc < 0 || p.output == nullptr) {
    return rc < 0 ? rc : AVERROR(ENOMEM);
  }
  const AVCodec* codec = choose_h264_encoder();
  if (codec == nullptr) return -5;
  AVStream* st = avformat_new_stream(p.output, nullptr);
  if (st == nullptr) return AVERROR(ENOMEM);
  p.encoder.reset(avcodec_alloc_context3(codec));
  if (!p.encoder) return AVERROR(ENOMEM);
  AVCodecContext* enc = p.encoder.get();
  enc->width = p.size.width;
  enc->height = p.size.height;
  // One tick is one picture, so a picture's index serves as its timestamp: index 50 at rate 25 is
  // shown at 2 seconds.
  enc->time_base = AVRational{1, rate};
  enc->framerate = AVRational{rate, 1};
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // Key frames are at most one second apart, which also bounds the fragments of a fragmented file,
  // since those are cut at key frames.
  enc->gop_size = rate;
  enc->sample_aspect_ratio = AVRational{1, 1};
  if ((p.output->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // These are libx264's own options and go through the dictionary. Other encoders get the same 800
  // kbit/s ceiling and two-second buffer through the generic fields, without a crf.
  if (std::strcmp(codec->name, "libx264") == 0) {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "threads", "2", 0);
    av_dict_set(&options, "crf", "28", 0);
    av_dict_set(&options, "maxrate", "800k", 0);
    av_dict_set(&options, "bufsize", "1600k", 0);
  } else {
    enc->bit_rate = 800000;
    enc->rc_max_rate = 800000;
    enc->rc_buffer_size = 1600000;
  }
  int rc = avcodec_open2(enc, codec, &options);
  av_dict_free(&options);
  if (rc < 0) return rc;
  // Copied after opening, because the encoder's extradata, which the MP4 header needs, exists only
  // then.
  if (rc = avcodec_parameters_from_context(st->codecpar, enc); rc < 0) return rc;
  st->time_base = enc->time_base;
  return 0;
}

int write_proxy_header(ProxyPipeline& p, const char* path, bool fragmented) {
  if ((p.output->oformat->flags & AVFMT_NOFILE) == 0) {
    if (int rc = open_output_unicode(p.output, path); rc < 0) return rc;
    // Set only after a successful open, so the destructor never closes a file that was not opened.
    p.output_file_open = true;
  }
  AVDictionary* options = nullptr;
  if (fragmented) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  int rc = avformat_write_header(p.output, &options);
  av_dict_free(&options);
  // avformat_write_header may return a positive success value, which is reduced to 0 here.
  return rc < 0 ? rc : 0;
}

int receive_proxy_frame(ProxyPipeline& p, AVFrame* frame, AVFrame** out, double* seconds) {
  int rc = avcodec_receive_frame(p.decoder.get(), frame);
  if (rc < 0) return rc;
  // Counted before the hardware copy, so a frame whose copy fails still takes up an index.
  int64_t index = p.frames_received++;
  *out = frame;
  if (is_hardware_frame(frame)) {
    if (!p.transfer) p.transfer.reset(av_frame_alloc());
    if (!p.transfer) return AVERROR(ENOMEM);
    if (rc = transfer_hardware_frame(frame, p.transfer.get()); rc < 0) return rc;
    // Gives the hardware surface back early. The copy lives in p.transfer, which is reused, so
    // `*out` holds good only until the next call.
    av_frame_unref(frame);
    *out = p.transfer.get();
  }
  const AVFrame* f = *out;
  // The stream's start is subtracted below: timestamp 91000 with start 1000 and base 1/90000 gives
  // 1.0 second.
  int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  if (ts != AV_NOPTS_VALUE) {
    *seconds = static_cast<double>(ts - p.start_pts()) * av_q2d(p.video_stream()->time_base);
  } else {
    // No timestamps (a raw elementary stream): count frames at the stream's rate.
    AVRational rate = p.video_stream()->avg_frame_rate;
    if (!positive(rate)) rate = p.video_stream()->r_frame_rate;
    if (!positive(rate)) rate = AVRational{25, 1};
    *seconds = static_cast<double>(index) / av_q2d(rate);
  }
  return 0;
}

int encode_filtered_frame(ProxyPipeline& p, AVFrame* frame, AVFrame* scratch, int64_t index) {
  if (!p.graph) {
    if (int rc = build_graph(p, frame); rc < 0) {
      // Dropped so that the next call builds anew instead of feeding a half-built graph.
      p.graph.reset();
      return rc;
    }
  }
  const FilterApi* f = filter_api();  // loaded: the graph exists
  // With flags 0 the graph takes over the frame's references and leaves `frame` empty, so a caller
  // that needs the picture again must keep its own reference.
  if (int rc = f->buffersrc_add_frame_flags(p.source, frame, 0); rc < 0) return rc;
  if (int rc = f->buffersink_get_frame(p.sink, scratch); rc < 0) return rc;
  // The source's timing ends here: the encoder sees just the index, which must rise from call to
  // call. Clearing the picture type lets the encoder choose its own instead of following the
  // source's.
  scratch->pts = index;
  scratch->pict_type = AV_PICTURE_TYPE_NONE;
  int rc = avcodec_send_frame(p.encoder.get(), scratch);
  if (rc >= 0) rc = write_packets(p);
  av_frame_unref(scratch);
  return rc;
}

// The null frame starts draining, after which the encoder accepts no more pictures. EOF on sending
// means draining had already begun, so a repeated call is harmless.
int flush_video_encoder(ProxyPipeline& p) {
  int rc = avcodec_send_frame(p.encoder.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return rc;
  return write_packets(p);
}

int add_copied_stream(AVFormatContext* in, int in_index, AVFormatContext* out) {
  AVStream* st = avformat_new_stream(out, nullptr);
  if (st == nullptr) return AVERROR(ENOMEM);
  if (int rc = avcodec_parameters_copy(st->codecpar, in->streams[in_index]->codecpar); rc < 0) return rc;
  // The tag belongs to the input's container and may not be valid in MP4; 0 lets the muxer pick
  // one.
  st->codecpar->codec_tag = 0;
  st->time_base = in->streams[in_index]->time_base;
  return st->index;
}

int copy_audio_packets(AVFormatContext* in, int in_index, AVFormatContext* out, int out_index) {
  AVStream* ist = in->streams[in_index];
  AVStream* ost = out->streams[out_index];
  AVBSFContext* bsf = nullptr;
  if (ist->codecpar->codec_id == AV_CODEC_ID_AAC) {
    bsf = open_adts_filter(ist);
  }
  // Reading may have moved the input on, so it is rewound, first as a whole and then by the audio
  // stream. If both fail, copying starts from the current position.
  if (av_seek_frame(in, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(in, in_index, 0, AVSEEK_FLAG_BACKWARD);
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) {
    av_bsf_free(&bsf);
    return AVERROR(ENOMEM);
  }
  int64_t written = 0;
  auto write = [&](AVPacket* packet) {
    av_packet_rescale_ts(packet, ist->time_base, ost->time_base);
    packet->stream_index = out_index;
    packet->pos = -1;
    int rc = av_interleaved_write_frame(out, packet);
    if (rc >= 0) ++written;
    return rc;
  };
  int rc = 0;
  for (;;) {
    rc = av_read_frame(in, pkt.get());
    if (rc < 0) break;
    if (pkt->stream_index != in_index) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (bsf == nullptr) {
      rc = write(pkt.get());
      av_packet_unref(pkt.get());
      if (rc < 0) break;
      continue;
    }
    rc = av_bsf_send_packet(bsf, pkt.get());
    av_packet_unref(pkt.get());
    if (rc < 0) break;
    // One packet sent may give none or several back, so the filter is emptied before the next
    // read. A failed write leaves its code in `rc`, which ends the outer loop as well.
    while ((rc = av_bsf_receive_packet(bsf, pkt.get())) >= 0) {
      rc = write(pkt.get());
      av_packet_unref(pkt.get());
      if (rc < 0) break;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) break;
    rc = 0;
  }
  av_bsf_free(&bsf);
  if (rc == AVERROR_EOF) rc = 0;
  // Reaching the end of the input is normal, so EOF is returned only to say that nothing was
  // copied.
  if (rc == 0 && written == 0) return AVERROR_EOF;
  return rc;
}

double stream_duration_seconds(const AVFormatContext* in, const AVStream* st) {
  // The container's duration is in microseconds: 12500000 is 12.5 seconds. Failing that, the
  // stream's duration is used, then frames over rate, as in 250 / 25 = 10; 0.0 means unknown.
  if (in->duration > 0) return static_cast<double>(in->duration) / 1e6;
  if (st->duration > 0 && positive(st->time_base)) return static_cast<double>(st->duration) * av_q2d(st->time_base);
  if (st->nb_frames > 0 && positive(st->avg_frame_rate)) {
    return static_cast<double>(st->nb_frames) / av_q2d(st->avg_frame_rate);
  }
  return 0.0;
}

int first_audio_stream(const AVFormatContext* in) {
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace qvcore
