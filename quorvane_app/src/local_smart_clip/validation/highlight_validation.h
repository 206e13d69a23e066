// The gate every answered highlight passes: its bounds re-anchored on the
// model's beats, the localised events of the event timeline and the speech
// it quotes; a minimum length that grows with its beats; events inside the
// final bounds attached as beats and source events; quoted speech checked
// against the transcript of the final window (a missing quote downgrades);
// normalisation; and the coverage test against its candidate.
//
// Thread rules: pure; reads the timeline and transcript, owns only the highlight.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/transcript_segments.h"

namespace qv::smart_clip {

struct HighlightValidationContext {
  const std::vector<Json>* candidates = nullptr;  // the batch; the first is the highlight's candidate
  const Json* event_timeline = nullptr;           // EventTimeline value
  const Json* transcript = nullptr;               // the task's transcript value
  double score_threshold = 0.4;
  std::size_t session_position = 0;  // 0-based
};

// Passages between straight double quotes, then between apostrophes, trimmed,
// non-empty. An apostrophe between two letters or digits ("didn't") is part of
// its word and neither opens nor closes a passage.
[[nodiscard]] std::vector<std::string> extract_quoted_passages(std::string_view text);
// The non-blank segment texts of the windows, untrimmed, joined by one blank.
[[nodiscard]] std::string transcript_text_in_windows(const Json& transcript, const std::vector<TimeRange>& windows);
// highlight_score, else score, else confidence (numbers only), else 0.
[[nodiscard]] double highlight_score_value(const Json& highlight);
[[nodiscard]] std::optional<Json> validate_highlight(const HighlightValidationContext& context, Json highlight);

}  // namespace qv::smart_clip
