/*
 * Opens the video stream of a media file through FFmpeg, moves within it, and gives decoded frames
 * a time in seconds. open_video_source must run first, because it fills the VideoSource the other
 * functions work on; open_video_decoder then starts its codec. Times are counted from start_pts(),
 * and seek_video restarts the frame counter that frame_seconds falls back on.
 */
#include "video_decoder.h"

#include "core_base.h"

namespace qvcore {

SourceError open_video_source(const char* path, VideoSource& source) {
  AVFormatContext* raw = nullptr;
  if (int rc = open_input_unicode(&raw, path); rc < 0) return {-4, "cannot open input: " + av_error_text(rc)};
  source.input.reset(raw);
  if (int rc = avformat_find_stream_info(raw, nullptr); rc < 0) {
    return {-4, "cannot inspect input: " + av_error_text(rc)};
  }
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || decoder == nullptr) return {-5, "input has no video stream"};
  source.stream_index = index;
  source.decoder = decoder;
  source.codec.reset(avcodec_alloc_context3(decoder));
  if (!source.codec) return {-6, "cannot allocate video decoder"};
  if (avcodec_parameters_to_context(source.codec.get(), source.stream()->codecpar) < 0) {
    return {-6, "cannot configure video decoder"};
  }
  source.codec->pkt_timebase = source.stream()->time_base;
  return {};
}

SourceError open_video_decoder(VideoSource& source, int threads) {
  source.codec->thread_count = threads;
  source.codec->thread_type = FF_THREAD_FRAME;
  if (int rc = avcodec_open2(source.codec.get(), source.decoder, nullptr); rc < 0) {
    return {-6, "cannot open video decoder: " + av_error_text(rc)};
  }
  return {};
}

// Drops only non-reference pictures, since later frames may need the others. With earliest_sec
// 2.0, a packet at 1.98 is before the limit and one at 1.995 is not. A packet without a pts is
// decoded normally.
void skip_unneeded_picture(VideoSource& source, const AVPacket* pkt, double earliest_sec) {
  bool before = false;
  if (pkt->pts != AV_NOPTS_VALUE) {
    double t = static_cast<double>(pkt->pts - source.start_pts()) * av_q2d(source.stream()->time_base);
    before = t < earliest_sec - 0.01;  // margin for timestamp rounding
  }
  source.codec->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void seek_video(VideoSource& source, double seconds) {
  // A source never moved is already at the start; after any seek, going to 0 needs a real one.
  if (!source.sought && seconds <= 0) return;
  source.sought = true;
  AVStream* st = source.stream();
  AVFormatContext* in = source.input.get();
  // In a 1/90000 time base, 1.5 seconds becomes 135000. The backward flag may land earlier than
  // asked, so callers can receive frames before the target.
  int64_t target = av_rescale_q(round_half_away(seconds * 1e6), AV_TIME_BASE_Q, st->time_base);
  if (av_seek_frame(in, source.stream_index, source.start_pts() + target, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(in, source.stream_index, source.start_pts(), AVSEEK_FLAG_BACKWARD) < 0) {
    // No time index at all: back to the first byte, where the frame count
    // restarts.
    av_seek_frame(in, -1, 0, AVSEEK_FLAG_BYTE);
  }
  source.frames_received = 0;
  // Discards frames and references the decoder still holds from the old position.
  if (avcodec_is_open(source.codec.get())) avcodec_flush_buffers(source.codec.get());
}

double frame_seconds(VideoSource& source, const AVFrame* frame) {
  // Counted even when a timestamp exists, so the fallback index stays right. Index 50 at 25 frames
  // per second gives 2.0 seconds.
  int64_t index = source.frames_received++;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    return static_cast<double>(frame->best_effort_timestamp - source.start_pts()) * av_q2d(source.stream()->time_base);
  }
  AVRational rate = source.stream()->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = source.stream()->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return static_cast<double>(index) / av_q2d(rate);
}

}  // namespace qvcore
