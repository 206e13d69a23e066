/*
 * Shrinks JSON evidence in place, either by a level that limits string lengths and array sizes
 * throughout a value, or by one milder cut to the text members of a parts array. Both cut strings
 * through cut_text_middle, which counts characters and so does not split a UTF-8 sequence. Thinned
 * arrays keep their first and last items.
 */
#include "local_smart_clip/base/evidence_compression.h"

#include <algorithm>
#include <array>

#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

struct ShrinkLimits {
  std::size_t string_chars;
  std::size_t array_items;
};

constexpr std::array<ShrinkLimits, 6> kLevels{{{640, 64}, {400, 40}, {256, 24}, {160, 12}, {112, 8}, {80, 4}}};

void shrink(Json& value, const ShrinkLimits& limits) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (utf8_char_count(text) > limits.string_chars) text = cut_text_middle(text, limits.string_chars);
  } else if (value.is_array()) {
    if (value.size() > limits.array_items) {
      Json kept = Json::array();
      // The indices strictly increase here because the limit is below the size, so no item is
      // moved from twice.
      for (std::size_t i : spread_indices(value.size(), limits.array_items)) kept.push_back(std::move(value[i]));
      value = std::move(kept);
    }
    for (auto& item : value) shrink(item, limits);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) shrink(member, limits);
  }
}

}  // namespace

std::vector<std::size_t> spread_indices(std::size_t n, std::size_t k) {
  std::vector<std::size_t> out;
  if (n == 0 || k == 0) return out;
  if (k >= n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
  } else if (k == 1) {
    out.push_back(n / 2);
  } else {
    out.reserve(k);
    // Multiplying before dividing makes the last pick exactly n-1: n = 10, k = 5 gives 0, 2, 4, 6,
    // 9.
    for (std::size_t i = 0; i < k; ++i) out.push_back(i * (n - 1) / (k - 1));
  }
  return out;
}

std::string cut_text_middle(std::string_view text, std::size_t max_chars) {
  const std::size_t chars = utf8_char_count(text);
  if (chars <= max_chars) return std::string(text);
  // The marker is 52 ASCII characters, so its byte size is its character count. A limit of 80
  // leaves 28: 18 for the head, 10 for the tail.
  const std::size_t budget = max_chars > kCompressionMarker.size() ? max_chars - kCompressionMarker.size() : 0;
  const std::size_t head = 2 * budget / 3;
  const std::size_t tail = budget - head;
  const std::size_t head_bytes = utf8_prefix_bytes(text, head);
  const std::size_t tail_start = utf8_prefix_bytes(text, chars - tail);
  std::string out;
  out.reserve(head_bytes + kCompressionMarker.size() + (text.size() - tail_start));
  out.append(text.substr(0, head_bytes)).append(kCompressionMarker).append(text.substr(tail_start));
  return out;
}

void shrink_json_value(Json& value, int level) {
  if (level < 1 || level > 6) return;
  shrink(value, kLevels[static_cast<std::size_t>(level - 1)]);
}

bool trim_text_parts(Json& parts) {
  bool changed = false;
  if (!parts.is_array()) return false;
  for (auto& part : parts) {
    if (!part.is_object()) continue;
    auto it = part.find("text");
    if (it == part.end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    const std::size_t chars = utf8_char_count(text);
    if (chars <= 128) continue;
    // 1000 characters become 800, and 150 become 128 rather than 120. Repeated calls therefore
    // settle at 128, where the result turns false.
    std::string cut = cut_text_middle(text, std::max<std::size_t>(4 * chars / 5, 128));
    if (cut != text) {
      *it = std::move(cut);
      changed = true;
    }
  }
  return changed;
}

}  // namespace qv::smart_clip
