/*
 * Scales one decoded frame, encodes it as JPEG or PNG and writes it to a file, steered by an
 * ImageKind that holds what differs between the two. Both public writers work out a size and hand
 * over to encode_image, which opens an encoder, fills a frame through scale_into, collects one
 * packet and passes it on to write_bytes. On the PNG path the scaled RGB frame can then be reused
 * as the source of two derived files. The first step to fail ends the run with the code from
 * native_fail, and images written before it stay on disk.
 */
#include "image_writer.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <algorithm>
#include <string>

#include "avio_file.h"
#include "core_base.h"
#include "sys.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace qvcore {

namespace {

// Rounds an odd value down, so 281 becomes 280. The size functions raise their values to at least
// 2 first, which keeps the result from reaching 0.
int make_even(int64_t v) { return static_cast<int>(v % 2 != 0 ? v - 1 : v); }

// What differs between the two image kinds: names, codec, texts, range.
struct ImageKind {
  const char* op;
  AVCodecID codec;
  const char* name;      // "JPEG" / "PNG"
  const char* what;      // "thumbnail" / "PNG"
  const char* dir_fail;  // folder failure text
  const char* open_fail;
  const char* write_fail;
  // Doubles as the JPEG/PNG switch: encode_image picks the pixel format and the fixed quantiser by
  // it.
  bool full_range;
};

constexpr ImageKind kJpeg{"extract_thumbnail", AV_CODEC_ID_MJPEG, "JPEG", "thumbnail",
                          "cannot create thumbnail directory", "cannot open thumbnail output",
                          "cannot write thumbnail output", true};
constexpr ImageKind kPng{"extract_analysis_frames", AV_CODEC_ID_PNG, "PNG", "PNG",
                         "cannot create analysis frame directory", "cannot open analysis frame output",
                         "cannot write analysis frame output", false};

// Two passes make the preference independent of the list's order: for {YUVJ420P, YUV420P} the
// first pass still finds YUV420P. A codec without a list gets YUV420P too, and one that offers
// neither format gets its first entry.
AVPixelFormat choose_jpeg_format(const AVCodec* codec) {
  const AVPixelFormat* list = codec->pix_fmts;
  if (list == nullptr || *list == AV_PIX_FMT_NONE) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == AV_PIX_FMT_YUV420P) return *p;
  }
  for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == AV_PIX_FMT_YUVJ420P) return *p;
  }
  return list[0];
}

// Full-range ("J") YUV formats map to their ordinary counterparts.
AVPixelFormat plain_format(AVPixelFormat f, bool& full) {
  // `full` is raised here but never cleared, so for an ordinary format the value the caller took
  // from the frame's colour range stands.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// A scaler whose ranges are fixed before it is initialised (set afterwards,
// swscale skips the YUV-to-YUV range expansion).
SwsContext* make_scaler(const ImageKind& kind, const AVFrame* src, const AVFrame* dst, bool& range_failed) {
  bool src_full = src->color_range == AVCOL_RANGE_JPEG;
  AVPixelFormat src_format = plain_format(static_cast<AVPixelFormat>(src->format), src_full);
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return nullptr;
  bool ok = av_opt_set_int(sws, "srcw", src->width, 0) >= 0 && av_opt_set_int(sws, "srch", src->height, 0) >= 0 &&
            av_opt_set_int(sws, "src_format", src_format, 0) >= 0 &&
            av_opt_set_int(sws, "dstw", dst->width, 0) >= 0 && av_opt_set_int(sws, "dsth", dst->height, 0) >= 0 &&
            av_opt_set_int(sws, "dst_format", dst->format, 0) >= 0 &&
            av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0) >= 0;
  // Range errors are kept apart from `ok` so that scale_into can word them differently. A null
  // result with range_failed still false means some other part of the setup failed.
  range_failed = av_opt_set_int(sws, "src_range", src_full ? 1 : 0, 0) < 0 ||
                 av_opt_set_int(sws, "dst_range", kind.full_range ? 1 : 0, 0) < 0;
  if (!ok || range_failed || sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

// Scales `src` into the encoder's frame; JPEG output keeps or expands to full range.
int scale_into(const ImageKind& kind, const AVFrame* src, AVFrame* dst) {
  std::string label = kind.what;
  bool range_failed = false;
  SwsPtr sws(make_scaler(kind, src, dst, range_failed));
  if (range_failed) return native_fail(-8, kind.op, "cannot configure thumbnail color range");
  if (!sws) return native_fail(-8, kind.op, "cannot initialize " + label + " scaler");
  // sws_scale returns the number of rows it produced, so 0 is a failure here as well as a negative
  // code.
  int rows = sws_scale(sws.get(), src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  if (rows <= 0) return native_fail(-8, kind.op, label + " scaling failed");
  return 0;
}

// Failures carry the OS's text, so a full disk reads as one.
int write_bytes(const ImageKind& kind, const char* path, const uint8_t* data, size_t size) {
  std::string folder = parent_folder(path);
  // A bare file name has no parent folder, and then there is nothing to create.
  if (!folder.empty() && !create_directories_utf8(folder)) return native_fail(-9, kind.op, kind.dir_fail);
  const int fd = sys::open_write_truncate(path);
  if (fd < 0) return native_fail(-9, kind.op, std::string(kind.open_fail) + ": " + os_error_text(sys::last_errno()));
  int code = 0;
  while (size > 0 && code == 0) {
    // The chunk length is an int, so a large buffer is split: 2^30 + 5 bytes go out as one chunk
    // of 2^30 and one of 5.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
    if (sys::write(fd, data, chunk) < 0) {
      code = sys::last_errno();
    } else {
      data += chunk;
      size -= static_cast<size_t>(chunk);
    }
  }
  // The file is closed after a failed write too. A close error counts only when no write failed
  // before it, so the message names the first cause.
  const int closed = sys::close(fd);
  if (code == 0) code = closed;
  return code == 0 ? 0 : native_fail(-9, kind.op, std::string(kind.write_fail) + ": " + os_error_text(code));
}

int write_file(const ImageKind& kind, const char* path, const AVPacket* pkt) {
  return write_bytes(kind, path, pkt->data, static_cast<size_t>(pkt->size));
}

constexpr int kGreySide = 32;

// The 32 x 32 grey thumbnail of an RGB picture, made as the application makes
// it from the PNG file (which holds the same pixels): swscale's bicubic with
// B = 0, C = 0.5 (Catmull-Rom) to GRAY8 as full-range BT.709 luma.
int write_grey_thumbnail(const ImageKind& kind, const AVFrame* rgb, const char* path) {
  double catmull_rom[2] = {0.0, 0.5};
  SwsPtr sws(sws_getContext(rgb->width, rgb->height, static_cast<AVPixelFormat>(rgb->format), kGreySide, kGreySide,
                            AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, catmull_rom));
  if (!sws) return native_fail(-8, kind.op, "cannot initialize grey thumbnail scaler");
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The same matrix and full range apply to both sides. Brightness 0 with contrast and saturation
  // at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the levels unadjusted.
  sws_setColorspaceDetails(sws.get(), bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
  uint8_t grey[kGreySide * kGreySide];
  uint8_t* planes[] = {grey};
  const int strides[] = {kGreySide};
  if (sws_scale(sws.get(), rgb->data, rgb->linesize, 0, rgb->height, planes, strides) != kGreySide) {
    return native_fail(-8, kind.op, "grey thumbnail scaling failed");
  }
  // The file is 32 * 32 = 1024 raw bytes, row after row, with no header or padding.
  return write_bytes(kind, path, grey, sizeof grey);
}

// libjpeg reports errors by longjmp; nothing with a destructor lives between
// the setjmp and the calls that may jump.
struct JpegError {
  // Must stay the first member: jump_on_jpeg_error casts libjpeg's pointer to the manager back to
  // the whole JpegError, which works only while both share an address.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process. It must not return, because
// libjpeg does not expect control back after a fatal error.
void jump_on_jpeg_error(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// The RGB picture as a JPEG of quality 85 with libjpeg's defaults, as the
// application encodes a decoded PNG frame for a model request; into a
// malloc'ed buffer, false on failure.
bool compress_model_jpeg(const AVFrame* rgb, unsigned char** buffer, unsigned long* size) {
  JpegError error;
  jpeg_compress_struct info;
  // Zeroed so that jpeg_destroy_compress finds no memory manager to release if the jump comes
  // before jpeg_create_compress has set one up.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_on_jpeg_error;
  // Must be armed before the first libjpeg call that can fail. The direct call gives 0 and goes
  // on; a later longjmp arrives here with 1.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // A null buffer with size 0 makes libjpeg allocate and grow its own. The final pointer and
  // length are in the caller's variables once jpeg_finish_compress has run.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(rgb->width);
  info.image_height = static_cast<JDIMENSION>(rgb->height);
  info.input_components = 3;
  // The colour space has to be set before jpeg_set_defaults, which chooses the JPEG's own colour
  // space from it.
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. Rows are found by
    // linesize, not width * 3, because the frame's rows may be padded.
    JSAMPROW row = rgb->data[0] + static_cast<ptrdiff_t>(info.next_scanline) * rgb->linesize[0];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

int write_model_jpeg(const ImageKind& kind, const AVFrame* rgb, const char* path) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool made = compress_model_jpeg(rgb, &buffer, &size);
  const int rc = made ? write_bytes(kind, path, buffer, size) : native_fail(-8, kind.op, "JPEG encode failed");
  std::free(buffer);
  return rc;
}

// The derived images of an analysis frame's RGB picture: "<derived>.grey"
// and "<derived>.jpg".
int write_derived_images(const ImageKind& kind, const AVFrame* rgb, const std::string& derived) {
  // The grey file comes first, and if it fails the JPEG is not attempted.
  if (int rc = write_grey_thumbnail(kind, rgb, (derived + ".grey").c_str()); rc != 0) return rc;
  return write_model_jpeg(kind, rgb, (derived + ".jpg").c_str());
}

// Opens the encoder, scales, encodes and writes one image, then its derived
// images when `derived` is given.
int encode_image(const ImageKind& kind, const AVFrame* src, const char* path, ImageSize size,
                 const char* derived = nullptr) {
  std::string name = kind.name;
  std::string what = kind.what;
  const AVCodec* codec = avcodec_find_encoder(kind.codec);
  if (codec == nullptr) return native_fail(-8, kind.op, (kind.full_range ? "MJPEG" : "PNG") + std::string(" encoder unavailable"));
  CodecPtr enc(avcodec_alloc_context3(codec));
  if (!enc) return native_fail(-8, kind.op, "cannot allocate " + name + " encoder");
  enc->width = size.width;
  enc->height = size.height;
  enc->time_base = AVRational{1, 25};
  enc->pix_fmt = kind.full_range ? choose_jpeg_format(codec) : AV_PIX_FMT_RGB24;
  // The flag asks for a constant quantiser instead of a bit rate; the value itself, 3 in FFmpeg's
  // lambda units, is set on the frame below.
  if (kind.full_range) {
    enc->color_range = AVCOL_RANGE_JPEG;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
  }
  if (int rc = avcodec_open2(enc.get(), codec, nullptr); rc < 0) {
    return native_fail(-8, kind.op, "cannot open " + name + " encoder: " + av_error_text(rc));
  }
  FramePtr out(av_frame_alloc());
  if (!out) return native_fail(-8, kind.op, "cannot allocate " + what + " frame");
  out->format = enc->pix_fmt;
  out->width = size.width;
  out->height = size.height;
  if (kind.full_range) {
    out->color_range = AVCOL_RANGE_JPEG;
    out->quality = 3 * FF_QP2LAMBDA;
  }
  // Format, width and height must be set by now, since the buffer size is computed from them.
  if (int rc = av_frame_get_buffer(out.get(), 32); rc < 0) {
    return native_fail(-8, kind.op, "cannot allocate " + what + " pixels: " + av_error_text(rc));
  }
  if (int rc = scale_into(kind, src, out.get()); rc != 0) return rc;
  // Both codecs code each picture on its own, so the packet is expected right after this one
  // frame, without draining the encoder.
  if (int rc = avcodec_send_frame(enc.get(), out.get()); rc < 0) {
    return native_fail(-8, kind.op, name + " encode failed: " + av_error_text(rc));
  }
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return native_fail(-8, kind.op, "cannot allocate " + name + " packet");
  if (int rc = avcodec_receive_packet(enc.get(), pkt.get()); rc < 0) {
    return native_fail(-8, kind.op, name + " packet unavailable: " + av_error_text(rc));
  }
  if (int rc = write_file(kind, path, pkt.get()); rc != 0) return rc;
  // Works from the scaled frame, not the source. That frame is packed RGB24 for PNG, the three
  // bytes per pixel compress_model_jpeg relies on; the JPEG path leaves `derived` null.
  return derived != nullptr ? write_derived_images(kind, out.get(), derived) : 0;
}

}  // namespace

// The cap of 1.0 keeps small sources at their size. For 1280x720 with a limit of 500 the scale is
// 0.390625, giving 500x281 and, made even, 500x280.
ImageSize thumbnail_size(int src_width, int src_height, int longest_side) {
  double limit = std::clamp(longest_side, 160, 1920);
  double scale = std::min(limit / std::max(src_width, src_height), 1.0);
  // The floor of 2 matters for extreme shapes: 4000x3 at 160 scales the height to 0.12, which
  // rounds to 0 and is raised to 2.
  int w = std::max<int>(2, static_cast<int>(round_half_away(src_width * scale)));
  int h = std::max<int>(2, static_cast<int>(round_half_away(src_height * scale)));
  return {make_even(w), make_even(h)};
}

// Unlike thumbnail_size, this enlarges sources lower than the requested height. Width follows the
// clamped height before that is made even: 1920x1080 at 361 gives 642x360. A source height of 0 is
// divided as 1.
ImageSize analysis_frame_size(int src_width, int src_height, int height) {
  int h = std::clamp(height, 160, 1920);
  int64_t w = round_half_away(static_cast<double>(src_width) * h / std::max(src_height, 1));
  return {make_even(std::max<int64_t>(w, 2)), make_even(h)};
}

int write_jpeg_thumbnail(const AVFrame* frame, const char* path, int longest_side) {
  return encode_image(kJpeg, frame, path, thumbnail_size(frame->width, frame->height, longest_side));
}

int write_png_frame(const AVFrame* frame, const char* path, int height, const char* derived) {
  return encode_image(kPng, frame, path, analysis_frame_size(frame->width, frame->height, height), derived);
}

}  // namespace qvcore
