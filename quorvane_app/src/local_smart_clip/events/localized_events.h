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
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// The event inside [window_start, window_end], or nothing when it has no
// numeric start or end or nothing of it is left inside the window.
[[nodiscard]] std::optional<Json> normalize_localized_event(const Json& raw, double window_start,
                                                            double window_end);

// The event's key moment between start and end: the model's own type or one
// inferred from `event_type`; nothing when there is neither, or when a
// verified-flagged event has no key-moment time.
[[nodiscard]] std::optional<Json> derive_key_moment(const Json& event, double start, double end,
                                                    std::string_view event_type, double default_confidence);

}  // namespace qv::smart_clip
