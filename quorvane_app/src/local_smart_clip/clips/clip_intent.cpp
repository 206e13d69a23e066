/*
 * Classifies highlights and ranks events by words found in their text, and fits timed items to a
 * clip. Intent and intensity use separate word tables: in the first the order of rows decides, in
 * the second the largest weight. The ranking of key moments builds on the intensity weight and
 * breaks ties by confidence and then time. The remaining functions find the item that best
 * overlaps a range, cut an editing action to the clip, and name evidence that is absent.
 */
#include "local_smart_clip/clips/clip_intent.h"

#include <algorithm>
#include <array>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/time_range.h"

namespace qv::smart_clip {
namespace {

// Row order is precedence: "final kill" is a clutch_moment, although "kill" also appears in the
// last row.
constexpr std::array<WordRow, 5> kIntents{{
    {"clutch_moment", {"clutch", "final"}},
    {"reaction_quote", {"reaction", "quote"}},
    {"item_discovery", {"loot", "item", "discover"}},
    {"funny_moment", {"funny", "fail"}},
    {"combat_payoff", {"kill", "elimination", "payoff"}},
}};

// The order has no effect here, since event_intensity_weight takes the maximum over all matches.
constexpr std::pair<std::string_view, int> kWeights[] = {{"final", 100}, {"clutch", 95},   {"kill", 90},
                                                         {"elimination", 90}, {"payoff", 85}, {"reaction", 75},
                                                         {"quote", 70}, {"explosion", 65}, {"loot", 55}};

std::optional<std::string_view> intent_of(std::string_view lower) { return first_row_containing(kIntents, lower); }

// The value of the first key that is present, as text (empty when not a string).
std::string present_text(const Json& value, std::string_view first, std::string_view second) {
  if (!value.is_object()) return {};
  // The second key is tried only when the first is absent; a first key holding a non-string gives
  // empty text.
  auto it = value.find(first);
  if (it == value.end()) it = value.find(second);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}


}  // namespace

std::string classify_highlight_intent(const Json& highlight, const std::vector<Json>& events) {
  std::string text = ascii_lower(present_text(highlight, "highlight_type", "type"));
  // The type alone decides if it matches. A type of "kill" stays combat_payoff even when the
  // reason mentions "clutch", which would win in the combined text below.
  if (auto intent = intent_of(text)) return std::string(*intent);
  // The space keeps a word from forming across the joint between two parts.
  text += " " + text_of(highlight, "reason").value_or("");
  for (const Json& event : events) text += " " + text_of(event, "type").value_or("");
  return std::string(intent_of(ascii_lower(text)).value_or("generic_highlight"));
}

int event_intensity_weight(std::string_view text) {
  const std::string lower = ascii_lower(text);
  int weight = 0;
  for (const auto& [word, value] : kWeights)
    if (lower.find(word) != std::string::npos) weight = std::max(weight, value);
  // "Final kill" gives max(100, 90) = 100; text without a listed word gives 0.
  return weight;
}

std::weak_ordering compare_key_moment_events(const Json& a, const Json& b) {
  const int wa = event_intensity_weight(present_text(a, "key_moment_type", "type"));
  const int wb = event_intensity_weight(present_text(b, "key_moment_type", "type"));
  if (wa != wb) return wa <=> wb;
  const double ca = number_or(a, "confidence", 0.0), cb = number_or(b, "confidence", 0.0);
  // Confidence matters only between equal weights: 90 with 0.2 still ranks above 75 with 0.9. If
  // confidence is equal too, the later source time ranks higher.
  if (ca != cb) return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
  return json_unsigned(a, "source_time_ms").value_or(0) <=> json_unsigned(b, "source_time_ms").value_or(0);
}

const Json* best_overlapping_item(const std::vector<Json>& items, double start_sec, double end_sec) {
  // The result points into `items`, so it must not outlive them.
  return best_overlapping(items, start_sec, end_sec, [](const Json& item) { return time_range_of(item); });
}

const Json* best_overlapping_item(const Json& items, double start_sec, double end_sec) {
  // get_ref throws when the value is not a list, so that case returns early. The reference avoids
  // copying the list.
  if (!items.is_array()) return nullptr;
  return best_overlapping_item(items.get_ref<const Json::array_t&>(), start_sec, end_sec);
}

std::optional<Json> editing_action_item(const Json& action, std::size_t position, double clip_start_sec,
                                        double clip_end_sec) {
  if (!action.is_object()) return std::nullopt;
  const auto start = action.find("start_sec");
  const auto end = action.find("end_sec");
  // Both bounds are required here, whereas a timeline beat can do without its end.
  if (start == action.end() || !start->is_number() || end == action.end() || !end->is_number()) return std::nullopt;
  const double s = std::max(start->get<double>(), clip_start_sec);
  // An end before the start is raised to the start before the cut. In a clip of 10 to 20 s, an
  // action of 18 to 25 s becomes 18 to 20 s, local 8000 to 10000 ms.
  const double e = std::min(std::max(end->get<double>(), start->get<double>()), clip_end_sec);
  if (s > e) return std::nullopt;
  Json item = {{"action_id", numbered_id("action-", position + 1)},
               {"source_start_ms", app::seconds_to_ms(s)},
               {"source_end_ms", app::seconds_to_ms(e)},
               {"local_start_ms", app::seconds_to_ms(s - clip_start_sec)},
               {"local_end_ms", app::seconds_to_ms(e - clip_start_sec)}};
  // The keys are always set, with null for those the action lacks, so every item has the same
  // shape.
  for (const char* key : {"action_type", "text", "target", "intensity", "material", "notes"})
    item[key] = action.contains(key) ? action[key] : Json(nullptr);
  return item;
}

std::optional<std::string> unavailable_evidence_note(std::string_view name, const Json& value) {
  // Only the boolean true counts as available; false, null or any other type gives a note, as in
  // "map_region_unavailable".
  if ((value.is_boolean() && value.get<bool>()) || name == "facecam") return std::nullopt;
  return std::string(name) + "_unavailable";
}

}  // namespace qv::smart_clip
