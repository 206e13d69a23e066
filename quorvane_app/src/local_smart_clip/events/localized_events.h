// Localized events and key moments: a raw event of the model fitted into its
// candidate window, its type mapped onto the event vocabulary, its evidence
// and confidence cleaned, and its key moment (the decisive instant) derived.
//
//   LocalizedEvent: {start_sec, end_sec (3 decimals), event_type,
//     visual_evidence, asr_evidence, confidence (4 decimals),
//     key_moment_verified, key_moment?}
//   KeyMoment: {time_sec (3 decimals), type, label, confidence (4 decimals),
//     evidence: [text]}
//
// Thread rules: pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

struct KeyMoment {
  double time_sec = 0.0;  // on the recording's timeline
  std::string type;
  std::string label;
  double confidence = 0.0;
  std::vector<std::string> evidence;
};
const json::RecordSpec& record_spec(std::type_identity<KeyMoment>);

struct LocalizedEvent {
  double start_sec = 0.0;  // on the recording's timeline
  double end_sec = 0.0;
  std::string event_type;
  std::string visual_evidence;
  std::string asr_evidence;
  double confidence = 0.0;
  bool key_moment_verified = false;
  std::optional<KeyMoment> key_moment;
};
const json::RecordSpec& record_spec(std::type_identity<LocalizedEvent>);

// The values of the event timeline's files; an event without a key moment
// has no "key_moment" member.
[[nodiscard]] Json key_moment_json(const KeyMoment& moment);
[[nodiscard]] Json localized_event_json(const LocalizedEvent& event);

// The event inside [window_start, window_end], or nothing when it has no
// numeric start or end or nothing of it is left inside the window.
[[nodiscard]] std::optional<LocalizedEvent> normalize_localized_event(const Json& raw, double window_start,
                                                                      double window_end);

// The event's key moment between start and end: the model's own type or one
// inferred from `event_type`; nothing when there is neither, or when a
// verified-flagged event has no key-moment time.
[[nodiscard]] std::optional<KeyMoment> derive_key_moment(const Json& event, double start, double end,
                                                         std::string_view event_type, double default_confidence);

}  // namespace qv::smart_clip
