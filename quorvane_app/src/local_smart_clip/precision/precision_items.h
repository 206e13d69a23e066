// The beats, motion segments and reaction windows of a precision answer read
// into the item records of the clip record, each interval placed inside the
// clip; kept beats never overlap and follow the answer's order. The model's
// other members of an item are carried over as they came.
//
//   PrecisionBeat: {beat_id, role, label, confidence (4 decimals), times}
//   MotionSegment: {confidence, intensity (4 decimals), direction, times}
//   ReactionWindow: {confidence, kind, times}
//   times: source_start_ms / source_end_ms on the recording's timeline,
//     local_start_ms / local_end_ms from the clip's start.
//
// Thread rules: pure; one beat context serves one list reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

struct PrecisionBeat {
  std::string beat_id;
  std::string role;
  std::string label;
  double confidence = 0.0;
  std::uint64_t source_start_ms = 0;
  std::uint64_t source_end_ms = 0;
  std::uint64_t local_start_ms = 0;
  std::uint64_t local_end_ms = 0;
  Json carried = Json::object();  // the answer's other members
};
const json::RecordSpec& record_spec(std::type_identity<PrecisionBeat>);

struct MotionSegment {
  double confidence = 0.0;
  double intensity = 0.0;
  std::string direction;
  std::uint64_t source_start_ms = 0;
  std::uint64_t source_end_ms = 0;
  std::uint64_t local_start_ms = 0;
  std::uint64_t local_end_ms = 0;
  Json carried = Json::object();
};
const json::RecordSpec& record_spec(std::type_identity<MotionSegment>);

struct ReactionWindow {
  double confidence = 0.0;
  std::string kind;
  std::uint64_t source_start_ms = 0;
  std::uint64_t source_end_ms = 0;
  std::uint64_t local_start_ms = 0;
  std::uint64_t local_end_ms = 0;
  Json carried = Json::object();
};
const json::RecordSpec& record_spec(std::type_identity<ReactionWindow>);

// The members of `item` that are no field of `spec`, as they came.
[[nodiscard]] Json members_outside(const Json& item, const json::RecordSpec& spec);
// Writes the members of a record over `value` (an object; other members stay).
template <typename T>
void set_record_members(Json& value, const T& record) {
  value = record_value_over(std::move(value), record);
}
// The item as the clip record holds it: its fields over its carried members.
template <typename T>
[[nodiscard]] Json precision_item_json(const T& item) {
  return record_value_over(item.carried, item);
}

// The number under `key` held to 0..1, four decimals; 0 when it is no number.
[[nodiscard]] double unit_value(const Json& item, const char* key);
// A JSON number as whole milliseconds: integers as they are, reals rounded
// halves away from zero; negative as 0, saturated. Nothing for other values.
[[nodiscard]] std::optional<std::uint64_t> answered_ms(const Json& value);
// (start, end) in source ms with start < end, held to [clip start, clip end].
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> clamp_item_to_clip(std::uint64_t clip_start_ms,
                                                                                       std::uint64_t clip_end_ms,
                                                                                       const Json& item);

struct PrecisionBeatContext {
  std::uint64_t clip_start_ms = 0;
  std::uint64_t clip_end_ms = 0;
  std::uint64_t cursor_ms = 0;  // end of the last kept beat; starts at the clip start
};
// The answered beat at `position` (0-based), or nothing.
[[nodiscard]] std::optional<PrecisionBeat> read_precision_beat(PrecisionBeatContext& context, std::size_t position,
                                                               const Json& item);

struct PrecisionSegmentContext {
  std::uint64_t clip_start_ms = 0;
  std::uint64_t clip_end_ms = 0;
};
[[nodiscard]] std::optional<MotionSegment> read_motion_segment(const PrecisionSegmentContext& context,
                                                               const Json& item);
[[nodiscard]] std::optional<ReactionWindow> read_reaction_window(const PrecisionSegmentContext& context,
                                                                 const Json& item);

}  // namespace qv::smart_clip
