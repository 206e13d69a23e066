// Media files opened for FFmpeg through custom I/O contexts over plain file
// descriptors (256 KiB buffers), plus small owners of FFmpeg objects. Failures
// of the openers are recorded under "ffmpeg_open_input"/"ffmpeg_open_output";
// the calling operation then records its own summary.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qvcore {

// 0 with *ctx an opened input, or a negative FFmpeg code (-22, -12, -5, or
// FFmpeg's own open code).
int open_input_unicode(AVFormatContext** ctx, const char* path);
// For an allocated output context whose format needs a file: 0 with its I/O
// set (the file created or truncated), or a negative FFmpeg code.
int open_output_unicode(AVFormatContext* ctx, const char* path);
// Both accept null.
void close_input_unicode(AVFormatContext** ctx);
void close_output_unicode(AVFormatContext* ctx);

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { close_input_unicode(&ctx); }
};
struct CodecCloser {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwsPtr = std::unique_ptr<SwsContext, SwsCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;

}  // namespace qvcore
