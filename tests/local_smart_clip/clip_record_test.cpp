// Clip records: bounds, score, candidate signals, key-moment choice, evidence
// flags and diagnostics, plus the intent, intensity, overlap, editing-action
// and note decisions they are made of.
#include <gtest/gtest.h>

#include "local_smart_clip/clips/clip_highlight_record.h"
#include "local_smart_clip/clips/clip_intent.h"

namespace qv::smart_clip {
namespace {

// Json::parse throws on malformed text, so a typo in a table literal fails the test instead of
// being compared as some other value.
Json J(const char* text) { return Json::parse(text); }
// The text must hold a JSON array; get() throws a type error for an object or a scalar.
std::vector<Json> list(const char* text) { return J(text).get<std::vector<Json>>(); }

TEST(ClipIntent, Intents) {
  struct Case {
    const char* highlight;
    const char* events;
    const char* intent;
  };
  // The rows fix precedence. The type outranks the reason ("Clutch 1v3" beats "funny"), and the
  // highlight's own words outrank the events ("funny" beats a kill event). Events decide when the
  // highlight's text settles nothing. "type" is read when "highlight_type" is absent, as with
  // "final" and "Loot", but a highlight_type of 5 does not fall through to "type": "kill". A
  // highlight that is no object ends as generic_highlight.
  const Case cases[] = {
      {R"({"highlight_type": "Clutch 1v3", "reason": "funny"})", "[]", "clutch_moment"},
      {R"({"highlight_type": "big moment", "reason": "funny fail in the end"})", "[]", "funny_moment"},
      {R"({"highlight_type": "big moment", "reason": "funny"})", R"([{"type": "kill"}])", "funny_moment"},
      {R"({"highlight_type": "big moment"})", R"([{"type": "kill"}])", "combat_payoff"},
      {R"({"highlight_type": 5, "type": "kill"})", "[]", "generic_highlight"},
      {R"({"type": "final"})", "[]", "clutch_moment"},
      {R"({"type": "Loot"})", "[]", "item_discovery"},
      {"[]", "[]", "generic_highlight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highlight);
    EXPECT_EQ(classify_highlight_intent(J(c.highlight), list(c.events)), c.intent);
  }
  // Matching ignores case, and the more specific phrase wins: "Final Kill" gives 100 and "double
  // kill" 90, although both contain "kill". Text that matches nothing weighs 0.
  EXPECT_EQ(event_intensity_weight("Final Kill"), 100);
  EXPECT_EQ(event_intensity_weight("double kill"), 90);
  EXPECT_EQ(event_intensity_weight("loot drop"), 55);
  EXPECT_EQ(event_intensity_weight("walk"), 0);
}

TEST(ClipIntent, KeyMomentOrderOverlapActionsAndNotes) {
  // The sign of the result gives the order. key_moment_type is used before type, so "elimination"
  // counts and "x" does not, and the kind of event is weighed before confidence: 0.5 beats 0.99
  // here.
  EXPECT_TRUE(compare_key_moment_events(J(R"({"key_moment_type": "elimination", "type": "x", "confidence": 0.5})"),
                                        J(R"({"type": "reaction", "confidence": 0.99})")) > 0);
  // With equal kinds and no confidence the later time is the greater one, which is what makes
  // clip_key_moment prefer the later of two equal kills.
  EXPECT_TRUE(compare_key_moment_events(J(R"({"type": "kill", "source_time_ms": 10})"),
                                        J(R"({"type": "kill", "source_time_ms": 20})")) < 0);
  // A fractional source_time_ms of 1.5 ranks the same as a missing time, hence a tie.
  EXPECT_TRUE(compare_key_moment_events(J(R"({"type": "kill", "source_time_ms": 1.5})"), J(R"({"type": "kill"})")) == 0);

  const std::vector<Json> items = list(R"([{"start_sec": 0, "end_sec": 10}, {"start_sec": 5, "end_sec": 10}])");
  // Both items share 5 seconds with 5..10, and the second one is returned. The result is a pointer
  // into the vector passed in, so it is valid only as long as items lives unchanged.
  EXPECT_EQ(best_overlapping_item(items, 5, 10), &items[1]);
  // Both items end at 10, where this span begins. Touching edges share no time, so nothing
  // matches.
  EXPECT_EQ(best_overlapping_item(items, 10, 12), nullptr);
  EXPECT_EQ(best_overlapping_item(std::vector<Json>{}, 0, 1), nullptr);

  // The end of 3 s lies before the start of 4 s and is raised to it, giving 4000 for both instead
  // of a negative length. Missing fields appear as null, and text is passed through even when it
  // is an object.
  EXPECT_EQ(editing_action_item(J(R"({"start_sec": 4, "end_sec": 3, "text": {"a": 1}})"), 0, 0, 10),
            J(R"({"action_id": "action-001", "action_type": null, "source_start_ms": 4000, "source_end_ms": 4000,
                  "local_start_ms": 4000, "local_end_ms": 4000, "text": {"a": 1}, "target": null,
                  "intensity": null, "material": null, "notes": null})"));
  // The action runs 11..12 and the clip 0..10, so there is no overlap and no item.
  EXPECT_FALSE(editing_action_item(J(R"({"start_sec": 11, "end_sec": 12})"), 1, 0, 10).has_value());
  // The id is the zero-based index plus one, padded to three digits: index 2 becomes action-003.
  EXPECT_EQ(editing_action_item(J(R"({"start_sec": 1, "end_sec": 2})"), 2, 0, 10).value()["action_id"], "action-003");

  // A missing facecam is never reported, because it is no defect of a clip. The other names get a
  // note when they are unavailable.
  EXPECT_FALSE(unavailable_evidence_note("facecam", false).has_value());
  EXPECT_FALSE(unavailable_evidence_note("beats", true).has_value());
  EXPECT_EQ(unavailable_evidence_note("beats", false), "beats_unavailable");
  // Only a real true counts as available; the number 1 is treated like false.
  EXPECT_EQ(unavailable_evidence_note("beats", 1), "beats_unavailable");
}

TEST(ClipRecord, BoundsScoreAndCandidateSignals) {
  struct Case {
    const char* name;
    const char* highlight;
    std::uint64_t start_ms, end_ms, duration_ms;
    double score;
    const char* signals;
  };
  // Seconds become rounded milliseconds. The duration comes from the unrounded, unclamped seconds,
  // so it can differ from end minus start: -0.4..10 starts at 0 yet lasts 10400, and 1.0005..2
  // gives 1001, 2000 and 1000 (0.9995 s rounded). Scores are clamped to 0..1 and rounded to four
  // decimals, 0.123456 to 0.1235. A text highlight_score is passed over for score, and the
  // candidate's score serves when the highlight has none.
  const Case cases[] = {
      {"no end", R"({"start_sec": 12.3456})", 12346, 12346, 0, 0.0, "{}"},
      {"negative start", R"({"start_sec": -0.4, "end_sec": 10, "score": 1.7})", 0, 10000, 10400, 1.0,
       R"({"s": "a"})"},
      {"halves away from zero", R"({"start_sec": 1.0005, "end_sec": 2, "highlight_score": 0.123456})", 1001, 2000,
       1000, 0.1235, R"({"s": "a"})"},
      {"text score skipped", R"({"start_sec": 30, "end_sec": 40, "highlight_score": "0.9", "score": -0.2})", 30000,
       40000, 10000, 0.0, R"({"s": "b"})"},
      {"candidate score", R"({"start_sec": 30, "end_sec": 40})", 30000, 40000, 10000, 0.5, R"({"s": "b"})"},
      {"touching candidate", R"({"start_sec": 60, "end_sec": 70})", 60000, 70000, 10000, 0.0, "{}"},
  };
  ClipRecordContext context;
  // The last two candidates both cover 30..40 completely, so their overlap is equal at 10 seconds
  // and the row expecting signals "b" and score 0.5 pins the tie to the last one. The last also
  // ends at 60, where the touching row starts.
  context.candidates = *json::from_text<std::vector<HighlightCandidate>>(R"([
      {"start_sec": 0, "end_sec": 20, "signals": {"s": "a"}},
      {"start_sec": 25, "end_sec": 45, "score": 0.3, "signals": {"s": "x"}},
      {"start_sec": 25, "end_sec": 60, "score": 0.5, "signals": {"s": "b"}}])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json record = build_clip_record(context, J(c.highlight), {});
    // A record has the same 21 keys whatever the input; a field added or removed must change this
    // number.
    EXPECT_EQ(record.size(), 21U);
    EXPECT_EQ(record["source_start_ms"], c.start_ms);
    EXPECT_EQ(record["source_end_ms"], c.end_ms);
    EXPECT_EQ(record["duration_ms"], c.duration_ms);
    EXPECT_EQ(record["score"], c.score);
    EXPECT_EQ(record["signals"], J(c.signals));
  }
}

TEST(ClipRecord, KeyMomentChoice) {
  struct Case {
    const char* name;
    const char* events;
    const char* key_moment;
  };
  // An event flagged as explicit wins over a kill, even if it is mere movement, while unflagged
  // movement gives no key moment at all. Ties go to the later time, then to the later list
  // position. Without the flag, type must be decisive by itself: "combat" with key_moment_type
  // "kill" yields null. With the flag, key_moment_type supplies the reported type. bbox is present
  // only if the chosen event has one, and a missing label becomes "Key moment".
  const Case cases[] = {
      {"no events", "[]", "null"},
      {"explicit movement beats a kill",
       R"([{"type": "movement", "is_explicit_key_moment": true, "source_time_ms": 1000, "label": "Run"},
           {"type": "kill", "confidence": 0.9, "source_time_ms": 2000}])",
       R"({"confidence": null, "evidence": [], "label": "Run", "local_time_ms": null, "source_time_ms": 1000,
           "type": "movement"})"},
      {"only movement", R"([{"type": "movement", "confidence": 0.9}])", "null"},
      {"equal kills go to the later time",
       R"([{"type": "kill", "confidence": 0.8, "source_time_ms": 3000, "label": "late"},
           {"type": "kill", "confidence": 0.8, "source_time_ms": 2000, "label": "early"}])",
       R"({"confidence": 0.8, "evidence": [], "label": "late", "local_time_ms": null, "source_time_ms": 3000,
           "type": "kill"})"},
      {"equal everything goes to the later one",
       R"([{"type": "kill", "label": "first", "bbox": {"x": 1}}, {"type": "kill", "evidence": ["e"]}])",
       R"({"confidence": null, "evidence": ["e"], "label": "Key moment", "local_time_ms": null,
           "source_time_ms": null, "type": "kill"})"},
      {"explicit key-moment type", R"([{"type": "combat", "key_moment_type": "knock", "is_explicit_key_moment": true,
           "bbox": {"x": 0.1}}])",
       R"({"bbox": {"x": 0.1}, "confidence": null, "evidence": [], "label": "Key moment", "local_time_ms": null,
           "source_time_ms": null, "type": "knock"})"},
      {"decisive key-moment type without an explicit flag",
       R"([{"type": "combat", "key_moment_type": "kill"}])", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clip_key_moment(list(c.events)), J(c.key_moment));
  }
}

TEST(ClipRecord, EvidenceCoverageAndDiagnostics) {
  ClipRecordContext context;
  // The segment at 11..12 lies outside the first clip, 0..5, and inside the second, 10..20, so one
  // context shows the transcript both as unavailable and as available.
  context.transcript = J(R"({"segments": [{"start": 11, "end": 12, "text": "go"}]})");
  const Json bare = build_clip_record(context, J(R"({"start_sec": 0, "end_sec": 5, "id": "c1", "title": "T"})"), {});
  // The notes are in alphabetical order, and JSON arrays compare in order, so a reordering fails
  // here. facecam is missing too but leaves no note.
  EXPECT_EQ(bare["diagnostics"], J(R"(["beats_unavailable", "editing_actions_unavailable", "events_unavailable",
      "gameplay_region_unavailable", "key_moment_unavailable", "map_region_unavailable",
      "motion_profile_unavailable", "reaction_windows_unavailable", "target_roi_unavailable",
      "transcript_unavailable", "visual_regions_unavailable"])"));
  EXPECT_EQ(bare["key_moment"], nullptr);
  EXPECT_EQ(bare["clip_id"], "c1");
  EXPECT_EQ(bare["summary"], nullptr);
  // Absent caption_refinement and precision become empty objects, whereas an absent summary is
  // null.
  EXPECT_EQ(bare["caption_refinement"], Json::object());
  EXPECT_EQ(bare["precision"], Json::object());

  // Mixed evidence: reaction_windows has the wrong type, visual_regions holds a facecam but no
  // gameplay region, and the highlight has a timeline, which does not count as beats.
  const Json rich = build_clip_record(context, J(R"({"start_sec": 10, "end_sec": 20, "motion_profile": [{"m": 1}],
      "reaction_windows": "no list", "visual_regions": {"facecam": {"x": 0.7, "y": 0, "width": 0.2, "height": 0.2}},
      "timeline": [{"start_sec": 11, "end_sec": 12, "event": "a"}]})"),
                                      list(R"([{"type": "kill", "source_start_ms": 12000, "source_end_ms": 13000,
                                               "source_time_ms": 12500}])"));
  EXPECT_EQ(rich["evidence_coverage"], J(R"({"beats": false, "editing_actions": false, "events": true,
      "facecam": true, "gameplay_region": false, "key_moment": true, "map_region": false, "motion_profile": true,
      "reaction_windows": false, "target_roi": false, "transcript": true, "visual_regions": true})"));
  // These are the six false entries of the coverage above, each with the suffix _unavailable.
  EXPECT_EQ(rich["diagnostics"], J(R"(["beats_unavailable", "editing_actions_unavailable",
      "gameplay_region_unavailable", "map_region_unavailable", "reaction_windows_unavailable",
      "target_roi_unavailable"])"));
  // The highlight carries no type or reason, so the kill event decides the intent.
  EXPECT_EQ(rich["intent"], "combat_payoff");
  EXPECT_EQ(rich["reaction_windows"], Json::array());
}

}  // namespace
}  // namespace qv::smart_clip
