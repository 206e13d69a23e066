/*
 * Assembles the JSON record of a clip from a highlight, its source events and data shared by all
 * clips. The highlight's time range comes first, since the events, candidate, beats, transcript
 * items and regions are all selected by it. The evidence flags are then read off the filled
 * record, and the diagnostics are derived from the flags, so these three steps must keep their
 * order. Optional input falls back to null, an empty list or a default.
 */
#include "local_smart_clip/clips/clip_highlight_record.h"

#include <algorithm>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/clips/clip_beats.h"
#include "local_smart_clip/clips/clip_intent.h"
#include "local_smart_clip/clips/transcript_items.h"
#include "local_smart_clip/events/source_events.h"

namespace qv::smart_clip {
namespace {

Json copy_or(const Json& value, const char* key, Json fallback) {
  if (!value.is_object()) return fallback;
  const auto it = value.find(key);
  // A key that is present with the value null returns null, not the fallback.
  return it == value.end() ? fallback : *it;
}

Json list_copy(const Json& highlight, const char* key) {
  const Json value = copy_or(highlight, key, Json::array());
  // Anything but a list becomes an empty one, so the emptiness tests in evidence_coverage count
  // real entries.
  return value.is_array() ? value : Json::array();
}

Json key_moment_record(const Json& event) {
  Json moment = {{"confidence", copy_or(event, "confidence", nullptr)},
                 {"evidence", copy_or(event, "evidence", Json::array())},
                 {"label", copy_or(event, "label", "Key moment")},
                 {"local_time_ms", copy_or(event, "local_time_ms", nullptr)},
                 {"source_time_ms", copy_or(event, "source_time_ms", nullptr)}};
  if (event.contains("bbox")) moment["bbox"] = event["bbox"];
  std::string type = "key_moment";
  // A key_moment_type that is present but not a string leaves the default "key_moment"; "type" is
  // consulted only when the key is absent.
  if (const auto it = event.find("key_moment_type"); it != event.end()) {
    if (it->is_string()) type = it->get<std::string>();
  } else if (const auto t = text_of(event, "type")) {
    type = *t;
  }
  moment["type"] = type;
  return moment;
}

bool has_group(const Json& regions, const char* group) {
  const auto it = regions.find(group);
  return it != regions.end() && it->is_array() && !it->empty();
}

Json evidence_coverage(const Json& record) {
  // operator[] on a const Json does not insert, and the key must exist. Each key read here
  // therefore has to be set in build_clip_record before this call.
  const Json& regions = record["visual_regions"];
  // Looks at every group in the regions, so a group without a flag of its own also counts.
  const bool any_region = std::any_of(regions.begin(), regions.end(),
                                      [](const Json& v) { return v.is_array() && !v.empty(); });
  // A single beat does not count as coverage; it takes at least two.
  return Json{{"beats", record["beats"].size() >= 2},
              {"editing_actions", !record["editing_actions"].empty()},
              {"events", !record["events"].empty()},
              {"facecam", has_group(regions, "facecam")},
              {"gameplay_region", has_group(regions, "gameplay")},
              {"key_moment", !record["key_moment"].is_null()},
              {"map_region", has_group(regions, "map")},
              {"motion_profile", !record["motion_profile"].empty()},
              {"reaction_windows", !record["reaction_windows"].empty()},
              {"target_roi", has_group(regions, "target")},
              {"transcript", !record["transcript"].empty()},
              {"visual_regions", any_region}};
}

// highlight_score, else score, else the candidate's score; clamped, 4 decimals.
double record_score(const Json& highlight, const HighlightCandidate* candidate) {
  // Each lookup uses the value before it as its fallback, so the sources run from weakest to
  // strongest. A candidate score of 0.4, a score of 0.7 and a highlight_score of 1.3 give 0.4,
  // 0.7, 1.3 and, after clamping, 1.0.
  double score = candidate != nullptr ? candidate->score : 0.0;
  score = number_or(highlight, "score", score);
  score = number_or(highlight, "highlight_score", score);
  return round_decimals(std::clamp(score, 0.0, 1.0), 4);
}

}  // namespace

std::vector<const Json*> explicit_key_moment_events(const std::vector<Json>& events) {
  // The pointers refer into the caller's vector, so they are valid only while it lives and is not
  // resized.
  std::vector<const Json*> out;
  for (const Json& event : events)
    if (const auto it = event.is_object() ? event.find("is_explicit_key_moment") : event.end();
        event.is_object() && it != event.end() && it->is_boolean() && it->get<bool>())
      out.push_back(&event);
  return out;
}

Json clip_key_moment(const std::vector<Json>& events) {
  std::vector<const Json*> pool = explicit_key_moment_events(events);
  // Without an explicit event every event competes, and the intensity test below then decides
  // whether the winner is kept.
  if (pool.empty())
    for (const Json& event : events) pool.push_back(&event);
  if (pool.empty()) return nullptr;
  const Json* chosen = pool.front();
  // The >= lets a later event replace an equal one. The first is compared with itself, which
  // changes nothing.
  for (const Json* event : pool)
    if (compare_key_moment_events(*event, *chosen) >= 0) chosen = event;
  const bool is_explicit = copy_or(*chosen, "is_explicit_key_moment", false) == Json(true);
  // An event that was not marked needs a type containing a word from the weight table: "explosion"
  // weighs 65 and passes, "setup" weighs 0 and gives null.
  if (!is_explicit && event_intensity_weight(text_of(*chosen, "type").value_or("")) <= 0) return nullptr;
  return key_moment_record(*chosen);
}

Json build_clip_record(const ClipRecordContext& context, const Json& highlight, const std::vector<Json>& events) {
  const auto [start, end] = time_range_of(highlight);
  // Points into the context's candidates, or is null when none is found; the score and signals
  // below allow for that.
  const HighlightCandidate* candidate =
      best_overlapping(context.candidates, start, end, [](const HighlightCandidate& c) {
        return TimeRange{c.start_sec, c.end_sec};
      });
  // editing_actions, precision and caption_refinement start out empty. The editing_actions flag is
  // therefore false at this point, and the diagnostics list it as unavailable.
  Json record = {{"beats", build_clip_beats(highlight, events, start, end)},
                 {"caption_refinement", Json::object()},
                 {"clip_id", copy_or(highlight, "id", nullptr)},
                 {"duration_ms", app::seconds_to_ms(end - start)},
                 {"editing_actions", Json::array()},
                 {"events", events},
                 {"intent", classify_highlight_intent(highlight, events)},
                 {"key_moment", clip_key_moment(events)},
                 {"motion_profile", list_copy(highlight, "motion_profile")},
                 {"precision", Json::object()},
                 {"reaction_windows", list_copy(highlight, "reaction_windows")},
                 {"score", record_score(highlight, candidate)},
                 {"signals", candidate ? candidate->signals : Json::object()},
                 {"source_end_ms", app::seconds_to_ms(end)},
                 {"source_start_ms", app::seconds_to_ms(start)},
                 {"summary", copy_or(highlight, "description", nullptr)},
                 {"title", copy_or(highlight, "title", nullptr)},
                 {"transcript", clip_transcript_items(context.transcript, start, end)},
                 {"visual_regions", build_visual_regions(highlight, events, start, end, context.frame_size)}};
  // Has to follow the initialiser, because the flags are computed from the finished lists and the
  // key moment.
  record["evidence_coverage"] = evidence_coverage(record);
  Json diagnostics = Json::array();
  // Each flag that is not true adds one note, except facecam, which unavailable_evidence_note
  // leaves out.
  for (const auto& [name, value] : record["evidence_coverage"].items())
    if (auto note = unavailable_evidence_note(name, value)) diagnostics.push_back(std::move(*note));
  record["diagnostics"] = std::move(diagnostics);
  return record;
}

Json build_clip_highlight_record(const ClipRecordContext& context, const Json& highlight) {
  const auto [start, end] = time_range_of(highlight);
  // build_clip_record derives the same range from the same highlight, so the events and the rest
  // of the record cover one window.
  return build_clip_record(context, highlight, collect_source_events(highlight, start, end));
}

std::vector<Json> build_clip_highlight_records(const std::vector<Json>& highlights, const ClipRecordContext& context) {
  std::vector<Json> records;
  records.reserve(highlights.size());
  // The context is passed by const reference, so all records share one transcript and one
  // candidate list without copying them.
  for (const Json& highlight : highlights) records.push_back(build_clip_highlight_record(context, highlight));
  return records;
}

}  // namespace qv::smart_clip
