/*
 * Supplies the default pair of speech callables: one runs voice detection on a WAV file and copies
 * each segment's start and duration into a SpeechRange, the other passes a transcript through
 * asr::sanitize_transcript.
 */
#include "local_analysis/speech_chunks.h"

#include "asr_sanitizer.h"
#include "local_vad.h"

namespace qv::app {

SpeechTools default_speech_tools() {
  return {[](const std::filesystem::path& wav) -> Result<std::vector<SpeechRange>> {
            QV_TRY_ASSIGN(const std::vector<vad::SpeechSegment> segments, vad::detect_speech_segments(wav));
            std::vector<SpeechRange> ranges;
            ranges.reserve(segments.size());
            for (const auto& s : segments) ranges.push_back({s.start_s, s.duration_s});
            return ranges;
          },
          [](const json::Value& transcript) { return asr::sanitize_transcript(transcript); }};
}

}  // namespace qv::app
