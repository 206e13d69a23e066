/*
 * Builds the list of beats for a clip, each with its times in the source and relative to the clip
 * start. A highlight's timeline entries are cut to the clip in seconds and then converted to
 * milliseconds, while source events already carry milliseconds and are only shifted. Both paths
 * end in the same record builder, so their beats have the same keys. The role is derived from
 * words in the text.
 */
#include "local_smart_clip/clips/clip_beats.h"

#include <algorithm>
#include <array>

#include "local_smart_clip/base/clip_values.h"

namespace qv::smart_clip {
namespace {

// Row order is precedence: "final reaction" is a payoff, not a reaction. Words match inside longer
// ones, so "aiming" counts as setup.
constexpr std::array<WordRow, 5> kRoleRows{{
    {"payoff", {"kill", "elimination", "payoff", "final", "win"}},
    {"reaction", {"reaction", "react"}},
    {"quote", {"quote", "dialog", "speech"}},
    {"discovery", {"loot", "item", "discover"}},
    {"setup", {"setup", "engage", "approach", "aim"}},
}};

// The values are unsigned, so a time before the clip start would otherwise wrap to a huge number.
std::uint64_t minus_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

Json make_beat(std::size_t number, std::string label, std::string role, std::uint64_t start_ms, std::uint64_t end_ms,
               std::uint64_t local_start_ms, std::uint64_t local_end_ms) {
  return Json{{"beat_id", numbered_id("beat-", number)}, {"role", std::move(role)}, {"label", std::move(label)},
              {"source_start_ms", start_ms},             {"source_end_ms", end_ms},  {"local_start_ms", local_start_ms},
              {"local_end_ms", local_end_ms}};
}

}  // namespace

std::string beat_role(std::string_view text) {
  return std::string(first_row_containing(kRoleRows, ascii_lower(text)).value_or("context"));
}

std::optional<Json> timeline_entry_beat(const Json& entry, std::size_t position, double clip_start_sec,
                                        double clip_end_sec, std::uint64_t clip_start_ms) {
  if (!entry.is_object()) return std::nullopt;
  const auto start_it = entry.find("start_sec");
  if (start_it == entry.end() || !start_it->is_number()) return std::nullopt;
  const double start = start_it->get<double>();
  // A missing end gives a beat of zero length, and an end before the start is raised to the start.
  const double end = std::max(number_or(entry, "end_sec", start), start);
  const double s = std::max(start, clip_start_sec);
  const double e = std::min(end, clip_end_sec);
  // Equality passes, so an entry that only touches the clip's edge stays as a beat of zero length.
  // For a clip of 10 to 20 s, an entry of 8 to 12 s becomes 10 to 12 s, local 0 to 2000 ms.
  if (s > e) return std::nullopt;
  std::string label = "beat";
  for (std::string_view key : {"event", "event_type", "label"}) {
    const auto it = entry.find(key);
    if (it == entry.end()) continue;
    if (it->is_string()) label = it->get<std::string>();
    // The first key present ends the search even if its value is not a string; the label then
    // stays "beat" and the later keys are not tried.
    break;
  }
  const std::uint64_t s_ms = app::seconds_to_ms(s);
  const std::uint64_t e_ms = app::seconds_to_ms(e);
  // Computed in its own statement because the next call moves the label away, and the order in
  // which arguments are evaluated is not fixed.
  std::string role = beat_role(label);
  return make_beat(position + 1, std::move(label), std::move(role), s_ms, e_ms, minus_floor0(s_ms, clip_start_ms),
                   minus_floor0(e_ms, clip_start_ms));
}

std::vector<Json> beats_from_timeline(const Json& timeline, double clip_start_sec, double clip_end_sec,
                                      std::uint64_t clip_start_ms) {
  std::vector<Json> beats;
  if (!timeline.is_array()) return beats;
  // The number follows the position in the timeline, so dropped entries leave gaps: if the second
  // of three lies outside the clip, the beats are numbered 1 and 3.
  for (std::size_t i = 0; i < timeline.size(); ++i)
    if (auto beat = timeline_entry_beat(timeline[i], i, clip_start_sec, clip_end_sec, clip_start_ms))
      beats.push_back(std::move(*beat));
  return beats;
}

std::vector<Json> beats_from_source_events(const std::vector<Json>& events, std::uint64_t clip_start_ms,
                                           std::uint64_t clip_length_ms) {
  std::vector<Json> beats;
  beats.reserve(events.size());
  for (std::size_t k = 0; k < events.size(); ++k) {
    const Json& event = events[k];
    const std::uint64_t start_ms = json_unsigned(event, "source_start_ms").value_or(0);
    // An event without an end is treated as a moment at its start.
    const std::uint64_t end_ms = json_unsigned(event, "source_end_ms").value_or(start_ms);
    const std::string type = text_of(event, "type").value_or("event");
    std::string label = text_of(event, "label").value_or(type);
    // The role comes from the type, even when a separate label is shown. Only the local end is
    // capped: in a clip starting at 10000 with length 5000, an event of 12000 to 17000 gets local
    // 2000 to 5000 and keeps its source end.
    beats.push_back(make_beat(k + 1, std::move(label), beat_role(type), start_ms, end_ms,
                              minus_floor0(start_ms, clip_start_ms),
                              std::min(clip_length_ms, minus_floor0(end_ms, clip_start_ms))));
  }
  return beats;
}

Json build_clip_beats(const Json& highlight, const std::vector<Json>& events, double start_sec, double end_sec) {
  const std::uint64_t clip_start_ms = app::seconds_to_ms(start_sec);
  const std::uint64_t clip_length_ms = app::seconds_to_ms(end_sec - start_sec);
  if (highlight.is_object()) {
    const auto timeline = highlight.find("timeline");
    // A missing, empty or non-list timeline falls through to the source events.
    if (timeline != highlight.end() && timeline->is_array() && !timeline->empty())
      return beats_from_timeline(*timeline, start_sec, end_sec, clip_start_ms);
  }
  return beats_from_source_events(events, clip_start_ms, clip_length_ms);
}

}  // namespace qv::smart_clip
