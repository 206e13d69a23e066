#include "local_smart_clip/validation/highlight_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "local_smart_clip/base/clip_values.h"
#include "quorvane/text.h"

namespace qv::smart_clip {

std::string clock_label(double seconds) {
  const double rounded = std::round(seconds);
  const auto s = rounded > 0.0 ? static_cast<unsigned long long>(rounded) : 0ULL;
  char buffer[48];
  if (s < 3600)
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", s / 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

std::optional<Json> normalize_window_entry(const Json& entry, double lo, double hi, std::string_view list_name) {
  if (!entry.is_object()) return std::nullopt;
  const auto start = entry.find("start_sec");
  const auto end = entry.find("end_sec");
  if (start == entry.end() || !start->is_number() || end == entry.end() || !end->is_number()) return std::nullopt;
  const double s = std::clamp(start->get<double>(), lo, hi);
  const double e = std::clamp(end->get<double>(), lo, hi);
  if (!(s < e)) return std::nullopt;
  const bool timeline = list_name == "timeline";
  static constexpr std::string_view kTimelineKeys[] = {"event", "description", "text", "reason"};
  static constexpr std::string_view kEventKeys[] = {"event_type"};
  const auto keys = timeline ? std::span<const std::string_view>(kTimelineKeys) : std::span<const std::string_view>(kEventKeys);
  const Json* text = nullptr;
  for (std::string_view key : keys)
    if (const auto it = entry.find(key); it != entry.end()) {
      text = &*it;
      break;
    }
  if (text == nullptr || !text->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(text->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  Json out = entry;
  out["start_sec"] = round_decimals(s, 3);
  out["end_sec"] = round_decimals(e, 3);
  out[timeline ? "event" : "event_type"] = std::string(trimmed);
  out["time_range"] = clock_label(s) + "-" + clock_label(e);
  return out;
}

std::vector<Json> normalize_window_entries(const Json& highlight, std::string_view list_name, double lo, double hi) {
  std::vector<Json> out;
  if (!highlight.is_object()) return out;
  const auto list = highlight.find(list_name);
  if (list == highlight.end() || !list->is_array()) return out;
  for (const Json& entry : *list)
    if (auto normalised = normalize_window_entry(entry, lo, hi, list_name)) out.push_back(std::move(*normalised));
  return out;
}

void append_key_moment_objects(std::vector<Json>& candidates, const Json* entries) {
  if (entries == nullptr || !entries->is_array()) return;
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto moment = entry.find("key_moment");
    if (moment != entry.end() && moment->is_object()) candidates.push_back(*moment);
  }
}

}  // namespace qv::smart_clip
