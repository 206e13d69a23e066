// Opening an input's best video stream for decoding: the steps shared by the
// thumbnail and the analysis-frame operations, with their failure texts.
#pragma once

#include <string>

#include "avio_file.h"

namespace qvcore {

struct VideoSource {
  InputPtr input;
  int stream_index = -1;
  const AVCodec* decoder = nullptr;
  CodecPtr codec;  // allocated and configured, not yet opened

  AVStream* stream() const { return input->streams[stream_index]; }
  // The stream's start time in its time base, 0 when unknown.
  int64_t start_pts() const {
    int64_t s = stream()->start_time;
    return s == AV_NOPTS_VALUE ? 0 : s;
  }
};

// Failure of a step: status and message (not yet recorded).
struct SourceError {
  int status = 0;
  std::string message;
};

// Opens and inspects the input, finds the best video stream and its decoder,
// allocates and configures a decoder context. status -4, -5 or -6 on failure.
SourceError open_video_source(const char* path, VideoSource& source);

// Sets `threads` decoding threads (frame threading) and opens the decoder; -6 on failure.
SourceError open_video_decoder(VideoSource& source, int threads);

// Before sending `pkt`: lets the decoder skip the picture when no other
// picture refers to it and it lies before `earliest_sec` (stream time), so it
// could never be chosen. Frames that might be chosen are always decoded.
void skip_unneeded_picture(VideoSource& source, const AVPacket* pkt, double earliest_sec);

// Decoding threads for one decoder when `decoders` run side by side: the
// processors shared out plus one (frame threads spend time waiting on their
// reference pictures), 1 to 16.
int decoder_threads(int decoders);

// Seeks the video stream to stream start + seconds (backward), falling back
// to the stream start, and flushes the decoder when it is open.
void seek_video(VideoSource& source, double seconds);

// (frame time - stream start) in seconds, or `fallback` when unknown.
double frame_seconds(const VideoSource& source, const AVFrame* frame, double fallback);

}  // namespace qvcore
