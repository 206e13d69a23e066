// What highlight validation checks a scored highlight against: the event
// timelines of the candidates that overlap its window and their events, the
// texts of a fixed list of keys, the first beat texts, and the quoted phrases
// of the highlight turned into match texts.
//
// Thread rules: pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// The string values of `keys` in key order, untrimmed; others skipped.
[[nodiscard]] std::vector<std::string> collect_text_fields(const Json& record,
                                                           std::initializer_list<std::string_view> keys);
// At most `limit` "event" texts (non-blank strings, returned untrimmed).
[[nodiscard]] std::vector<std::string> first_event_texts(const Json* timeline, std::size_t limit);
// The entry's window ("candidate" when present, whatever it holds, else the
// entry) strictly overlaps one of the windows.
[[nodiscard]] bool overlaps_any_window(const Json& entry, const std::vector<Json>& windows);
[[nodiscard]] std::vector<Json> overlapping_candidate_timelines(const Json* candidates, const std::vector<Json>& windows);
// Every element of every entry's "events" list, in order.
[[nodiscard]] std::vector<Json> collect_candidate_events(const Json& candidates);
// ASCII letters lower-cased, letters and digits kept, every other run one space.
[[nodiscard]] std::string normalize_match_text(std::string_view text);
[[nodiscard]] std::vector<std::string> normalize_quotes(const std::vector<std::string>& quotes);

}  // namespace qv::smart_clip
