// Small value conversions shared by the clip-record builders: whole source
// milliseconds from seconds, decimal rounding, numbered ids and the lenient
// readers of millisecond fields and texts.
//
// Thread rules: pure. Not here: anything that reads files or stage records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "local_analysis/transcript.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/text.h"

namespace qv::smart_clip {

// The non-negative-integer reader of millisecond fields is the transcript
// readers' own; whole milliseconds of seconds are app::seconds_to_ms.
using app::json_unsigned;
// value rounded to `decimals` places, halves away from zero.
[[nodiscard]] double round_decimals(double value, int decimals);
// prefix + n zero-padded to at least three digits ("beat-", 7 -> "beat-007").
[[nodiscard]] std::string numbered_id(std::string_view prefix, std::size_t n);
// value[key] when it is a string.
[[nodiscard]] std::optional<std::string> text_of(const Json& value, std::string_view key);
// One row of a word table: the label and up to five words ("" unused).
struct WordRow {
  std::string_view label;
  std::array<std::string_view, 5> words;
};
// The label of the first row one of whose words occurs in `lower_text`.
[[nodiscard]] std::optional<std::string_view> first_row_containing(std::span<const WordRow> rows,
                                                                   std::string_view lower_text);
// Lower-casing of ASCII A-Z is qv::ascii_lower (quorvane/text.h).
using qv::ascii_lower;

}  // namespace qv::smart_clip
