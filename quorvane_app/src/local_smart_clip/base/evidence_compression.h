// Evidence compression: the operations the language-model request applies to
// shrink its evidence until the prompt fits the model's context. Pure
// functions over the values given; lengths are Unicode characters, never bytes.
//
// Not here: the request's ladder itself (llm_request), token estimates
// (request_sizing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// Line feed, "[... evidence compressed to fit model context ...]", line feed.
inline constexpr std::string_view kCompressionMarker =
    "\n[... evidence compressed to fit model context ...]\n";

// Evenly spread positions out of 0..n-1: none for n or k of 0; all when k >= n;
// the middle for k == 1; else i*(n-1)/(k-1) for i in 0..k-1.
[[nodiscard]] std::vector<std::size_t> spread_indices(std::size_t n, std::size_t k);

// `text` cut to at most `max_chars` characters by keeping two thirds of the
// budget from its head and the rest from its tail around the marker; below 52
// characters the marker alone.
[[nodiscard]] std::string cut_text_middle(std::string_view text, std::size_t max_chars);

// Shortens every string and thins every array inside `value` by `level` (1..6).
void shrink_json_value(Json& value, int level);

// Cuts every "text" string longer than 128 characters of the parts to four
// fifths (not below 128). True when any part changed.
bool trim_text_parts(Json& parts);

}  // namespace qv::smart_clip
