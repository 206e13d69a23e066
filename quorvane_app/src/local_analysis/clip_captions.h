// Clip captions: the window transcripts of caption refinement mapped onto a
// clip (caption entries with source and clip-local times, words cut to the
// clip), and the project's one caption track built from those entries, with
// the words of each highlight grouped into short lines on the reel's timeline.
//
// Owns: the entry and track shapes, the cutting rules, the line grouping.
// Does not own: transcribing (speech_chunks.h), choosing the caption style
// (caption_style.h), writing files.
//
// Thread rules: pure functions over JSON values; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::app {

// Times of a window transcript, all in seconds of the source video.
struct WindowFrame {
  double window_start = 0.0;  // every time of the window transcript counts from here
  double clip_start = 0.0;
  double clip_end = 0.0;
};

// The caption entries of a clip from window-transcript segments, numbered
// "refined-asr-001", ... in order; segments outside the clip give none.
[[nodiscard]] std::vector<json::Value> collect_window_caption_entries(const json::Value& segments,
                                                                     const WindowFrame& frame);
[[nodiscard]] std::optional<json::Value> map_window_segment(const json::Value& segment, const WindowFrame& frame);
[[nodiscard]] std::optional<json::Value> map_window_word(const json::Value& word, const WindowFrame& frame);
// The whitespace tokens of `text` from fraction `start` to `end` (at least
// one token when any lies at or after `start`); one token stays whole.
[[nodiscard]] std::string cut_text_by_fraction(std::string_view text, double start, double end);
// The numeric "confidence" members, in order.
[[nodiscard]] std::vector<double> collect_confidences(const std::vector<json::Value>& values);

// The clip record of a highlight: by "highlight_id" (else "id"), else by position.
[[nodiscard]] const json::Value* match_highlight_clip(const json::Value& clips, const json::Value& highlight,
                                                     std::size_t position);
// Empty, or the one caption track of the reel ("main-captions").
[[nodiscard]] std::vector<json::Value> build_clip_caption_tracks(const json::Value& understanding,
                                                                 const std::vector<json::Value>& highlights);

}  // namespace qv::app
