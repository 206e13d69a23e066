/*
 * Collects the events that a highlight record lists under several keys and reshapes those touching
 * a clip window into one common form. collect_source_events gathers the raw objects with
 * append_event_arrays, converts each through source_event, drops repeats and sorts the rest by key
 * instant. Conversion comes before the repeat check because events are compared by their clipped
 * times. The input record is only read; the results are separate JSON values.
 */
#include "local_smart_clip/events/source_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {
namespace {

// The value of the first of `keys` the object has (not falling through a
// present key), or null.
const Json* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = object.find(key);
    // The pointer refers into `object` and is valid only while that stays unchanged. A member
    // holding JSON null gives a non-null pointer.
    if (it != object.end()) return &*it;
  }
  return nullptr;
}

// Matches anywhere in the lowered name, so "Double_Kill" counts. The answer decides which end of
// an event serves as its key instant when none is given.
bool names_a_payoff(std::string_view type) {
  const std::string lowered = ascii_lower(type);
  for (std::string_view word : {"kill", "elimination", "payoff", "final", "win"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Sort key in milliseconds; a missing, signed or non-integer value counts as 0 and sorts first.
std::uint64_t ms_key(const Json& event) {
  const auto it = event.find("source_time_ms");
  return it != event.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string type_key(const Json& event) {
  const auto it = event.find("type");
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Converts one raw event, or gives nothing when it has no numeric start or lies wholly outside the
// window. `number` only goes into the event id.
std::optional<Json> source_event(const Json& object, double window_start, double window_end, std::size_t number) {
  std::optional<double> start = number_field(object, "start_sec");
  if (!start) start = number_field(object, "time_sec");
  if (!start) return std::nullopt;
  // A missing end, or one before the start, makes the event a single instant at its start.
  const double end = std::max(number_field(object, "end_sec").value_or(*start), *start);
  // Both comparisons are strict, so an event that merely touches a window edge is kept, with a
  // clipped length of zero.
  if (*start > window_end || end < window_start) return std::nullopt;
  // The first key present wins even if its value is not a string; the type is then "event", and
  // the later keys are not tried.
  const Json* type_value = first_present(object, {"event_type", "type", "event"});
  const std::string type = type_value != nullptr && type_value->is_string() ? type_value->get<std::string>() : "event";
  const auto km_it = object.find("key_moment");
  const Json* km = km_it != object.end() && km_it->is_object() ? &*km_it : nullptr;
  const double clipped_start = std::max(*start, window_start);
  const double clipped_end = std::min(end, window_end);
  std::optional<double> key = km != nullptr ? number_field(*km, "time_sec") : std::nullopt;
  // Without a stated time, a payoff is placed at its clipped end and anything else at its clipped
  // start. With a window of 100 to 130, a "kill" from 95 to 110 gets the instant 110, which is
  // 10000 ms in the clip.
  if (!key) key = names_a_payoff(type) ? clipped_end : clipped_start;
  // The limit is the window, not the event's span, so a stated key time may lie outside the event
  // but local_time_ms never becomes negative.
  const double instant = std::clamp(*key, window_start, window_end);
  std::optional<double> confidence = km != nullptr ? number_field(*km, "confidence") : std::nullopt;
  if (!confidence) confidence = number_field(object, "confidence");
  const auto text = [&](const char* key_name) {
    const auto it = object.find(key_name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json event{{"event_id", numbered_id("event-", number)},
             {"type", type},
             {"source_start_ms", app::seconds_to_ms(clipped_start)},
             {"source_end_ms", app::seconds_to_ms(clipped_end)},
             {"source_time_ms", app::seconds_to_ms(instant)},
             {"local_time_ms", app::seconds_to_ms(instant - window_start)},
             {"confidence", confidence ? Json(*confidence) : Json(nullptr)},
             {"label", type},
             {"visual_evidence", text("visual_evidence")},
             {"audio_evidence", text("asr_evidence")},
             {"is_explicit_key_moment", km != nullptr}};
  // A string label in the key moment replaces the type used as label above; key_moment_type and
  // evidence are added only when given. Evidence items that are not strings are kept as compact
  // JSON text.
  if (km != nullptr) {
    if (const auto it = km->find("label"); it != km->end() && it->is_string()) event["label"] = *it;
    if (const auto it = km->find("type"); it != km->end() && it->is_string()) event["key_moment_type"] = *it;
    if (const auto it = km->find("evidence"); it != km->end() && it->is_array()) {
      Json evidence = Json::array();
      for (const auto& item : *it) evidence.push_back(item.is_string() ? item.get<std::string>() : json::to_compact(item));
      event["evidence"] = std::move(evidence);
    }
  }
  const Json* region = first_present(object, {"bbox", "box", "region"});
  // The key moment's region is consulted only if the event has none of the three keys. A present
  // region that is not an object blocks this fallback and leaves bbox out.
  if (region == nullptr && km != nullptr) region = first_present(*km, {"bbox", "box", "region"});
  if (region != nullptr && region->is_object()) event["bbox"] = *region;
  return event;
}

}  // namespace

void append_event_arrays(std::vector<Json>& out, const Json& record, std::string_view key) {
  if (!record.is_object()) return;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return;
  for (const auto& element : *it) {
    if (element.is_object()) out.push_back(element);
  }
}

// The order of the three keys matters: of two equal events the one gathered first survives, with
// its confidence and key moment.
std::vector<Json> collect_source_events(const Json& record, double window_start, double window_end) {
  std::vector<Json> gathered;
  for (const char* key : {"source_events", "events", "timeline"}) append_event_arrays(gathered, record, key);
  std::vector<Json> kept;
  for (const auto& object : gathered) {
    // The number follows the events kept so far, so a dropped event leaves no gap. Ids are given
    // before sorting and therefore show gathering order, not time order.
    auto event = source_event(object, window_start, window_end, kept.size() + 1);
    if (!event) continue;
    // Two events are repeats when type and clipped span agree. In a window from 100 to 130, kills
    // from 90 to 110 and from 95 to 110 both become 100 to 110, and the second is dropped.
    const bool repeat = std::ranges::any_of(kept, [&](const Json& k) {
      return k["type"] == (*event)["type"] && k["source_start_ms"] == (*event)["source_start_ms"] &&
             k["source_end_ms"] == (*event)["source_end_ms"];
    });
    if (!repeat) kept.push_back(std::move(*event));
  }
  // Events equal in both instant and type keep their gathering order, which makes the result
  // repeatable.
  std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
    const auto ta = ms_key(a);
    const auto tb = ms_key(b);
    if (ta != tb) return ta < tb;
    return type_key(a) < type_key(b);
  });
  return kept;
}

}  // namespace qv::smart_clip
