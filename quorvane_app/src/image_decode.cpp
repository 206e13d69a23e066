/*
 * Decodes a whole image file into one FFmpeg frame. The extension picks the decoder, the file is
 * read into memory and sent as a single packet, a flush follows, and one frame is received. The
 * FFmpeg objects sit in unique_ptrs whose deleters free them on early returns; only the frame is
 * handed to the caller.
 */
#include "image_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cctype>
#include <string>

#include "quorvane/platform/files.h"

namespace qv::media {
namespace {

std::string av_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

AVCodecID codec_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which it does not accept.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return AV_CODEC_ID_PNG;
  if (ext == ".jpg" || ext == ".jpeg") return AV_CODEC_ID_MJPEG;
  if (ext == ".bmp") return AV_CODEC_ID_BMP;
  return AV_CODEC_ID_NONE;
}

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

void AvFrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }

Result<DecodedImage> decode_image_file(const std::filesystem::path& path) {
  const AVCodecID id = codec_for(path);
  if (id == AV_CODEC_ID_NONE) return fail("unsupported image format");
  QV_TRY_ASSIGN(const std::string bytes, platform::read_file(path));
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return fail("no decoder for this image format");
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  DecodedImage frame(av_frame_alloc());
  if (!context || !packet || !frame) return fail(av_text(AVERROR(ENOMEM)));
  context->thread_count = 1;
  if (int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0) return fail(av_text(rc));
  // av_new_packet adds the padding that decoders may read past the data, so the bytes are copied
  // in rather than pointed to.
  if (int rc = av_new_packet(packet.get(), static_cast<int>(bytes.size())); rc < 0) return fail(av_text(rc));
  std::copy(bytes.begin(), bytes.end(), packet->data);
  if (int rc = avcodec_send_packet(context.get(), packet.get()); rc < 0) return fail(av_text(rc));
  avcodec_send_packet(context.get(), nullptr);  // flush: a one-packet image
  // The frame holds references to its own buffers, so it outlives the context freed on return.
  if (int rc = avcodec_receive_frame(context.get(), frame.get()); rc < 0) return fail(av_text(rc));
  return frame;
}

}  // namespace qv::media
