/*
 * Gathers the evidence a highlight is checked against and brings quoted phrases and transcript
 * text into one comparable form. Candidate timelines are first narrowed to those overlapping the
 * given windows, then flattened into one event list. A list that is missing or no array gives an
 * empty result rather than an error.
 */
#include "local_smart_clip/validation/highlight_evidence.h"

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/time_range.h"
#include "quorvane/text.h"

namespace qv::smart_clip {

std::vector<std::string> collect_text_fields(const Json& record, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> out;
  for (std::string_view key : keys)
    if (auto text = text_of(record, key)) out.push_back(std::move(*text));
  return out;
}

std::vector<std::string> first_event_texts(const Json* timeline, std::size_t limit) {
  std::vector<std::string> out;
  if (timeline == nullptr || !timeline->is_array()) return out;
  for (const Json& entry : *timeline) {
    if (out.size() >= limit) break;
    auto text = text_of(entry, "event");
    if (text && !trim_unicode_white_space(*text).empty()) out.push_back(std::move(*text));
  }
  return out;
}

bool overlaps_any_window(const Json& entry, const std::vector<Json>& windows) {
  const Json* window = &entry;
  if (entry.is_object())
    if (const auto it = entry.find("candidate"); it != entry.end()) window = &*it;
  const auto [s, t] = time_range_of(*window);
  for (const Json& w : windows) {
    const TimeRange other = time_range_or(w, {});
    // Strict on both sides, so spans that only touch do not overlap: 10-20 against 20-30 fails on
    // 20 < 20.
    if (s < other.end_sec && other.start_sec < t) return true;
  }
  return false;
}

std::vector<Json> overlapping_candidate_timelines(const Json* candidates, const std::vector<Json>& windows) {
  std::vector<Json> out;
  if (candidates == nullptr || !candidates->is_array()) return out;
  for (const Json& entry : *candidates)
    if (overlaps_any_window(entry, windows)) out.push_back(entry);
  return out;
}

std::vector<Json> collect_candidate_events(const Json& candidates) {
  std::vector<Json> out;
  if (!candidates.is_array()) return out;
  for (const Json& entry : candidates) {
    if (!entry.is_object()) continue;
    const auto events = entry.find("events");
    if (events == entry.end() || !events->is_array()) continue;
    for (const Json& event : *events) out.push_back(event);
  }
  return out;
}

std::string normalize_match_text(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      // The space is only noted here and written before the next kept byte, so the result has none
      // at either end: "It's  OK!" becomes "it s ok". Bytes outside ASCII land here too and act as
      // separators.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : raw);
  }
  return out;
}

std::vector<std::string> normalize_quotes(const std::vector<std::string>& quotes) {
  std::vector<std::string> out;
  // A quote without ASCII letters or digits becomes empty and is left out, because an empty string
  // would be found in every text.
  for (const std::string& quote : quotes)
    if (std::string match = normalize_match_text(quote); !match.empty()) out.push_back(std::move(match));
  return out;
}

}  // namespace qv::smart_clip
