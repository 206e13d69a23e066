// Scaling one decoded frame and encoding it as a JPEG thumbnail or a PNG
// analysis frame, written to a file. Failures are recorded under the calling
// operation's name as they happen.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

namespace qvcore {

// Longest side clamped to 160..1920, never above the source, both sides even;
// full-range JPEG. 0, -8 (encoding) or -9 (folder/file).
int write_jpeg_thumbnail(const AVFrame* frame, const char* path, int longest_side);
// Height clamped to 160..1920, width by aspect, both even; 24-bit RGB PNG.
// With `derived` (a path without extension), the PNG's picture also as the
// grey thumbnail "<derived>.grey" and the JPEG "<derived>.jpg" of
// qv_extract_analysis_frames_with_derived, written after the PNG.
// 0, -8 (encoding) or -9 (folder/file).
int write_png_frame(const AVFrame* frame, const char* path, int height, const char* derived = nullptr);

// Output size of a thumbnail / analysis frame for a source size.
struct ImageSize {
  int width = 0;
  int height = 0;
};
ImageSize thumbnail_size(int src_width, int src_height, int longest_side);
ImageSize analysis_frame_size(int src_width, int src_height, int height);

}  // namespace qvcore
