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
  // Frames received since the last seek: the clock of a stream without
  // timestamps (a raw elementary stream).
  int64_t frames_received = 0;
  // The reader was moved away from the start (a seek or its fallback).
  bool sought = false;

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

// Seeks the video stream to stream start + seconds (backward), falling back
// to the stream start and then to the first byte, and flushes the decoder when
// it is open. A freshly opened source asked for 0 s is left where it is: a
// stream without timestamps cannot seek by time, and needs no seek there.
void seek_video(VideoSource& source, double seconds);

// The time of a frame just received (call it once per received frame, in
// order): (timestamp - stream start) in seconds, or, for a stream without
// timestamps, the frames received since the start over the frame rate.
double frame_seconds(VideoSource& source, const AVFrame* frame);

}  // namespace qvcore
