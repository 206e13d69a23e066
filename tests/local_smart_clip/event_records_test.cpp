// The event records of the event timeline: vocabulary, localized events and
// key moments, source events of a clip window, the localisation request text
// and the application of key-moment repairs. Pure functions, tables of cases.
#include <gtest/gtest.h>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/events/event_localization_request.h"
#include "local_smart_clip/events/event_vocabulary.h"
#include "local_smart_clip/events/key_moment_repair.h"
#include "local_smart_clip/events/key_moment_repair_request.h"
#include "local_smart_clip/events/localized_events.h"
#include "local_smart_clip/events/source_events.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {
namespace {

// The localized event as the event timeline's files hold it.
std::optional<Json> localized(const Json& raw, double window_start, double window_end) {
  // An event that cannot be placed in the window gives nullopt. The others are turned back into
  // JSON, so a test can compare the whole record and feed it through normalisation a second time.
  const auto event = normalize_localized_event(raw, window_start, window_end);
  return event ? std::optional<Json>(localized_event_json(*event)) : std::nullopt;
}

TEST(EventRecords, EventVocabulary) {
  // Outer blanks are trimmed, ASCII letters lowered, and a space or hyphen becomes an underscore
  // before the whole word is looked up. The match is exact: "kills" and "double kill" are "other"
  // though "Kill" is known. Double spaces are not collapsed, an inner tab is no separator, and
  // "ÜI" does not fold to "ui". Note that "down" is a knock but "Player Down" a death.
  const std::pair<const char*, const char*> cases[] = {
      {" Knocked ", "knock"},       {"SQUAD-WIPE", "squad_wipe"}, {"Squad Wipe", "squad_wipe"},
      {"Team Wipe", "squad_wipe"},  {"Player Down", "death"},     {"down", "knock"},
      {"Kill", "elimination"},      {"kills", "other"},           {"double kill", "other"},
      {"Combat Payoff", "combat"},  {"combat-payoff", "combat"},  {"combat  payoff", "other"},
      {"", "other"},                {"\t", "other"},              {"player\tdown", "other"},
      {"ÜI", "other"},              {"lobby", "ui"},              {"player_eliminated", "death"},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_event_type(text), type);
  }
  // Every canonical type maps to itself, so normalising an already normalised event does not
  // change its type.
  for (std::string_view type : kEventTypes) EXPECT_EQ(normalize_event_type(type), type);
  // Labels are looked up by the exact canonical type, with no trimming, case folding or synonyms.
  // "kill" therefore gets the fallback label, and only "elimination" gets its own.
  EXPECT_EQ(key_moment_label("Knock"), "Key moment");
  EXPECT_EQ(key_moment_label(" knock"), "Key moment");
  EXPECT_EQ(key_moment_label("kill"), "Key moment");
  EXPECT_EQ(key_moment_label("elimination"), "Elimination");
  EXPECT_EQ(key_moment_label("squad_wipe"), "Squad wipe");
}

TEST(EventRecords, LocalizedEventsAreClampedToTheWindow) {
  // The window is 10..40. An event crossing an edge is cut there, 5..12 to 10..12 and 35..50 to
  // 35..40. One that keeps no length is dropped, including 40..45, which starts exactly at the
  // window's end. Times are rounded to three decimals, 12.3456 to 12.346. Start and end must both
  // be present as numbers: time_sec does not replace a start, and "12" as text is not converted.
  struct Case {
    const char* raw;
    // nullopt means that the event must be dropped.
    std::optional<std::pair<double, double>> span;
  } cases[] = {
      {R"({"start_sec": 5, "end_sec": 12})", std::pair{10.0, 12.0}},
      {R"({"start_sec": 2, "end_sec": 4})", std::nullopt},
      {R"({"start_sec": 35, "end_sec": 50})", std::pair{35.0, 40.0}},
      {R"({"start_sec": 40, "end_sec": 45})", std::nullopt},
      {R"({"start_sec": 12.3456, "end_sec": 15})", std::pair{12.346, 15.0}},
      {R"({"time_sec": 12, "end_sec": 15})", std::nullopt},
      {R"({"start_sec": 12})", std::nullopt},
      {R"({"start_sec": "12", "end_sec": "15"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto event = localized(Json::parse(c.raw), 10, 40);
    // An ASSERT, since the checks below dereference the event.
    ASSERT_EQ(event.has_value(), c.span.has_value());
    if (c.span) {
      EXPECT_EQ((*event)["start_sec"], c.span->first);
      EXPECT_EQ((*event)["end_sec"], c.span->second);
      // The inputs name neither a type nor a confidence, so these are the defaults.
      EXPECT_EQ((*event)["event_type"], "other");
      EXPECT_EQ((*event)["confidence"], 0.0);
    }
  }
}

TEST(EventRecords, KeyMoments) {
  // An elimination or squad wipe without a key moment gets one at its end, 24, with the event's
  // confidence and its non-empty evidence texts. Its type keeps the raw word "kill", which has no
  // label of its own, hence "Key moment". A given time is clamped to the event, 30 to 24. Blank
  // strings and the number 3 are dropped from the evidence, which then falls back to "shot".
  // Combat with a time but no type gets no key moment.
  struct Case {
    const char* name;
    const char* raw;
    const char* expected;  // the whole normalised event
  } cases[] = {
      {"squad wipe gets one at its end",
       R"({"start_sec": 20, "end_sec": 24, "event_type": "Squad Wipe", "confidence": 0.81234,
           "visual_evidence": " banner ", "asr_evidence": "all dead", "extra": 1})",
       R"({"start_sec": 20.0, "end_sec": 24.0, "event_type": "squad_wipe", "confidence": 0.8123,
           "visual_evidence": "banner", "asr_evidence": "all dead", "key_moment_verified": true,
           "key_moment": {"time_sec": 24.0, "type": "squad_wipe", "label": "Squad wipe", "confidence": 0.8123,
                          "evidence": ["banner", "all dead"]}})"},
      {"kill is an elimination with a kill moment",
       R"({"start_sec": 20, "end_sec": 24, "event_type": "kill", "confidence": 1.7})",
       R"({"start_sec": 20.0, "end_sec": 24.0, "event_type": "elimination", "confidence": 1.0,
           "visual_evidence": "", "asr_evidence": "", "key_moment_verified": true,
           "key_moment": {"time_sec": 24.0, "type": "kill", "label": "Key moment", "confidence": 1.0,
                          "evidence": []}})"},
      {"combat with a time but no type has none",
       R"({"start_sec": 20, "end_sec": 24, "event_type": "combat", "confidence": -0.2,
           "key_moment": {"time_sec": 21}})",
       R"({"start_sec": 20.0, "end_sec": 24.0, "event_type": "combat", "confidence": 0.0,
           "visual_evidence": "", "asr_evidence": "", "key_moment_verified": false})"},
      {"the model's type, label and time",
       R"({"start_sec": 20, "end_sec": 24, "event_type": "combat", "confidence": "high",
           "key_moment": {"timestamp_sec": 30, "type": "Knock", "confidence": 0.4, "evidence": [" ", 3, ""]},
           "visual_evidence": "shot"})",
       R"({"start_sec": 20.0, "end_sec": 24.0, "event_type": "combat", "confidence": 0.0,
           "visual_evidence": "shot", "asr_evidence": "", "key_moment_verified": true,
           "key_moment": {"time_sec": 24.0, "type": "Knock", "label": "Key moment", "confidence": 0.4,
                          "evidence": ["shot"]}})"},
      {"flagged without a time has none",
       R"({"start_sec": 20, "end_sec": 24, "event_type": "knock", "key_moment_verified": false})",
       R"({"start_sec": 20.0, "end_sec": 24.0, "event_type": "knock", "confidence": 0.0,
           "visual_evidence": "", "asr_evidence": "", "key_moment_verified": false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = localized(Json::parse(c.raw), 10, 40);
    ASSERT_TRUE(event);
    // Comparing the dumped text is stricter than comparing the values: 20 and 20.0 are equal as
    // JSON numbers but differ as text, so this also pins which fields are written as floating
    // point.
    EXPECT_EQ(event->dump(), Json::parse(c.expected).dump());
    // A second pass over the output must change nothing, so stored events can be normalised again.
    // Clamping, rounding and the derived key moment all have to be stable for this.
    EXPECT_EQ(localized(*event, 10, 40), event);  // stable
  }
  const Json knock = Json::parse(R"({"key_moment": {"type": "knock", "time_sec": 21}})");
  // The key moment's own type chooses the label. The event type passed in is "combat", yet the
  // lower-case "knock" yields "Knock".
  EXPECT_EQ(derive_key_moment(knock, 20, 24, "combat", 0.5)->label, "Knock");
}

TEST(EventRecords, SourceEventsOfAClipWindow) {
  // Against the window 10..40, the string in the timeline and the event starting at 41 are
  // skipped, while the one starting exactly at 40 is kept, unlike in the localized events above. A
  // third knock at 5..12 differs from the first only in confidence and counts as a repeat; "Knock"
  // differs in case and does not. An event_type of 7 becomes "event" rather than falling back to
  // "x". The key moment at 50 is pulled back to 40.
  const Json record = Json::parse(R"({
    "timeline": [{"start_sec": 12, "end_sec": 15, "event": "Final push"}, "not an object"],
    "events": [
      {"start_sec": 5, "end_sec": 12, "event_type": "knock"},
      {"start_sec": 40, "end_sec": 45, "type": "Swing"},
      {"start_sec": 41, "end_sec": 45, "type": "late"},
      {"time_sec": 20, "event_type": "combat", "confidence": 0.7},
      {"start_sec": 5, "end_sec": 12, "event_type": "knock", "confidence": 0.1},
      {"start_sec": 5, "end_sec": 12, "event_type": "Knock"},
      {"start_sec": 20, "end_sec": 30, "event_type": "knock"},
      {"start_sec": 21, "end_sec": 22, "event_type": 7, "type": "x"},
      {"start_sec": 25, "end_sec": 30, "event_type": "elimination", "bbox": {"x": 1},
       "key_moment": {"time_sec": 50, "type": "kill", "evidence": ["a", 3], "label": "", "confidence": 0.9}}]})");
  // Events are accepted before timeline entries, so "Final push" gets the last number, event-008,
  // although it sorts third by time.
  const auto events = collect_source_events(record, 10, 40);
  std::vector<std::string> order;
  for (const auto& e : events) {
    order.push_back(e["event_id"].get<std::string>() + " " + e["type"].get<std::string>() + " " +
                    std::to_string(e["source_time_ms"].get<std::uint64_t>()));
  }
  // Equal instants by type in byte order ("Knock" before "knock"); the ids
  // keep the order of acceptance, the repeat of event-001 took no number.
  EXPECT_EQ(order, (std::vector<std::string>{"event-004 Knock 10000", "event-001 knock 10000",
                                             "event-008 Final push 15000", "event-003 combat 20000",
                                             "event-005 knock 20000", "event-006 event 21000",
                                             "event-002 Swing 40000", "event-007 elimination 40000"}));
  // The timeline entry 12..15 is placed at its end: 15000 in the source, and 5000 in the clip
  // after subtracting the window start of 10000.
  const Json& beat = events[2];
  EXPECT_EQ(beat["label"], "Final push");
  EXPECT_EQ(beat["local_time_ms"], 5000);
  // A missing confidence stays null here, whereas a localized event would hold 0.0.
  EXPECT_TRUE(beat["confidence"].is_null());
  EXPECT_EQ(beat["is_explicit_key_moment"], false);
  EXPECT_EQ(beat["visual_evidence"], "");
  EXPECT_FALSE(beat.contains("bbox"));
  // The time is the clamped key moment, 40000, hence 30000 in the clip. The event's type stays
  // "elimination" beside a key_moment_type of "kill", and the confidence of 0.9 comes from the key
  // moment.
  const Json& kill = events[7];
  EXPECT_EQ(kill["local_time_ms"], 30000);
  // A label that is present but empty is kept; no default replaces it.
  EXPECT_EQ(kill["label"], "");
  EXPECT_EQ(kill["key_moment_type"], "kill");
  // Here the number 3 is turned into text, while the localized events drop it.
  EXPECT_EQ(kill["evidence"], Json::parse(R"(["a", "3"])"));
  EXPECT_EQ(kill["confidence"], 0.9);
  EXPECT_EQ(kill["bbox"], Json::parse(R"({"x": 1})"));
  // The span is cut to the window as well: the event began at 5 s but is reported from 10 s.
  EXPECT_EQ(events[0]["source_start_ms"], 10000);

  // The source time is clamped to 0, but the local time is counted from the unclamped value: -0.5
  // minus the window start of -1 is 0.5 s, or 500 ms.
  const auto before_zero = collect_source_events(Json::parse(R"({"events": [{"time_sec": -0.5}]})"), -1, 5);
  ASSERT_EQ(before_zero.size(), 1u);
  EXPECT_EQ(before_zero[0]["source_time_ms"], 0);
  EXPECT_EQ(before_zero[0]["local_time_ms"], 500);
  // An object where a list belongs is treated as no events, not as an error.
  EXPECT_TRUE(collect_source_events(Json::parse(R"({"events": {}})"), 0, 10).empty());
}

TEST(EventRecords, LocalizationRequestTexts) {
  // Labels keep the order of the frames, here descending, because they have to line up with the
  // attached images.
  EXPECT_EQ(frame_timestamp_labels({{12, ""}, {7.25, ""}, {0.5, ""}}),
            (std::vector<std::string>{"12.000s", "7.250s", "0.500s"}));
  // Empty settings and an empty record leave the request without frames and without speech
  // segments. The candidate index is zero-based but the id counts from one, so 999 becomes 1000.
  const auto request = build_localization_request({}, Json::object(), 999, Json{{"start_sec", 1}}, 0, 30, "generic",
                                                  "Look for fights.");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_id, "event_timeline_candidate_1000");
  ASSERT_EQ(request->user_parts.size(), 2u);
  // Without frames the list after the colon is empty, but the part is still sent, so the request
  // keeps its two parts.
  EXPECT_EQ(request->user_parts[0]["text"], "Attached frame timestamps in order: ");
  // The prompt is compared as a whole, so any change of wording or spacing shows up here. The
  // evidence is compact JSON, and asr_segments is an empty list rather than left out.
  EXPECT_EQ(request->user_parts[1]["text"],
            "Localize real events inside this candidate window for generic. Do not rank highlights. Split only what "
            "is evidenced. Game guidance: Look for fights. Candidate evidence: "
            R"({"asr_segments":[],"candidate":{"start_sec":1}})");
  EXPECT_EQ(request->temperature, 0.1);
  // The position in "required" is checked, not just the presence, so reordering the list breaks
  // this.
  EXPECT_EQ(request->schema["properties"]["events"]["items"]["required"][5], "confidence");
  // The null alternative lets the model answer that an event has no key moment.
  EXPECT_EQ(request->schema["properties"]["events"]["items"]["properties"]["key_moment"]["anyOf"][1]["type"], "null");
}

TEST(EventRecords, RepairTargets) {
  // The event runs 30..48. A null argument leaves key_moment out altogether instead of storing a
  // null.
  const auto event = [](const char* type, const char* evidence, Json key_moment) {
    Json e{{"start_sec", 30.0}, {"end_sec", 48.0}, {"event_type", type}, {"asr_evidence", evidence}};
    if (!key_moment.is_null()) e["key_moment"] = std::move(key_moment);
    return e;
  };
  // These three probe the limits: a confidence of 0.65 is just enough, 0.6499 is not, and a time
  // of 48.5 lies past the event's end at 48, which no confidence makes up for.
  const Json confident{{"time_sec", 48.0}, {"confidence", 0.65}};
  const Json unsure{{"time_sec", 48.0}, {"confidence", 0.6499}};
  const Json outside{{"time_sec", 48.5}, {"confidence", 0.9}};
  const std::vector<Json> events = {event("knock", "", confident),    event("knock", "", unsure),
                                    event("death", "", outside),      event("combat", "he DIED", nullptr),
                                    event("movement", "he died", nullptr), event("combat", "calm", nullptr)};
  // The result holds positions in events. 0 has a good key moment; 1 is too unsure; 2 has its
  // moment outside the event; 3 is combat whose speech mentions a death, matched regardless of
  // case. The same words do not select movement (4), nor does calm combat (5) qualify.
  EXPECT_EQ(select_repair_targets(events), (std::vector<std::size_t>{1, 2, 3}));
  const TimeRange window{0, 45};
  // The event 30..48 narrows to 36..45: its end is cut to the window, and its start moves forward,
  // so only the later part of a long event is looked at again.
  EXPECT_EQ(focus_span(events[0], window).start_sec, 36.0);
  EXPECT_EQ(focus_span(events[0], window).end_sec, 45.0);
  // The index is used as it is, not counted from one. The zero padding makes names sort by event
  // and then by time.
  EXPECT_EQ(focused_frame_name(2, 41.5), "event-002-00000041.500.jpg");
}

TEST(EventRecords, RepairVerdicts) {
  // This event is already of a decisive type but unverified, so a skipped or rejected repair must
  // leave both values as they are.
  const Json knock = Json::parse(
      R"({"start_sec": 10.0, "end_sec": 12.0, "event_type": "knock", "key_moment_verified": false})");
  const Json combat = Json::parse(R"({"start_sec": 10.0, "end_sec": 12.0, "event_type": "combat"})");
  // A repair needs an integer event_index within the list; 0.0, "0" and 1 are all ignored for a
  // single event. A confirmation also needs a decisive type, a confidence of at least 0.65 and a
  // time inside the event, whose end counts: 12 passes, 12.001 does not. A refutation needs
  // neither time nor confidence and turns a knock into combat; the text "no" refutes because it is
  // not true.
  struct Case {
    const char* name;
    Json event;
    const char* repairs;
    const char* type;
    bool verified;
  } cases[] = {
      {"float index skipped", knock, R"([{"event_index": 0.0, "is_decisive_event": false}])", "knock", false},
      {"index as text skipped", knock, R"([{"event_index": "0", "is_decisive_event": false}])", "knock", false},
      {"index past the end skipped", knock, R"([{"event_index": 1, "is_decisive_event": false}])", "knock", false},
      {"0.65 accepted, kill is elimination", knock,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "kill", "time_sec": 12, "confidence": 0.65}])",
       "elimination", true},
      {"0.6499 rejected", knock,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "knock", "time_sec": 11, "confidence": 0.6499}])",
       "knock", false},
      {"null time skipped", knock,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "knock", "time_sec": null, "confidence": 1}])",
       "knock", false},
      {"after the end rejected", knock,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "knock", "time_sec": 12.001, "confidence": 1}])",
       "knock", false},
      {"combat confirmation skipped", combat,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "combat", "time_sec": 11, "confidence": 1}])",
       "combat", false},
      {"refuted knock is combat", knock, R"([{"event_index": 0, "is_decisive_event": "no"}])", "combat", false},
      {"confirmed then refuted", combat,
       R"([{"event_index": 0, "is_decisive_event": true, "event_type": "death", "time_sec": 11, "confidence": 0.9,
            "evidence": ["fell"]},
           {"event_index": 0, "is_decisive_event": false}])",
       "combat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repairs change the events in place, so each case works on its own copy.
    std::vector<Json> events = {c.event};
    apply_key_moment_repairs(Json{{"repairs", Json::parse(c.repairs)}}, events);
    EXPECT_EQ(events[0]["event_type"], c.type);
    // The combat event has no key_moment_verified field unless a repair writes one, so a missing
    // field reads as false.
    EXPECT_EQ(events[0].value("key_moment_verified", false), c.verified);
  }
  std::vector<Json> events = {knock};
  apply_key_moment_repairs(Json::parse(R"({"repairs": [{"event_index": 0, "is_decisive_event": true,
      "event_type": "kill", "time_sec": 12, "confidence": 0.65}]})"),
                           events);
  // A repair stores the canonical type in the key moment, so "kill" becomes "elimination" with the
  // label "Elimination". Localisation, by contrast, keeps "kill" and the fallback label. Missing
  // evidence becomes an empty list.
  EXPECT_EQ(events[0]["key_moment"],
            Json::parse(R"({"time_sec": 12, "type": "elimination", "label": "Elimination", "confidence": 0.65,
                            "evidence": []})"));
  // Only the first ten characters are compared: the target list is a compact JSON array whose
  // entries begin with the key "event".
  EXPECT_EQ(json::to_compact(build_repair_target_list({0}, events)).substr(0, 10), R"([{"event":)");
}

}  // namespace
}  // namespace qv::smart_clip
