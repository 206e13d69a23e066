/*
 * Reads single beats, motion segments and reaction windows from a model's answer and holds them to
 * the clip. Every reader starts with read_item, which clamps the interval, sets the shared fields
 * and keeps unknown members aside, and then adds the fields of its own type. The field tables
 * serve both as the record description and as the list of known keys for that split. Only beats
 * depend on each other, through a cursor in the context the caller passes along.
 */
#include "local_smart_clip/precision/precision_items.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "local_smart_clip/base/clip_values.h"

namespace qv::smart_clip {
namespace {

using json::Presence;

// The four time fields are the same for each item type; the template binds them to the members of
// T.
template <typename T>
constexpr std::array<json::FieldSpec, 4> time_fields() {
  return {json::field<&T::source_start_ms>("source_start_ms", Presence::defaulted, json::Time::ms),
          json::field<&T::source_end_ms>("source_end_ms", Presence::defaulted, json::Time::ms),
          json::field<&T::local_start_ms>("local_start_ms", Presence::defaulted, json::Time::ms),
          json::field<&T::local_end_ms>("local_end_ms", Presence::defaulted, json::Time::ms)};
}

template <std::size_t N, std::size_t M>
constexpr std::array<json::FieldSpec, N + M> joined(const std::array<json::FieldSpec, N>& a,
                                                     const std::array<json::FieldSpec, M>& b) {
  std::array<json::FieldSpec, N + M> out{};
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + N);
  return out;
}

// A key listed in these tables is not carried over from the answer. An answered "local_start_ms"
// is therefore dropped and computed anew, and adding a field here also stops its raw value from
// being carried.
constexpr auto kBeatFields = joined(
    std::array{json::field<&PrecisionBeat::beat_id>("beat_id", Presence::defaulted),
               json::field<&PrecisionBeat::role>("role", Presence::defaulted),
               json::field<&PrecisionBeat::label>("label", Presence::defaulted),
               json::field<&PrecisionBeat::confidence>("confidence", Presence::defaulted)},
    time_fields<PrecisionBeat>());
constexpr auto kMotionFields = joined(
    std::array{json::field<&MotionSegment::confidence>("confidence", Presence::defaulted),
               json::field<&MotionSegment::intensity>("intensity", Presence::defaulted),
               json::field<&MotionSegment::direction>("direction", Presence::defaulted)},
    time_fields<MotionSegment>());
constexpr auto kReactionFields = joined(
    std::array{json::field<&ReactionWindow::confidence>("confidence", Presence::defaulted),
               json::field<&ReactionWindow::kind>("kind", Presence::defaulted)},
    time_fields<ReactionWindow>());

// The item's interval held to the clip, its confidence and carried members:
// what every item record shares.
template <typename T>
std::optional<T> read_item(std::uint64_t clip_start, std::uint64_t clip_end, const Json& item) {
  // The clamped start is never below clip_start, so the local-time subtractions below cannot wrap.
  const auto interval = clamp_item_to_clip(clip_start, clip_end, item);
  if (!interval) return std::nullopt;
  T out;
  out.confidence = unit_value(item, "confidence");
  out.source_start_ms = interval->first;
  out.source_end_ms = interval->second;
  out.local_start_ms = interval->first - clip_start;
  out.local_end_ms = interval->second - clip_start;
  out.carried = members_outside(item, record_spec(std::type_identity<T>{}));
  return out;
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<PrecisionBeat>) {
  static constexpr json::RecordSpec spec{"PrecisionBeat", kBeatFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<MotionSegment>) {
  static constexpr json::RecordSpec spec{"MotionSegment", kMotionFields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ReactionWindow>) {
  static constexpr json::RecordSpec spec{"ReactionWindow", kReactionFields};
  return spec;
}

// A missing value counts as 0, and values outside the range are cut before rounding: 1.4 becomes 1
// and 0.87654 becomes 0.8765.
double unit_value(const Json& item, const char* key) {
  return round_decimals(std::clamp(number_or(item, key, 0.0), 0.0, 1.0), 4);
}

// Collects the members whose keys the record does not know, so that extra details from the model
// are kept. An item that is no object gives an empty object.
Json members_outside(const Json& item, const json::RecordSpec& spec) {
  Json out = Json::object();
  if (!item.is_object()) return out;
  for (const auto& [key, member] : item.items())
    if (std::none_of(spec.fields.begin(), spec.fields.end(), [&](const json::FieldSpec& f) { return f.key == key; }))
      out[key] = member;
  return out;
}

// Accepts any JSON number and gives nothing for other kinds, numeric text included. Negative
// values become 0 and fractions are rounded, so 1499.5 gives 1500.
std::optional<std::uint64_t> answered_ms(const Json& value) {
  // Tested before the signed case, which also matches unsigned numbers and would misread those
  // above the signed range.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(value.get<std::int64_t>(), 0));
  if (!value.is_number()) return std::nullopt;
  const double rounded = std::round(value.get<double>());
  if (!(rounded > 0.0)) return 0;
  // The limit is 2 to the power of 64; converting a double that large to a 64-bit integer is
  // undefined, so it is capped first.
  if (rounded >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(rounded);
}

// Needs clip_start_ms not above clip_end_ms, as std::clamp requires. In a clip from 10000 to
// 20000, an item 8000-12000 becomes 10000-12000, while 21000-25000 collapses to 20000-20000 and is
// dropped.
std::optional<std::pair<std::uint64_t, std::uint64_t>> clamp_item_to_clip(std::uint64_t clip_start_ms,
                                                                         std::uint64_t clip_end_ms, const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto raw_start = item.contains("source_start_ms") ? answered_ms(item["source_start_ms"]) : std::nullopt;
  if (!raw_start) return std::nullopt;
  const std::uint64_t start = std::clamp(*raw_start, clip_start_ms, clip_end_ms);
  const auto raw_end = item.contains("source_end_ms") ? answered_ms(item["source_end_ms"]) : std::nullopt;
  if (!raw_end) return std::nullopt;
  // Using start as the lower bound makes a reversed item such as 15000-12000 empty, so the next
  // check drops it.
  const std::uint64_t end = std::clamp(*raw_end, start, clip_end_ms);
  if (!(start < end)) return std::nullopt;
  return std::pair{start, end};
}

// Call it in answer order with one shared context. The cursor moves only when a beat is kept, so a
// dropped beat does not affect the next one.
std::optional<PrecisionBeat> read_precision_beat(PrecisionBeatContext& context, std::size_t position,
                                                 const Json& item) {
  auto beat = read_item<PrecisionBeat>(context.clip_start_ms, context.clip_end_ms, item);
  // A beat may not start before the end of the one kept before it.
  if (!beat || !(std::max(beat->source_start_ms, context.cursor_ms) < beat->source_end_ms)) return std::nullopt;
  beat->source_start_ms = std::max(beat->source_start_ms, context.cursor_ms);
  // The start may have moved to the cursor, so the local start from read_item has to be computed
  // again; the end is unchanged.
  beat->local_start_ms = beat->source_start_ms - context.clip_start_ms;
  context.cursor_ms = beat->source_end_ms;
  // The original spelling is kept for the label. A role "Clutch" without a label gives role
  // "context" and label "Clutch".
  const std::string raw_role = text_of(item, "role").value_or("context");
  beat->role = ascii_lower(raw_role);
  if (beat->role != "setup" && beat->role != "action" && beat->role != "payoff" && beat->role != "reaction")
    beat->role = "context";
  beat->label = text_of(item, "label").value_or(raw_role);
  // Reached with an empty answered label, or with no label and an empty role.
  if (beat->label.empty()) beat->label = "beat";
  beat->beat_id = numbered_id("beat-", position + 1);
  return beat;
}

// Direction is free text, taken as answered, with "mixed" when it is absent; intensity follows the
// same 0 to 1 rule as confidence.
std::optional<MotionSegment> read_motion_segment(const PrecisionSegmentContext& context, const Json& item) {
  auto segment = read_item<MotionSegment>(context.clip_start_ms, context.clip_end_ms, item);
  if (!segment) return std::nullopt;
  segment->intensity = unit_value(item, "intensity");
  segment->direction = text_of(item, "direction").value_or("mixed");
  return segment;
}

// The kind is not checked against a list of known values.
std::optional<ReactionWindow> read_reaction_window(const PrecisionSegmentContext& context, const Json& item) {
  auto window = read_item<ReactionWindow>(context.clip_start_ms, context.clip_end_ms, item);
  if (!window) return std::nullopt;
  window->kind = text_of(item, "kind").value_or("gameplay");
  return window;
}

}  // namespace qv::smart_clip
