// The word-table and overlap decisions of a clip record: the clip's intent,
// the intensity of an event type, the order by which the key-moment event is
// chosen, the item that overlaps a window most, editing actions clamped into
// the clip and the diagnostics note of a missing kind of evidence.
//
// Thread rules: pure.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/time_range.h"

namespace qv::smart_clip {

// "clutch_moment", "reaction_quote", "item_discovery", "funny_moment",
// "combat_payoff" or "generic_highlight": from the type text alone when it
// names a kind, else from the type, reason and source-event types.
[[nodiscard]] std::string classify_highlight_intent(const Json& highlight, const std::vector<Json>& events);
// Largest weight of the intensity words in the text (0..100).
[[nodiscard]] int event_intensity_weight(std::string_view text);
// Weight of key_moment_type (else type), then confidence, then source_time_ms.
[[nodiscard]] std::weak_ordering compare_key_moment_events(const Json& a, const Json& b);
// The item overlapping [start, end] most, the later one on a tie; nothing
// unless that overlap is positive. `window_of` gives an item's TimeRange.
template <typename Item, typename WindowOf>
[[nodiscard]] const Item* best_overlapping(const std::vector<Item>& items, double start_sec, double end_sec,
                                           WindowOf&& window_of) {
  const Item* best = nullptr;
  double best_overlap = 0.0;
  for (const Item& item : items) {
    const TimeRange window = window_of(item);
    const double overlap = std::max(0.0, std::min(end_sec, window.end_sec) - std::max(start_sec, window.start_sec));
    if (best == nullptr || overlap >= best_overlap) {
      best = &item;
      best_overlap = overlap;
    }
  }
  return best_overlap > 0.0 ? best : nullptr;
}
[[nodiscard]] const Json* best_overlapping_item(const std::vector<Json>& items, double start_sec, double end_sec);
[[nodiscard]] const Json* best_overlapping_item(const Json& items, double start_sec, double end_sec);
// EditingAction of one action (0-based position) clamped into the clip.
[[nodiscard]] std::optional<Json> editing_action_item(const Json& action, std::size_t position, double clip_start_sec,
                                                      double clip_end_sec);
// "<name>_unavailable" unless the value is true or the name is "facecam".
[[nodiscard]] std::optional<std::string> unavailable_evidence_note(std::string_view name, const Json& value);

}  // namespace qv::smart_clip
