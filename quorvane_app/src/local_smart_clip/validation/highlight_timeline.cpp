/*
 * Cuts a highlight's beats and source events to its time bounds and writes them back as JSON. An
 * entry is clamped, given one trimmed text and a readable range, then laid over the value it came
 * from, so that its other keys, such as key_moment, stay available to append_key_moment_objects.
 * Entries that cannot be used are left out without an error.
 */
#include "local_smart_clip/validation/highlight_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "local_smart_clip/base/clip_values.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

using json::Presence;
constexpr const char* kStart = "start_sec";
constexpr const char* kEnd = "end_sec";

}  // namespace

EntryBounds entry_bounds(const Json& entry) { return {number_field(entry, kStart), number_field(entry, kEnd)}; }

const json::RecordSpec& record_spec(std::type_identity<HighlightBeat>) {
  using B = HighlightBeat;
  static constexpr json::FieldSpec fields[] = {
      json::field<&B::start_sec>(kStart, Presence::defaulted, json::Time::sec),
      json::field<&B::end_sec>(kEnd, Presence::defaulted, json::Time::sec),
      json::field<&B::event>("event", Presence::defaulted),
      json::field<&B::time_range>("time_range", Presence::optional_may_be_left_out)};
  // Static, as the caller receives a reference to it.
  static constexpr json::RecordSpec spec{"HighlightBeat", fields};
  return spec;
}

Json highlight_beat_json(const HighlightBeat& beat) {
  Json value = record_value_over(beat.carried, beat);
  // Drops the key altogether when the beat has none, including one the carried entry brought
  // along.
  if (!beat.time_range) value.erase("time_range");
  return value;
}

const json::RecordSpec& record_spec(std::type_identity<HighlightSourceEvent>) {
  using E = HighlightSourceEvent;
  static constexpr json::FieldSpec fields[] = {
      json::field<&E::start_sec>(kStart, Presence::defaulted, json::Time::sec),
      json::field<&E::end_sec>(kEnd, Presence::defaulted, json::Time::sec),
      json::field<&E::event_type>("event_type", Presence::defaulted),
      json::field<&E::time_range>("time_range", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"HighlightSourceEvent", fields};
  return spec;
}

std::string clock_label(double seconds) {
  const double rounded = std::round(seconds);
  // Negative values and NaN become 0 before the cast, since converting them to an unsigned type
  // can be undefined. The hour check below uses the rounded value: 3599.5 gives "1:00:00", and
  // 3725 gives "1:02:05".
  const auto s = rounded > 0.0 ? static_cast<unsigned long long>(rounded) : 0ULL;
  char buffer[48];
  if (s < 3600)
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", s / 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

std::optional<Json> normalize_window_entry(const Json& entry, double lo, double hi, std::string_view list_name) {
  const EntryBounds bounds = entry_bounds(entry);
  if (!bounds.start_sec || !bounds.end_sec) return std::nullopt;
  // An entry wholly outside collapses onto one bound and fails the check below: with bounds 10 to
  // 20, 5-12 becomes 10-12, while 22-25 becomes 20-20 and is dropped. A reversed entry is dropped
  // too.
  const double s = std::clamp(*bounds.start_sec, lo, hi);
  const double e = std::clamp(*bounds.end_sec, lo, hi);
  if (!(s < e)) return std::nullopt;
  const bool timeline = list_name == "timeline";
  static constexpr std::string_view kTimelineKeys[] = {"event", "description", "text", "reason"};
  static constexpr std::string_view kEventKeys[] = {"event_type"};
  // Both arrays become spans because their sizes, and so their types, differ.
  const auto keys = timeline ? std::span<const std::string_view>(kTimelineKeys) : std::span<const std::string_view>(kEventKeys);
  const Json* text = nullptr;
  for (std::string_view key : keys)
    if (const auto it = entry.find(key); it != entry.end()) {
      // The first key present decides, even if its value is unusable: an entry with a null event
      // and a good description is dropped.
      text = &*it;
      break;
    }
  if (text == nullptr || !text->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(text->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  const double start = round_decimals(s, 3);
  const double end = round_decimals(e, 3);
  std::string time_range = clock_label(s) + "-" + clock_label(e);
  if (timeline) return highlight_beat_json({start, end, std::string(trimmed), std::move(time_range), entry});
  const HighlightSourceEvent event{start, end, std::string(trimmed), std::move(time_range), entry};
  return record_value_over(event.carried, event);
}

// A missing or non-array list gives the same empty result as one whose entries are all unusable.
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
