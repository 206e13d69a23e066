/*
 * Turns numbers, JSON members and word tables into the plain values that clip records hold; an
 * absent member or match comes back as nullopt.
 */
#include "local_smart_clip/base/clip_values.h"
#include "quorvane/text.h"

#include <cmath>

namespace qv::smart_clip {

double round_decimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // -0.25 at one decimal scales to -2.5, rounds to -3 and returns -0.3.
  return std::round(value * scale) / scale;
}

std::string numbered_id(std::string_view prefix, std::size_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string(prefix) + digits;
}

std::optional<std::string> text_of(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string_view> first_row_containing(std::span<const WordRow> rows, std::string_view lower_text) {
  // Table order decides, not position in the text. Empty words are skipped because find("")
  // matches any text.
  for (const WordRow& row : rows)
    for (std::string_view word : row.words)
      if (!word.empty() && lower_text.find(word) != std::string_view::npos) return row.label;
  return std::nullopt;
}

}  // namespace qv::smart_clip
