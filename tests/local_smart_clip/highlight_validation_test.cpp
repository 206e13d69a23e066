// Highlight validation (re-anchoring, minimum length, attached events, quote
// check) and normalisation (time range, summary, clipped lists, key moments,
// decisive-claim downgrade, titles).
#include <gtest/gtest.h>

#include "local_smart_clip/validation/highlight_normalization.h"
#include "local_smart_clip/validation/highlight_validation.h"

namespace qv::smart_clip {
namespace {

// Parsing throws on malformed text, so a typo in a literal fails the test. The comparisons below
// may mix 10 and 10.0, because Json compares numbers by value.
Json J(const char* text) { return Json::parse(text); }

// The inputs of one validation call. The candidates stand first so that Validation v{{window(100,
// 160)}} fills them and leaves the rest at their defaults; a new member has to go after them.
struct Validation {
  std::vector<Json> candidates;
  Json timeline = Json::object();
  Json transcript = Json::object();
  double threshold = 0.4;

  // Hands over the addresses of this object's own members and moves the highlight in. An empty
  // result means that the highlight was dropped.
  std::optional<Json> run(Json highlight, std::size_t session = 0) const {
    return validate_highlight({&candidates, &timeline, &transcript, threshold, session}, std::move(highlight));
  }
};

Json window(double s, double e) { return Json{{"start_sec", s}, {"end_sec", e}}; }

// The minimum is 8 s: 120 to 122 becomes 120 to 128 by moving the end. From 157 only 3 s are left
// in the candidate, so the end stops at 160 and the start moves back to 152. With a candidate of
// 100 to 105 the start even leaves it, 105 - 8 = 97, but it cannot go below 0, so the window 0 to
// 2 keeps its 2 s. Three beats raise the minimum to 20 s.
TEST(HighlightValidation, BoundsAreReanchoredAndHeldToTheCandidate) {
  struct Case {
    const char* name;
    Json candidate;
    const char* highlight;
    const char* events;  // localised events of the candidate's event timeline
    double start, end;   // start < 0: dropped
  };
  // Beats and events widen the window under different rules. The beat 90 to 130 counts only as far
  // as the candidate reaches and gives 100 to 130, while the event starting at 85 counts whole and
  // pulls the start before the candidate. Events are followed as a chain: 130 is 20 s after the
  // end at 110, and 160 is 25 s after the new end at 135, though 50 s after the old one. A gap of
  // 35 s, from 110 to 145, is too long.
  const Case cases[] = {
      {"minimum length", window(100, 160), R"({"start_sec": 120, "end_sec": 122})", "[]", 120, 128},
      {"centred then pushed back", window(100, 160), R"({"start_sec": 157, "end_sec": 159})", "[]", 152, 160},
      {"three beats need 20 s", window(100, 160),
       R"({"start_sec": 100, "end_sec": 101, "timeline": [{"start_sec": 100, "end_sec": 100.2, "event": "a"},
          {"start_sec": 100.2, "end_sec": 100.5, "event": "b"}, {"start_sec": 100.5, "end_sec": 101, "event": "c"}]})",
       "[]", 100, 120},
      {"start moves before a short candidate", window(100, 105), R"({"start_sec": 100, "end_sec": 101})", "[]", 97,
       105},
      {"shorter than the minimum", window(0, 2), R"({"start_sec": 0, "end_sec": 3})", "[]", 0, 2},
      {"no coverage", window(100, 200), R"({"start_sec": 10, "end_sec": 20})", "[]", -1, -1},
      {"beats are clamped", window(100, 160),
       R"({"start_sec": 110, "end_sec": 120, "timeline": [{"start_sec": 90, "end_sec": 130, "event": "push"}]})", "[]",
       100, 130},
      {"events are not clamped", window(100, 160), R"({"start_sec": 110, "end_sec": 120})",
       R"([{"start_sec": 85, "end_sec": 102, "event_type": "combat"}])", 85, 120},
      {"far event ignored", window(100, 160), R"({"start_sec": 100, "end_sec": 110})",
       R"([{"start_sec": 145, "end_sec": 150, "event_type": "combat"}])", 100, 110},
      {"chain of events", window(100, 200), R"({"start_sec": 100, "end_sec": 110})",
       R"([{"start_sec": 130, "end_sec": 135, "event_type": "combat"},
           {"start_sec": 160, "end_sec": 165, "event_type": "kill"}])", 100, 165},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Validation v{{c.candidate}};
    // The timeline entry names its candidate by value beside the events, not by an index into the
    // candidates.
    v.timeline = Json{{"candidates", Json::array({Json{{"candidate", c.candidate}, {"events", J(c.events)}}})}};
    const std::optional<Json> out = v.run(J(c.highlight));
    // A dropped highlight has no bounds to compare, so the loop goes on before the optional is
    // read.
    if (c.start < 0) {
      EXPECT_FALSE(out.has_value());
      continue;
    }
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)["start_sec"], c.start);
    EXPECT_EQ((*out)["end_sec"], c.end);
  }
  // 1 to 9 meets the 8 s minimum, so the drop comes from the empty candidate list alone.
  EXPECT_FALSE(Validation{}.run(J(R"({"start_sec": 1, "end_sec": 9})")).has_value());
}

// Each event is already known to one list: the kill is a beat, the knock a source event.
// Validation adds what is missing on either side, and two entries per list show that nothing was
// added twice. The beats then replace the model's description, joined by semicolons.
TEST(HighlightValidation, EventsInsideBecomeBeatsAndSourceEventsOnce) {
  Validation v{{window(100, 160)}};
  v.timeline = J(R"({"candidates": [{"candidate": {"start_sec": 100, "end_sec": 160}, "events": [
      {"start_sec": 112, "end_sec": 114, "event_type": "kill"},
      {"start_sec": 116, "end_sec": 117, "event_type": "knock"}]}]})");
  const std::optional<Json> out = v.run(J(R"({"start_sec": 110, "end_sec": 120, "description": "model text",
      "session_index": 7, "asr_validation": "stale",
      "timeline": [{"start_sec": 112, "end_sec": 114, "event": "kill"}],
      "source_events": [{"start_sec": 116, "end_sec": 117, "event_type": "knock"}]})"),
                                      2);
  ASSERT_TRUE(out.has_value());
  // The caller's session index, 2, wins over the 7 in the model's answer, and an old
  // asr_validation is removed so that only this run's check can set it.
  EXPECT_EQ((*out)["session_index"], 2);
  EXPECT_FALSE(out->contains("asr_validation"));
  EXPECT_EQ((*out)["description"], "kill; knock");
  EXPECT_EQ((*out)["timeline"].size(), 2U);
  EXPECT_EQ((*out)["source_events"].size(), 2U);
  EXPECT_EQ((*out)["timeline"][1]["event"], "knock");
}

// The score and the confidence are capped, not overwritten. With the threshold at 0.65 a missing
// quote caps the score at 0.64, just under the bar, so 0.9 drops to 0.64 while 0.5 stays.
// Confidence falls to 0.4 only where the key exists. If the text also claims something visible,
// the score stays and confidence is capped at 0.6.
TEST(HighlightValidation, QuotedSpeechIsCheckedAgainstTheFinalWindow) {
  struct Case {
    const char* name;
    const char* highlight;
    const char* asr_validation;  // "" when none
    double highlight_score;
    double confidence;  // < 0: no key
  };
  const Case cases[] = {
      {"found after normalising", R"({"reason": "He yells \"nice   SHOT\"", "highlight_score": 0.9, "confidence": 0.9})",
       "", 0.9, 0.9},
      {"missing, visual claim", R"({"reason": "enemy visible, he says \"gg ez\"", "highlight_score": 0.9,
       "confidence": 0.9})", "warning: quoted ASR not found in output highlight window", 0.9, 0.6},
      {"missing, downgraded", R"({"reason": "he says \"gg ez\"", "score": 0.9, "confidence": 0.9})",
       "downgraded: quoted ASR not found in output highlight window", 0.64, 0.4},
      {"downgraded without confidence", R"({"reason": "he says 'gg ez'", "highlight_score": 0.5})",
       "downgraded: quoted ASR not found in output highlight window", 0.5, -1},
      {"apostrophes inside words are no quotes", R"({"reason": "the player's shot didn't miss",
       "highlight_score": 0.9})", "", 0.9, -1},
      {"description quotes are not checked", R"({"description": "says \"gg ez\"", "highlight_score": 0.9})", "",
       0.9, -1},
  };
  // The final window, 108 to 118, contains the segment at 110 to 113. "nice   SHOT" matches "Nice,
  // shot!" once case, punctuation and repeated spaces are evened out.
  Validation v{{window(100, 160)}};
  v.threshold = 0.65;
  v.transcript = J(R"({"segments": [{"start": 110, "end": 113, "text": "Nice, shot!"}]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json highlight = J(c.highlight);
    highlight["start_sec"] = 108;
    highlight["end_sec"] = 118;
    const std::optional<Json> out = v.run(highlight);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->value("asr_validation", ""), c.asr_validation);
    // The score is read through the helper because one case supplies it as "score" and the others
    // as "highlight_score".
    EXPECT_DOUBLE_EQ(highlight_score_value(*out), c.highlight_score);
    if (c.confidence < 0)
      EXPECT_FALSE(out->contains("confidence"));
    else
      EXPECT_DOUBLE_EQ((*out)["confidence"].get<double>(), c.confidence);
  }
}

// A blank passage and one that is not closed are left out. An apostrophe between two letters does
// not open a quote, but one at the very start of the text does.
TEST(HighlightValidation, QuotedPassages) {
  EXPECT_EQ(extract_quoted_passages(R"(a "one" b 'two' c " " d "open)"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(extract_quoted_passages("didn't and won't"), std::vector<std::string>{});
  EXPECT_EQ(extract_quoted_passages("'gg' he said"), std::vector<std::string>{"gg"});
}

TEST(HighlightNormalization, TimeRangeDescriptionAndLists) {
  // A range without length is returned untouched: no time_range is added and the generic title
  // stays.
  EXPECT_EQ(normalize_highlight(J(R"({"start_sec": 20, "end_sec": 20, "title": "Kill"})")),
            J(R"({"start_sec": 20, "end_sec": 20, "title": "Kill"})"));
  // Seconds are rounded, not cut off: 65.4 gives 1:05 and 130.6 gives 2:11. The hour appears only
  // from 3600 s on.
  EXPECT_EQ(normalize_highlight(J(R"({"start_sec": 65.4, "end_sec": 130.6})"))["time_range"], "1:05-2:11");
  EXPECT_EQ(normalize_highlight(J(R"({"start_sec": 3590, "end_sec": 3610})"))["time_range"], "59:50-1:00:10");

  // A blank description is filled from the summary. The only beat lies outside 10 to 20, so one
  // beat over the whole window takes its place, with the summary as its event.
  const Json out = normalize_highlight(J(R"({"start_sec": 10, "end_sec": 20, "description": "   ",
      "reason": "Clutch", "evidence_summary": "Clutch 1v3 win",
      "timeline": [{"start_sec": 1, "end_sec": 2, "event": "outside"}],
      "source_events": [{"start_sec": 8.4, "end_sec": 12.0456, "event_type": "  kill "}]})"));
  EXPECT_EQ(out["description"], "Clutch 1v3 win");
  EXPECT_EQ(out["timeline"], J(R"([{"start_sec": 10.0, "end_sec": 20.0, "event": "Clutch 1v3 win",
                                   "time_range": "0:10-0:20"}])"));
  // Source events are clipped to the highlight and rounded to milliseconds: 8.4 becomes 10,
  // 12.0456 becomes 12.046.
  EXPECT_EQ(out["source_events"], J(R"([{"start_sec": 10.0, "end_sec": 12.046, "event_type": "kill",
                                        "time_range": "0:10-0:12"}])"));
  EXPECT_FALSE(normalize_highlight(J(R"({"start_sec": 10, "end_sec": 20, "source_events": [{"start_sec": 1,
      "end_sec": 2, "event_type": "kill"}]})")).contains("source_events"));
}

// Evidence that already contains the reason is used alone; otherwise the two are joined with a
// colon. A description of the wrong type still blocks highlight_type and leads to "Highlight"; the
// type is used only when there is no description.
TEST(HighlightNormalization, SummaryText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"reason": " Push "})", "Push"},
      {R"({"reason": "Push", "evidence_summary": "Push through the door"})", "Push through the door"},
      {R"({"reason": "Push", "evidence_summary": "Door"})", "Push: Door"},
      {R"({"evidence_summary": "Door"})", "Door"},
      {R"({"description": " d ", "highlight_type": "kill"})", "d"},
      {R"({"description": 5, "highlight_type": "kill"})", "Highlight"},
      {R"({"highlight_type": "kill"})", "kill"},
      {"{}", "Highlight"},
  };
  for (const auto& [highlight, summary] : cases) {
    SCOPED_TRACE(highlight);
    EXPECT_EQ(highlight_summary_text(J(highlight)), summary);
  }
}

// Two kills 0.4 s apart merge into the more confident one, and 0.6 s apart both stay. Moments come
// out in time order even if given as 14, 12. For the chosen one the type counts before confidence,
// so a kill at 0.5 beats a knock at 0.95; between equals the later wins, 10.8 over 10.2.
TEST(HighlightNormalization, KeyMomentsMergeAndTheStrongestIsChosen) {
  struct Case {
    const char* name;
    const char* moments;
    const char* kept_times;
    double chosen_time;
  };
  const Case cases[] = {
      {"later stronger replaces", R"([{"type": "kill", "time_sec": 10.2, "confidence": 0.7},
                                      {"type": "kill", "time_sec": 10.6, "confidence": 0.9}])", "[10.6]", 10.6},
      {"later weaker dropped", R"([{"type": "kill", "time_sec": 10.2, "confidence": 0.9},
                                   {"type": "kill", "time_sec": 10.6, "confidence": 0.7}])", "[10.2]", 10.2},
      {"far apart both stay", R"([{"type": "kill", "time_sec": 10.2}, {"type": "kill", "time_sec": 10.8}])",
       "[10.2, 10.8]", 10.8},
      {"priority beats confidence", R"([{"type": "kill", "time_sec": 14, "confidence": 0.5},
                                        {"type": "knock", "time_sec": 12, "confidence": 0.95}])", "[12.0, 14.0]", 14},
      {"clamped into the highlight, no time dropped",
       R"([{"time_sec": 5}, {"type": "death", "time_sec": "15"}])", "[10.0]", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json highlight = J(R"({"start_sec": 10, "end_sec": 30})");
    highlight["key_moments"] = J(c.moments);
    const Json out = normalize_highlight(highlight);
    Json times = Json::array();
    for (const Json& m : out["key_moments"]) times.push_back(m["time_sec"]);
    EXPECT_EQ(times, J(c.kept_times));
    EXPECT_EQ(out["key_moment"]["time_sec"], c.chosen_time);
  }
  // A single key_moment goes through the same clamping, 5 to the start at 12, and gets a default
  // type and label.
  const Json defaults = normalize_highlight(J(R"({"start_sec": 12, "end_sec": 30, "key_moment": {"time_sec": 5}})"));
  EXPECT_EQ(defaults["key_moment"], J(R"({"time_sec": 12.0, "type": "key_moment", "label": "Key moment"})"));
}

// The downgrade rewrites reason, evidence and title together, so no text keeps the claim. It also
// adds a confidence of 0.0 where the input had none, unlike the quote check.
TEST(HighlightNormalization, DecisiveClaimWithoutKeyMomentIsDowngraded) {
  const Json out = normalize_highlight(J(R"({"start_sec": 10, "end_sec": 20, "title": "Insane skill",
      "reason": "Big fight", "source_events": [{"start_sec": 11, "end_sec": 12, "event_type": "combat"}]})"));
  EXPECT_EQ(out["confidence"], 0.0);
  EXPECT_EQ(out["key_moment_validation"], "warning: decisive outcome could not be localized reliably");
  EXPECT_EQ(out["reason"], "Combat is visible, but the decisive outcome could not be localized reliably.");
  EXPECT_EQ(out["evidence_summary"], "The available evidence confirms combat, not a precise decisive result.");
  EXPECT_EQ(out["title"], "Combat Encounter");
  // A key moment without a time gives no moment, and no downgrade either.
  const Json kept = normalize_highlight(J(R"({"start_sec": 10, "end_sec": 20, "title": "Kill", "reason": "a kill",
      "source_events": [{"start_sec": 11, "end_sec": 12, "event_type": "combat", "key_moment": {"type": "kill"}}]})"));
  EXPECT_FALSE(kept.contains("key_moment_validation"));
  EXPECT_FALSE(kept.contains("key_moment"));
}

TEST(HighlightNormalization, Titles) {
  // The limit is 80 characters, not bytes: "Überlange " counts 10 although its first letter takes
  // two bytes, which leaves room for 70 of the 90 x.
  const std::string long_title = "Überlange " + std::string(90, 'x') + "!";
  struct Case {
    std::string highlight;
    std::string title;
  };
  // A generic title gives way to the reason or the evidence, trimmed. The reason "strategy: push"
  // is passed over, and the title is built from highlight_type instead. These highlights have no
  // source events, and "Insane Triple Kill" is not downgraded.
  const Case cases[] = {
      {R"({"title": "Insane Triple Kill"})", "Insane Triple Kill"},
      {R"({"title": "team-fight", "reason": "Ambush at the bridge"})", "Ambush at the bridge"},
      {R"({"title": " Kill ", "evidence_summary": " Two down "})", "Two down"},
      {R"({"title": "KILL", "reason": "strategy: push", "highlight_type": "clutch"})", "Clutch Moment"},
      {R"({"highlight_type": "Kill", "description": 3})", "Highlight"},
      {R"({"title": ")" + long_title + R"("})", "Überlange " + std::string(70, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highlight);
    Json highlight = Json::parse(c.highlight);
    // The range needs a positive length, or normalisation would return the highlight with its
    // title unchanged.
    highlight["start_sec"] = 1;
    highlight["end_sec"] = 9;
    EXPECT_EQ(normalize_highlight(highlight)["title"], c.title);
  }
  for (const char* generic : {"ace", "Team Fight", "combat-payoff", "OTHER"}) EXPECT_TRUE(is_generic_title(generic));
  // This is the title the downgrade writes. If it counted as generic, normalising the highlight
  // again could replace it.
  EXPECT_FALSE(is_generic_title("Combat Encounter"));
}

}  // namespace
}  // namespace qv::smart_clip
