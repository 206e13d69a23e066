/*
 * Turns a model's raw event JSON into a LocalizedEvent and writes such records back as JSON.
 * normalize_localized_event clips the times to the window, settles type and confidence, then
 * passes the clipped bounds to derive_key_moment, which reads the raw key moment and fills its
 * gaps from the event. The two record_spec overloads describe the fields of both types for the
 * record JSON code. The functions share no mutable state, so calls do not depend on one another.
 */
#include "local_smart_clip/events/localized_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/events/event_vocabulary.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/game_verification.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// A missing member, a member of another type and a non-object all give the empty string, so
// callers cannot tell these apart from blank text.
std::string trimmed_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_unicode_white_space(it->get_ref<const std::string&>()));
}

// A string member whose trimmed text is not empty, unchanged.
std::optional<std::string> meaningful_string(const Json& object, std::string_view key) {
  // Nothing, rather than an empty string, marks a blank member here, which lets callers chain a
  // fallback with value_or or a second lookup.
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (trim_unicode_white_space(text).empty()) return std::nullopt;
  return text;
}

// Groups with fewer than four words leave the rest of the array as empty views; the lookup has to
// skip them, since an empty word is found in any text.
struct InferredType {
  std::array<std::string_view, 4> words;
  std::string_view type;
};
// Order decides the result, because the first group with a word found anywhere in the text wins.
// "player_down" must meet the death group before the bare "down", or it would come out as "knock".
constexpr InferredType kInferred[] = {
    {{"team_wipe", "squad_wipe", "enemy_team_wiped", "wipe"}, "squad_wipe"},
    {{"death", "dead", "player_down", "player_eliminated"}, "death"},
    {{"knock"}, "knock"},
    {{"down"}, "knock"},
    {{"kill", "elimination", "eliminate", "finish"}, "kill"},
};

// Lowers ASCII letters and turns hyphens into underscores before the substring search, so
// "Team-Wipe" becomes "team_wipe" and gives "squad_wipe". A text with no listed word gives
// nothing, and derive_key_moment then yields no key moment.
std::optional<std::string> inferred_key_moment_type(std::string_view event_type) {
  std::string text(trim_unicode_white_space(event_type));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '-') c = '_';
  }
  for (const auto& group : kInferred) {
    for (std::string_view word : group.words) {
      if (!word.empty() && text.find(word) != std::string::npos) return std::string(group.type);
    }
  }
  return std::nullopt;
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<KeyMoment>) {
  using json::Presence;
  // Static storage is needed here: the spec refers to this array and the function returns a
  // reference to the spec.
  static constexpr json::FieldSpec fields[] = {
      json::field<&KeyMoment::time_sec>("time_sec", Presence::defaulted, json::Time::sec),
      json::field<&KeyMoment::type>("type", Presence::defaulted),
      json::field<&KeyMoment::label>("label", Presence::defaulted),
      json::field<&KeyMoment::confidence>("confidence", Presence::defaulted),
      json::field<&KeyMoment::evidence>("evidence", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"KeyMoment", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<LocalizedEvent>) {
  using E = LocalizedEvent;
  using json::Presence;
  // key_moment is the one field here that may be absent from the JSON; localized_event_json relies
  // on this when it removes the member.
  static constexpr json::FieldSpec fields[] = {
      json::field<&E::start_sec>("start_sec", Presence::defaulted, json::Time::sec),
      json::field<&E::end_sec>("end_sec", Presence::defaulted, json::Time::sec),
      json::field<&E::event_type>("event_type", Presence::defaulted),
      json::field<&E::visual_evidence>("visual_evidence", Presence::defaulted),
      json::field<&E::asr_evidence>("asr_evidence", Presence::defaulted),
      json::field<&E::confidence>("confidence", Presence::defaulted),
      json::field<&E::key_moment_verified>("key_moment_verified", Presence::defaulted),
      json::field<&E::key_moment>("key_moment", Presence::optional_may_be_left_out)};
  static constexpr json::RecordSpec spec{"LocalizedEvent", fields};
  return spec;
}

Json key_moment_json(const KeyMoment& moment) { return record_value(moment); }

Json localized_event_json(const LocalizedEvent& event) {
  Json value = record_value(event);
  if (!event.key_moment) value.erase("key_moment");  // the writer would give null
  return value;
}

// Type and time decide whether there is a key moment at all; confidence, evidence and label have
// fallbacks. The caller must pass start <= end, as std::clamp requires; normalize_localized_event
// ensures it by rejecting empty spans first.
std::optional<KeyMoment> derive_key_moment(const Json& event, double start, double end, std::string_view event_type,
                                           double default_confidence) {
  static const Json kNone = Json::object();
  const auto km_it = event.is_object() ? event.find("key_moment") : event.end();
  // An absent or non-object key moment is replaced by a shared empty object, so the lookups below
  // need no separate branch and simply find nothing.
  const Json& km = event.is_object() && km_it != event.end() && km_it->is_object() ? *km_it : kNone;
  std::optional<std::string> type = meaningful_string(km, "type");
  if (!type) type = inferred_key_moment_type(event_type);
  if (!type) return std::nullopt;
  // The time is accepted under three names, tried in this order; a non-numeric time_sec does not
  // stop the search.
  std::optional<double> time = number_field(km, "time_sec");
  if (!time) time = number_field(km, "timestamp_sec");
  if (!time) time = number_field(km, "sec");
  if (!time) {
    // The presence of the flag counts, not its value: an event carrying key_moment_verified, even
    // as false, gets no made-up time. This keeps an already normalized event without a key moment
    // from gaining one at its end when it is read again.
    if (event.is_object() && event.contains("key_moment_verified")) return std::nullopt;
    time = end;
  }
  // A time outside the event is moved to its nearer edge, not rejected: 15.2 in an event from 10
  // to 12 becomes 12.
  const double at = std::clamp(*time, start, end);
  const double confidence = std::clamp(number_field(km, "confidence").value_or(default_confidence), 0.0, 1.0);
  std::vector<std::string> evidence;
  if (const auto it = km.find("evidence"); it != km.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) continue;
      const auto text = trim_unicode_white_space(item.get_ref<const std::string&>());
      if (!text.empty()) evidence.push_back(std::string(text));
    }
  }
  // The event's own texts stand in only when no usable item was left, visual before speech; the
  // list stays empty if both are blank.
  if (evidence.empty()) {
    for (const char* key : {"visual_evidence", "asr_evidence"}) {
      const std::string text = trimmed_string(event, key);
      if (!text.empty()) evidence.push_back(text);
    }
  }
  // A label from the model is kept with its surrounding spaces; only a blank or missing one is
  // replaced by the label for the type.
  const std::string label = meaningful_string(km, "label").value_or(std::string(key_moment_label(*type)));
  return KeyMoment{.time_sec = round_to_ms(at),
                   .type = *type,
                   .label = label,
                   .confidence = round_to_4_decimals(confidence),
                   .evidence = std::move(evidence)};
}

// Clips first and tests afterwards. With a window of 10 to 40, a raw event from 5 to 12 becomes 10
// to 12, while one from 50 to 60 collapses to 40 to 40 and is dropped.
std::optional<LocalizedEvent> normalize_localized_event(const Json& raw, double window_start, double window_end) {
  const auto raw_start = number_field(raw, "start_sec");
  if (!raw_start) return std::nullopt;
  const double start = std::clamp(*raw_start, window_start, window_end);
  const auto raw_end = number_field(raw, "end_sec");
  if (!raw_end) return std::nullopt;
  // Using the clipped start as the lower bound makes an end that lies before the start equal to
  // it, so the test below rejects reversed events too.
  const double end = std::clamp(*raw_end, start, window_end);
  if (!(start < end)) return std::nullopt;
  const auto type_it = raw.find("event_type");
  const std::string_view type =
      normalize_event_type(type_it != raw.end() && type_it->is_string() ? type_it->get_ref<const std::string&>()
                                                                        : std::string_view("other"));
  const double confidence = std::clamp(number_field(raw, "confidence").value_or(0.0), 0.0, 1.0);
  // The key moment is derived from the unrounded bounds and inherits the event's confidence if it
  // has none. key_moment_verified below records whether this call gave a result, whatever flag the
  // raw event carried.
  auto key_moment = derive_key_moment(raw, start, end, type, confidence);
  return LocalizedEvent{.start_sec = round_to_ms(start),
                        .end_sec = round_to_ms(end),
                        .event_type = std::string(type),
                        .visual_evidence = trimmed_string(raw, "visual_evidence"),
                        .asr_evidence = trimmed_string(raw, "asr_evidence"),
                        .confidence = round_to_4_decimals(confidence),
                        .key_moment_verified = key_moment.has_value(),
                        .key_moment = std::move(key_moment)};
}

}  // namespace qv::smart_clip
