// The pieces both proxy transcoding paths build a small H.264 video from: the
// proxy size rule, the video decoder with optional hardware decoding and its
// silent software fall-back, the scale graph, the H.264 encoder with its fixed
// low-bit-rate settings, the per-frame encode step and the final drain, and the
// unchanged copy of an audio stream. Nothing here records a failure: every
// operation returns FFmpeg's negative codes and its caller words the message.
// A pipeline's objects belong to the one thread that built them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "avio_file.h"
#include "filter_api.h"
#include "hw_decode.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace qvcore {

struct ProxySize {
  int width = 0;
  int height = 0;
  bool portrait = false;
};

// The short side on the shorter source side, the other scaled, rounded (halves
// up) and raised to an even number; an unknown size (or short side) is kept.
ProxySize proxy_output_size(int width, int height, int short_side);

struct FilterGraphCloser {
  void operator()(AVFilterGraph* g) const {
    if (g != nullptr) filter_api()->graph_free(&g);  // a graph exists only when the library loaded
  }
};

// One proxy encoding pipeline: input, video decoder, scale graph, encoder and
// the "mp4" output. Members are released in the safe order by the destructor.
struct ProxyPipeline {
  InputPtr input;
  int video_index = -1;
  const AVCodec* decoder_codec = nullptr;
  HwDecodeState hw;
  CodecPtr decoder;
  ProxySize size;
  AVRational filter_time_base{1, 25};
  AVRational sample_aspect{1, 1};
  // Built from the first frame that reaches it, so frames copied out of
  // hardware memory in another format than the decoder announced still fit.
  std::unique_ptr<AVFilterGraph, FilterGraphCloser> graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVFormatContext* output = nullptr;
  bool output_file_open = false;
  CodecPtr encoder;
  FramePtr transfer;  // hardware frames land here
  int64_t frames_received = 0;

  ProxyPipeline() = default;
  ProxyPipeline(const ProxyPipeline&) = delete;
  ProxyPipeline& operator=(const ProxyPipeline&) = delete;
  ~ProxyPipeline();

  AVStream* video_stream() const { return input->streams[video_index]; }
  // The stream's start in its time base, 0 when unknown.
  int64_t start_pts() const;
};

// Opens the input and reads its stream information; the opener's or FFmpeg's code.
int open_proxy_input(ProxyPipeline& p, const char* path);
// The first video stream and its decoder of the opened input:
// AVERROR_STREAM_NOT_FOUND or AVERROR_DECODER_NOT_FOUND when missing.
int select_proxy_video(ProxyPipeline& p);

// Opens the decoder: fast flag, `threads` (0 lets FFmpeg choose), frame and
// slice threading; with `hardware` a VAAPI device first, and when the decoder
// will not open with it, once more in software (logged under `log_operation`
// as "fallback to software").
int open_proxy_decoder(ProxyPipeline& p, int threads, bool hardware, const char* log_operation);

// True when the decoder holds a hardware device and its pixel format.
bool hardware_active(const HwDecodeState& hw);

// Allocates the "mp4" output for `path` with the H.264 encoder at a whole
// frame rate `rate` as output stream 0 (size from the decoder and the short
// side). -5 when there is no H.264 encoder.
int open_proxy_encoder(ProxyPipeline& p, const char* path, int short_side, int rate);

// Opens the output file and writes the header; `fragmented` adds the movflags
// of a fragmented MP4 readable while it grows.
int write_proxy_header(ProxyPipeline& p, const char* path, bool fragmented);

// Receives the next decoded frame into `frame` (copied out of hardware memory
// when needed; `*out` then points at the copy) with its time in seconds from
// the stream start. 0, AVERROR(EAGAIN) or a negative code (AVERROR_EOF at the
// decoder's end).
int receive_proxy_frame(ProxyPipeline& p, AVFrame* frame, AVFrame** out, double* seconds);

// Scales `frame` and encodes it as picture `index`; writes the packets ready.
int encode_filtered_frame(ProxyPipeline& p, AVFrame* frame, AVFrame* scratch, int64_t index);
// Drains the encoder into the output.
int flush_video_encoder(ProxyPipeline& p);

// Adds an output stream copying the input stream's parameters; its index.
int add_copied_stream(AVFormatContext* in, int in_index, AVFormatContext* out);
// Copies every packet of the audio stream from the start (AAC through
// "aac_adtstoasc"). AVERROR_EOF when not one packet was written.
int copy_audio_packets(AVFormatContext* in, int in_index, AVFormatContext* out, int out_index);

// The "aac_adtstoasc" filter set up for an AAC stream; null when it can't be.
AVBSFContext* open_adts_filter(const AVStream* audio);

double stream_duration_seconds(const AVFormatContext* in, const AVStream* stream);
int first_audio_stream(const AVFormatContext* in);
const AVCodec* choose_h264_encoder();

}  // namespace qvcore
