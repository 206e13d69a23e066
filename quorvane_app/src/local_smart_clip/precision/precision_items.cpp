#include "local_smart_clip/precision/precision_items.h"

#include <algorithm>
#include <cmath>

#include "local_smart_clip/base/clip_values.h"

namespace qv::smart_clip {
namespace {

double unit_value(const Json& item, const char* key) {
  return round_decimals(std::clamp(number_or(item, key, 0.0), 0.0, 1.0), 4);
}

void set_times(Json& out, std::uint64_t start, std::uint64_t end, std::uint64_t clip_start) {
  out["source_start_ms"] = start;
  out["source_end_ms"] = end;
  out["local_start_ms"] = start - clip_start;
  out["local_end_ms"] = end - clip_start;
}

}  // namespace

std::optional<std::uint64_t> answered_ms(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(value.get<std::int64_t>(), 0));
  if (!value.is_number()) return std::nullopt;
  const double rounded = std::round(value.get<double>());
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(rounded);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> clamp_item_to_clip(std::uint64_t clip_start_ms,
                                                                         std::uint64_t clip_end_ms, const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto raw_start = item.contains("source_start_ms") ? answered_ms(item["source_start_ms"]) : std::nullopt;
  if (!raw_start) return std::nullopt;
  const std::uint64_t start = std::clamp(*raw_start, clip_start_ms, clip_end_ms);
  const auto raw_end = item.contains("source_end_ms") ? answered_ms(item["source_end_ms"]) : std::nullopt;
  if (!raw_end) return std::nullopt;
  const std::uint64_t end = std::clamp(*raw_end, start, clip_end_ms);
  if (!(start < end)) return std::nullopt;
  return std::pair{start, end};
}

std::optional<Json> read_precision_beat(PrecisionBeatContext& context, std::size_t position, const Json& item) {
  const auto interval = clamp_item_to_clip(context.clip_start_ms, context.clip_end_ms, item);
  if (!interval) return std::nullopt;
  const std::uint64_t start = std::max(interval->first, context.cursor_ms);
  if (!(start < interval->second)) return std::nullopt;
  context.cursor_ms = interval->second;
  const std::string raw_role = text_of(item, "role").value_or("context");
  std::string role = ascii_lower(raw_role);
  if (role != "setup" && role != "action" && role != "payoff" && role != "reaction") role = "context";
  std::string label = text_of(item, "label").value_or(raw_role);
  if (label.empty()) label = "beat";
  Json beat = item;
  set_times(beat, start, interval->second, context.clip_start_ms);
  beat["beat_id"] = numbered_id("beat-", position + 1);
  beat["role"] = role;
  beat["label"] = label;
  beat["confidence"] = unit_value(item, "confidence");
  return beat;
}

std::optional<Json> read_precision_segment(const PrecisionSegmentContext& context, const Json& item) {
  const auto interval = clamp_item_to_clip(context.clip_start_ms, context.clip_end_ms, item);
  if (!interval) return std::nullopt;
  Json segment = item;
  set_times(segment, interval->first, interval->second, context.clip_start_ms);
  segment["confidence"] = unit_value(item, "confidence");
  if (context.list == "motion_profile") {
    segment["intensity"] = unit_value(item, "intensity");
    segment["direction"] = text_of(item, "direction").value_or("mixed");
  } else {
    segment["kind"] = text_of(item, "kind").value_or("gameplay");
  }
  return segment;
}

}  // namespace qv::smart_clip
