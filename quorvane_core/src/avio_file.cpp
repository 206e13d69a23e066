#include "avio_file.h"

#include <cstdint>
#include <string>

#include "core_base.h"
#include "sys.h"

namespace qvcore {

namespace {

// Reads stay small: demuxers seek between interleaved chunks, and a read
// larger than the buffer goes straight into the packet anyway. Writes go out
// in large blocks, as muxed output is nearly all sequential.
constexpr int kReadBufferBytes = 256 * 1024;
constexpr int kWriteBufferBytes = 256 * 1024;

int fd_of(void* opaque) { return static_cast<int>(reinterpret_cast<intptr_t>(opaque)); }

int read_cb(void* opaque, uint8_t* buf, int size) {
  int64_t n = sys::read(fd_of(opaque), buf, size);
  if (n < 0) return AVERROR(sys::last_errno());
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int write_cb(void* opaque, uint8_t* buf, int size) {
  int64_t n = sys::write(fd_of(opaque), buf, size);
  return n < 0 ? AVERROR(sys::last_errno()) : static_cast<int>(n);
}

// Offset and origin pass unchanged, so FFmpeg's size query is refused.
int64_t seek_cb(void* opaque, int64_t offset, int whence) {
  int64_t at = sys::seek(fd_of(opaque), offset, whence);
  return at < 0 ? AVERROR(sys::last_errno()) : at;
}

// Buffer and context over `fd`; null when either allocation fails.
AVIOContext* make_io(int fd, bool writing) {
  const int size = writing ? kWriteBufferBytes : kReadBufferBytes;
  auto* buffer = static_cast<unsigned char*>(av_malloc(size));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, size, writing ? 1 : 0,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(fd)),
                                       writing ? nullptr : read_cb, writing ? write_cb : nullptr, seek_cb);
  if (io == nullptr) av_free(buffer);
  return io;
}

void free_io(AVIOContext** io) {
  if (*io == nullptr) return;
  if ((*io)->write_flag) avio_flush(*io);
  sys::close(fd_of((*io)->opaque));
  av_freep(&(*io)->buffer);
  avio_context_free(io);
}

}  // namespace

int open_input_unicode(AVFormatContext** ctx, const char* path) {
  constexpr const char* kOp = "ffmpeg_open_input";
  if (ctx == nullptr || path == nullptr) return AVERROR(EINVAL);
  int fd = sys::open_read(path);
  if (fd < 0) return native_fail(AVERROR(EIO), kOp, std::string("open failed: ") + path);
  AVIOContext* io = make_io(fd, false);
  if (io == nullptr) {
    sys::close(fd);
    return native_fail(AVERROR(ENOMEM), kOp, "avio alloc failed");
  }
  AVFormatContext* fmt = avformat_alloc_context();
  if (fmt == nullptr) {
    free_io(&io);
    return native_fail(AVERROR(ENOMEM), kOp, "format alloc failed");
  }
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  int rc = avformat_open_input(&fmt, "", nullptr, nullptr);  // frees fmt on failure
  if (rc < 0) {
    *ctx = nullptr;
    free_io(&io);
    return native_fail(rc, kOp, av_error_text(rc) + " path=" + path);
  }
  *ctx = fmt;
  return 0;
}

int open_output_unicode(AVFormatContext* ctx, const char* path) {
  constexpr const char* kOp = "ffmpeg_open_output";
  if (ctx == nullptr || path == nullptr) return AVERROR(EINVAL);
  int fd = sys::open_write_truncate(path);
  if (fd < 0) return native_fail(AVERROR(EIO), kOp, std::string("open write failed: ") + path);
  AVIOContext* io = make_io(fd, true);
  if (io == nullptr) {
    sys::close(fd);
    return native_fail(AVERROR(ENOMEM), kOp, "avio alloc failed");
  }
  ctx->pb = io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Left at "auto", the muxer flushes a custom context after every packet,
  // one small write each; the buffer fills first instead.
  ctx->flush_packets = 0;
  return 0;
}

void close_output_unicode(AVFormatContext* ctx) {
  if (ctx == nullptr) return;
  free_io(&ctx->pb);
}

void close_input_unicode(AVFormatContext** ctx) {
  if (ctx == nullptr || *ctx == nullptr) return;
  AVIOContext* io = (*ctx)->pb;
  avformat_close_input(ctx);  // leaves a custom pb alone
  free_io(&io);
}

}  // namespace qvcore
