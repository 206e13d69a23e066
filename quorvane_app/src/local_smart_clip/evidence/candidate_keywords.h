// Keywords in transcript text for the candidate signals: the built-in
// highlight keywords, the filler words a game profile's keywords are cleaned
// of, reading rule-term arrays of a profile, and counting keyword hits on
// Unicode-lowered text (ASCII keywords as whole words, others anywhere).
//
// Thread rules: pure.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

inline constexpr std::array<std::string_view, 19> kDefaultHighlightKeywords = {
    "kill",      "killed", "knock",   "knocked",    "eliminated", "elimination", "cracked",
    "one shot",  "headshot", "clutch", "squad wipe", "wiped",      "victory",     "champion",
    "击杀",      "淘汰",   "爆头",    "团灭",       "胜利"};

inline constexpr std::array<std::string_view, 11> kKeywordStopWords = {
    "got", "hop", "know", "i'm", "im", "they", "take", "easy", "yeah", "wait", "let's"};

// Full Unicode lower-casing (root locale).
[[nodiscard]] std::string lower_text(std::string_view text);

// Keywords made ready for matching (lowered, trimmed), once per list.
struct PreparedKeywords {
  std::vector<std::string> lowered;  // "" never counts
};
[[nodiscard]] PreparedKeywords prepare_keywords(const std::vector<std::string>& keywords);
[[nodiscard]] const PreparedKeywords& default_highlight_keywords();

// How many of the keywords occur in the already lowered text; each entry
// counts at most once, a keyword listed twice twice.
[[nodiscard]] std::size_t count_prepared_hits(std::string_view lowered_text, const PreparedKeywords& keywords);
[[nodiscard]] std::size_t count_keyword_hits(std::string_view text, const std::vector<std::string>& keywords);

// The texts of up to any number of arrays, in order: a string as itself, any
// other value as its compact JSON; trimmed; empty ones dropped. A value that
// is not an array contributes nothing.
[[nodiscard]] std::vector<std::string> strategy_rule_list(std::initializer_list<const Json*> arrays);
// Without the stop words (ASCII case ignored, whole keyword), order kept.
[[nodiscard]] std::vector<std::string> remove_stop_keywords(std::vector<std::string> keywords);

// The member at `path` of a JSON object, or null when a step is missing.
[[nodiscard]] const Json* json_at(const Json& value, std::initializer_list<std::string_view> path);

}  // namespace qv::smart_clip
