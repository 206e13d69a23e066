// Highlight text blocks: the short human-readable text of an exported
// highlight (title with its score, description, timed lines of speech and
// events), and the blocks of a list joined for highlights.txt. Pure; never
// fails: missing keys, other JSON types and blank strings fall through.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qv::clip_export {

using Json = nlohmann::json;

struct HighlightTextEntry {
  std::string label;
  std::optional<std::string> detail;
  double start_sec = 0.0;
  double end_sec = 0.0;
};

[[nodiscard]] std::string format_highlight_text(const Json& highlight, const Json* editing_segment, std::size_t index);
[[nodiscard]] std::string format_highlights_text(const Json& highlights);
[[nodiscard]] std::string highlight_description(const Json& highlight);
[[nodiscard]] std::optional<HighlightTextEntry> timeline_text_entry(const Json& item);
[[nodiscard]] std::optional<HighlightTextEntry> editing_action_text_entry(const Json& action);
// m:ss below an hour, else h:mm:ss.
[[nodiscard]] std::string highlight_time_text(double seconds);

}  // namespace qv::clip_export
