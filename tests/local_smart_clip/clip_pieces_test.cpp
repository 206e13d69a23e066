// The pure pieces of clip records and highlight checking: transcript items,
// beats, timeline normalisation, validation evidence, batch inputs, result
// collectors and visual regions.
#include <gtest/gtest.h>

#include <optional>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/clips/clip_beats.h"
#include "local_smart_clip/clips/transcript_items.h"
#include "local_smart_clip/clips/visual_regions.h"
#include "local_smart_clip/requests/highlight_batch_inputs.h"
#include "local_smart_clip/scripts/highlight_collectors.h"
#include "local_smart_clip/validation/highlight_evidence.h"
#include "local_smart_clip/validation/highlight_timeline.h"

namespace qv::smart_clip {
namespace {

Json J(const char* text) { return Json::parse(text); }
// The text must hold a JSON array, since it is converted to a vector.
std::vector<Json> list(const char* text) { return J(text).get<std::vector<Json>>(); }

TEST(ClipValues, MillisecondsRoundHalvesAwayFromZeroAndSaturate) {
  struct Case {
    double seconds;
    std::uint64_t ms;
  };
  // 3.0625 is exact in binary, so 3062.5 ms is a true half, and rounding to even would give 3062
  // instead of 3063. Negative times become 0, and values too large for 64 bits stop at the
  // maximum.
  const Case cases[] = {{1.0005, 1001}, {3.0625, 3063}, {12.3456, 12346}, {-0.4, 0}, {0.0, 0}, {1e30, UINT64_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(app::seconds_to_ms(c.seconds), c.ms);
  }
  // Three digits are a minimum width, so larger numbers grow the id instead of being cut.
  EXPECT_EQ(numbered_id("asr-", 1000), "asr-1000");
  EXPECT_EQ(numbered_id("beat-", 7), "beat-007");
}

TEST(TranscriptItems, SegmentsBecomeItemsWithPositionIdsAndClippedWords) {
  std::vector<Json> segments = list(R"([
    {"start_sec": 9.75, "end_sec": 12.0, "text": "  hello there ",
     "words": [{"word": " hello ", "start": 9.75, "end": 10.5}, {"word": 5, "text": "x", "start": 10.5, "end": 11},
               {"text": "there", "start": 11.0, "end": 12.0}, {"word": "   ", "start": 11, "end": 11.5}]},
    {"start_sec": 13.0, "end_sec": 13.0, "text": "dropped"},
    {"start_sec": 3.0625, "end_sec": 25.0, "text": 7, "words": [{"word": "late", "start": 19.5, "end": 22}]},
    {"start_sec": 14.0, "end_sec": 15.0, "words": "not a list"}])");
  // The window is 10 to 20 seconds. The zero-length second segment is dropped but still uses up
  // its number, so the ids run 001, 003, 004.
  const std::vector<Json> items = build_transcript_items(segments, 10.0, 20.0);
  ASSERT_EQ(items.size(), 3U);
  // The segment keeps its source start of 9750 while the local start is held to 0. Words are cut
  // to the window, so "hello" starts at 10000. Words are trimmed and blank ones dropped. A numeric
  // "word" drops the entry even though it has a usable "text".
  EXPECT_EQ(items[0], J(R"({"segment_id": "asr-001", "text": "  hello there ", "granularity": "word",
      "source_start_ms": 9750, "source_end_ms": 12000, "local_start_ms": 0, "local_end_ms": 2000,
      "words": [{"word": "hello", "source_start_ms": 10000, "source_end_ms": 10500},
                {"word": "there", "source_start_ms": 11000, "source_end_ms": 12000}]})"));
  // The local end is not held to the window: 25000 - 10000 gives 15000 although the window lasts
  // 10000 ms. The word's end, however, is cut from 22000 to 20000. A numeric segment text becomes
  // empty.
  EXPECT_EQ(items[1], J(R"({"segment_id": "asr-003", "text": "", "granularity": "word",
      "source_start_ms": 3063, "source_end_ms": 25000, "local_start_ms": 0, "local_end_ms": 15000,
      "words": [{"word": "late", "source_start_ms": 19500, "source_end_ms": 20000}]})"));
  // Words that are not a list leave the item at segment granularity, with no words key at all.
  EXPECT_EQ(items[2]["granularity"], "segment");
  EXPECT_FALSE(items[2].contains("words"));
  EXPECT_TRUE(build_transcript_items({}, 0, 1).empty());
}

TEST(TranscriptItems, ClipTranscriptReadsTheWindowOfTheTaskTranscript) {
  const Json transcript = J(R"({"segments": [{"start": 1.0, "end": 3.0, "text": "early"},
                                             {"start": 11.0, "end": 12.5, "text": "inside"}]})");
  // The task transcript names its times "start" and "end", unlike the segments in the previous
  // test. The early segment ends before the window and is left out.
  const Json items = clip_transcript_items(transcript, 10.0, 20.0);
  ASSERT_EQ(items.size(), 1U);
  // Local times count from the clip start: 11.0 - 10.0 seconds is 1000 ms.
  EXPECT_EQ(items[0]["local_start_ms"], 1000);
  EXPECT_EQ(items[0]["source_end_ms"], 12500);
}

TEST(ClipBeats, Roles) {
  // Matching ignores case, and text without a known word falls to context. "Final reaction" is a
  // payoff, so payoff words take precedence over reaction words.
  const std::pair<const char*, const char*> cases[] = {
      {"Window peek", "payoff"}, {"Player reacts", "reaction"}, {"Voice DIALOG", "quote"}, {"Loot crate", "discovery"},
      {"Aim down", "setup"},     {"walking", "context"},         {"", "context"},          {"Final reaction", "payoff"}};
  for (const auto& [text, role] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(beat_role(text), role);
  }
}

TEST(ClipBeats, TimelineEntriesAreHeldToTheClipAndKeepTheirPositionNumbers) {
  const Json highlight = J(R"({"timeline": [
    {"start_sec": 2, "end_sec": 5, "event": "before"},
    {"start_sec": 5, "end_sec": 10, "event": "touches start"},
    {"start_sec": 18, "end_sec": 25, "event": "kill at the end"},
    {"end_sec": 12, "event": "no start"},
    {"start_sec": 12, "end_sec": 11, "event": 5, "label": "ignored"},
    {"start_sec": 13, "label": "Player reacts"}]})");
  // The timeline has entries, so the kill event passed beside it must not produce a beat.
  const Json beats = build_clip_beats(highlight, list(R"([{"type": "kill"}])"), 10.0, 20.0);
  // Gaps in the numbers show the dropped entries: one wholly before the clip and one without a
  // start. An entry that touches the start survives as an instant at 10000. A missing end, or one
  // before the start, becomes the start. A numeric event gives the label "beat" without trying
  // "label", which is read when the event key is absent.
  EXPECT_EQ(beats, J(R"([
    {"beat_id": "beat-002", "role": "context", "label": "touches start", "source_start_ms": 10000,
     "source_end_ms": 10000, "local_start_ms": 0, "local_end_ms": 0},
    {"beat_id": "beat-003", "role": "payoff", "label": "kill at the end", "source_start_ms": 18000,
     "source_end_ms": 20000, "local_start_ms": 8000, "local_end_ms": 10000},
    {"beat_id": "beat-005", "role": "context", "label": "beat", "source_start_ms": 12000,
     "source_end_ms": 12000, "local_start_ms": 2000, "local_end_ms": 2000},
    {"beat_id": "beat-006", "role": "reaction", "label": "Player reacts", "source_start_ms": 13000,
     "source_end_ms": 13000, "local_start_ms": 3000, "local_end_ms": 3000}])"));
  // A non-empty timeline wins even when nothing survives.
  EXPECT_EQ(build_clip_beats(J(R"({"timeline": [{"start_sec": 1, "end_sec": 2}]})"), list(R"([{"type": "kill"}])"),
                             10.0, 20.0),
            Json::array());
}

TEST(ClipBeats, SourceEventsGiveOneBeatEachWithTheRoleOfTheirType) {
  const std::vector<Json> events = list(R"([
    {"type": "elimination", "label": "Sniper shot", "source_start_ms": 12000, "source_end_ms": 25000},
    {"source_start_ms": 1500.5, "source_end_ms": 11000},
    {"type": "movement", "source_start_ms": -3, "source_end_ms": 13000},
    {"type": "loot", "source_start_ms": 15000, "source_end_ms": 14000}])");
  // An empty timeline does not block the source events, unlike a non-empty one whose entries are
  // all dropped.
  const Json beats = build_clip_beats(J(R"({"timeline": []})"), events, 10.0, 20.0);
  // Source times stay as given, even an end of 25000 past the clip or before the start; local
  // times are held to the 10000 ms clip. A fractional or negative start reads as 0. The role
  // follows the type, not the label, and a missing label falls back to the type and then to
  // "event".
  EXPECT_EQ(beats, J(R"([
    {"beat_id": "beat-001", "role": "payoff", "label": "Sniper shot", "source_start_ms": 12000,
     "source_end_ms": 25000, "local_start_ms": 2000, "local_end_ms": 10000},
    {"beat_id": "beat-002", "role": "context", "label": "event", "source_start_ms": 0,
     "source_end_ms": 11000, "local_start_ms": 0, "local_end_ms": 1000},
    {"beat_id": "beat-003", "role": "context", "label": "movement", "source_start_ms": 0,
     "source_end_ms": 13000, "local_start_ms": 0, "local_end_ms": 3000},
    {"beat_id": "beat-004", "role": "discovery", "label": "loot", "source_start_ms": 15000,
     "source_end_ms": 14000, "local_start_ms": 5000, "local_end_ms": 4000}])"));
  // With neither source the result is an empty array, not null.
  EXPECT_EQ(build_clip_beats(Json::object(), {}, 0, 5), Json::array());
}

TEST(HighlightTimeline, ClockLabels) {
  // Seconds are rounded before they are split into fields, so 3599.6 carries over to 1:00:00
  // instead of showing a field of 60. The hour appears from 3600 seconds on: 7509 is 2 * 3600 + 5
  // * 60 + 9. Negative times show as 0:00.
  const std::pair<double, const char*> cases[] = {{7, "0:07"},         {59.5, "1:00"},       {750, "12:30"},
                                                   {3599.4, "59:59"},  {3599.6, "1:00:00"},  {7509, "2:05:09"},
                                                   {-4, "0:00"}};
  for (const auto& [t, label] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(clock_label(t), label);
  }
}

TEST(HighlightTimeline, EntriesAreClampedGivenOneTextKeyAndATimeRange) {
  const Json highlight = J(R"({
    "timeline": [
      {"start_sec": 8.5, "end_sec": 12.25, "event": "  push  ", "key_moment": {}},
      {"start_sec": 1, "end_sec": 5, "event": "before"},
      {"start_sec": 11, "end_sec": 12, "event": 5, "description": "numeric event"},
      {"start_sec": 12.0004, "end_sec": 19.9996, "reason": "only a reason", "key_moment": "text"},
      {"start_sec": 11, "end_sec": "12", "event": "string end"}],
    "source_events": [{"start_sec": 11, "end_sec": 12, "type": "kill"},
                      {"start_sec": 11, "end_sec": 30, "event_type": " kill ", "key_moment": {"type": "kill"}}]})");
  const std::vector<Json> timeline = normalize_window_entries(highlight, "timeline", 10.0, 20.0);
  // Times are clamped to the window and rounded to three decimals, so 12.0004 becomes 12.0. A lone
  // reason is copied into "event" and also kept. A numeric event drops the entry despite its
  // description, and so does an end given as a string.
  EXPECT_EQ(Json(timeline), J(R"([
    {"start_sec": 10.0, "end_sec": 12.25, "event": "push", "time_range": "0:10-0:12", "key_moment": {}},
    {"start_sec": 12.0, "end_sec": 20.0, "event": "only a reason", "reason": "only a reason",
     "time_range": "0:12-0:20", "key_moment": "text"}])"));
  const std::vector<Json> events = normalize_window_entries(highlight, "source_events", 10.0, 20.0);
  // The first event has just a "type", which does not count as its text, so it is dropped. The
  // second is kept with its text trimmed and its end cut from 30 to 20.
  EXPECT_EQ(Json(events), J(R"([{"start_sec": 11.0, "end_sec": 20.0, "event_type": "kill", "time_range": "0:11-0:20",
                                 "key_moment": {"type": "kill"}}])"));
  std::vector<Json> moments;
  const Json timeline_json = timeline;
  const Json events_json = events;
  // Moments are appended in call order, events first. Objects are taken even when empty, while the
  // textual key moment of the timeline is skipped.
  append_key_moment_objects(moments, &events_json);
  append_key_moment_objects(moments, &timeline_json);
  EXPECT_EQ(Json(moments), J(R"([{"type": "kill"}, {}])"));
  EXPECT_TRUE(normalize_window_entries(Json::object(), "timeline", 0, 1).empty());
}

TEST(HighlightEvidence, TextsAndQuotes) {
  // The numeric title and the absent keys are skipped without leaving empty strings.
  EXPECT_EQ(collect_text_fields(J(R"({"reason": "a", "title": 3, "description": "b"})"),
                                {"highlight_type", "title", "reason", "evidence_summary", "description"}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_text_fields(J("[1]"), {"reason"}).empty());
  const Json timeline = J(R"([{"event": "1"}, {}, {"event": 4}, {"event": "  "}, {"event": " 2"}, {"event": "3"},
                              {"event": "4"}, {"event": "5"}, {"event": "6"}, {"event": "7"}])");
  // The limit counts usable texts, not entries: missing, numeric and blank events are passed over
  // until five are found. Texts are returned untrimmed.
  EXPECT_EQ(first_event_texts(&timeline, 5), (std::vector<std::string>{"1", " 2", "3", "4", "5"}));
  // Punctuation and letters outside ASCII act as separators, and runs of them collapse to one
  // space. A quote with nothing left is removed from the list.
  EXPECT_EQ(normalize_quotes({"GG EZ!!", "!!!", "Café time"}), (std::vector<std::string>{"gg ez", "caf time"}));
  EXPECT_EQ(normalize_match_text("  Let's GO!! "), "let s go");
  EXPECT_EQ(normalize_match_text(""), "");
}

TEST(HighlightEvidence, CandidateTimelinesOverlapStrictly) {
  struct Case {
    const char* name;
    const char* entry;
    double w0, w1;
    bool overlaps;
  };
  // Bounds come from "candidate" when that key is present. A null candidate reads as the instant 0
  // and does not fall back to the entry's own 5 to 6, which is why the window 4 to 7 misses it. A
  // missing end equals the start, so 45 alone still falls inside 40 to 50.
  const Case cases[] = {
      {"touching", R"({"candidate": {"start_sec": 30, "end_sec": 60}})", 60, 90, false},
      {"overlapping", R"({"candidate": {"start_sec": 30, "end_sec": 60}})", 59.9, 90, true},
      {"own bounds", R"({"start_sec": 30, "end_sec": 60})", 40, 50, true},
      {"null candidate, window around 0", R"({"candidate": null, "start_sec": 5, "end_sec": 6})", -1, 1, true},
      {"null candidate, window after 0", R"({"candidate": null, "start_sec": 5, "end_sec": 6})", 4, 7, false},
      {"no end, instant inside", R"({"start_sec": 45})", 40, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overlaps_any_window(J(c.entry), {Json{{"start_sec", c.w0}, {"end_sec", c.w1}}}), c.overlaps);
  }
  EXPECT_FALSE(overlaps_any_window(J(R"({"start_sec": 1, "end_sec": 2})"), {}));
  const Json candidates = J(R"([{"start_sec": 0, "end_sec": 10, "events": [{"id": 1}, {"id": 2}]},
                                {"start_sec": 50, "end_sec": 60, "events": [{"id": 3}]},
                                {"start_sec": 5, "end_sec": 15, "events": "none"},
                                {"start_sec": 8, "end_sec": 9, "events": [{"id": 1}]}])");
  const std::vector<Json> overlapping =
      overlapping_candidate_timelines(&candidates, {J(R"({"start_sec": 5, "end_sec": 20})")});
  ASSERT_EQ(overlapping.size(), 3U);
  // Events are joined in entry order and repeated ids are kept. The entry whose events are text
  // overlaps but adds nothing.
  EXPECT_EQ(Json(collect_candidate_events(Json(overlapping))), J(R"([{"id": 1}, {"id": 2}, {"id": 1}])"));
}

TEST(HighlightBatchInputs, SessionsLoseStrategyFieldsAndCandidatesGiveWindows) {
  // The first session fills the strategy, supplement and guidance fields, so their absence
  // afterwards proves removal; the second leaves them unset.
  GameSession merged{.game_name = Json("g"), .highlight_strategy_json = J(R"({"k": 1})")};
  merged.highlight_prompt_supplement = Json("a");
  merged.editing_methods_supplement = Json("b");
  merged.highlight_guidance = Json("c");
  merged.editing_guidance = Json("d");
  const std::vector<Json> stripped =
      strip_session_strategy_fields({merged, GameSession{.game_name = Json("h"), .fallback_session = true}});
  ASSERT_EQ(stripped.size(), 2U);
  for (const char* key : {"highlight_strategy_json", "editing_methods_json", "highlight_prompt_supplement",
                          "editing_methods_supplement", "highlight_guidance", "editing_guidance"}) {
    EXPECT_FALSE(stripped[0].contains(key)) << key;
    EXPECT_FALSE(stripped[1].contains(key)) << key;
  }
  // The expected value is the full session record minus the same keys, so the comparison also
  // fails if stripping touches another field.
  Json expected = game_session_json(merged);
  for (const char* key : {"highlight_strategy_json", "editing_methods_json", "highlight_prompt_supplement",
                          "editing_methods_supplement", "highlight_guidance", "editing_guidance"})
    expected.erase(key);
  EXPECT_EQ(stripped[0], expected);
  EXPECT_EQ(stripped[1]["game_name"], "h");
  EXPECT_EQ(stripped[1]["fallback_session"], true);
  // Candidate bounds are copied as they stand: a candidate without an end gives the reversed
  // window 5 to 0, so consumers must cope with that.
  const std::vector<TimeRange> windows = candidate_windows({{.start_sec = 40, .end_sec = 50}, {.start_sec = 5}});
  ASSERT_EQ(windows.size(), 2U);
  EXPECT_EQ(windows[0].start_sec, 40);
  EXPECT_EQ(windows[0].end_sec, 50);
  EXPECT_EQ(windows[1].start_sec, 5);
  EXPECT_EQ(windows[1].end_sec, 0.0);
}

TEST(HighlightCollectors, HighlightObjectsOfAnAnswer) {
  struct Case {
    const char* name;
    const char* result;
    const char* expected;
  };
  // A "highlights" list is final even when empty. The fallback key is read when "highlights" is
  // not a list, and elements that are not objects are skipped.
  const Case cases[] = {
      {"list", R"([{"a": 1}, "x", 3, {"b": 2}])", R"([{"a": 1}, {"b": 2}])"},
      {"empty highlights do not fall back", R"({"highlights": [], "highlighted_candidates": [{"a": 1}]})", "[]"},
      {"text highlights fall back", R"({"highlights": "x", "highlighted_candidates": [{"a": 1}]})", R"([{"a": 1}])"},
      {"text", R"("x")", "[]"},
      {"null", "null", "[]"},
      {"neither list", R"({"highlights": {}, "other": []})", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json(collect_highlight_objects(J(c.result))), J(c.expected));
  }
}

TEST(HighlightCollectors, ValidationThresholdAndAppending) {
  const std::vector<HighlightBatch> batches = batch_per_candidate({{.start_sec = 1}, {.start_sec = 2}});
  ASSERT_EQ(batches.size(), 2U);
  ASSERT_EQ(batches[1].size(), 1U);
  EXPECT_EQ(batches[1][0].start_sec, 2);

  std::vector<Json> session;
  // Returning no value rejects a highlight, and a returned value is what gets collected.
  const HighlightValidator keep_kept = [](Json h) -> std::optional<Json> {
    if (h.value("drop", false)) return std::nullopt;
    return h;
  };
  collect_validated_highlights(keep_kept, list(R"([{"n": 1}, {"n": 2, "drop": true}])"), session);
  // A second call adds to the same vector, so batches of one session accumulate in call order.
  collect_validated_highlights(keep_kept, list(R"([{"n": 3}])"), session);
  EXPECT_EQ(Json(session), J(R"([{"n": 1}, {"n": 3}])"));

  std::vector<Json> scored = list(R"([{"highlight_score": 0.65}, {"highlight_score": 0.64, "score": 0.9},
                                      {"score": 0.7}, {"highlight_score": "0.9", "score": 0.3},
                                      {"confidence": 0.95}])");
  // The threshold is inclusive. "highlight_score" takes precedence, so 0.64 is dropped in spite of
  // a score of 0.9. "score" counts when the first key is absent, and "confidence" is not a
  // substitute.
  retain_highlights_at_threshold(scored, 0.65);
  EXPECT_EQ(Json(scored), J(R"([{"highlight_score": 0.65}, {"score": 0.7}])"));

  std::vector<Json> all = list(R"([{"n": 0}])");
  // The highlights are copied, so the session list still holds its two entries afterwards.
  append_session_highlights(all, session);
  EXPECT_EQ(Json(all), J(R"([{"n": 0}, {"n": 1}, {"n": 3}])"));
  EXPECT_EQ(session.size(), 2U);
}

TEST(VisualRegions, BoxesAreNormalisedAndHeldToTheFrame) {
  const FrameSize hd{1920, 1080};
  struct Case {
    const char* name;
    const char* observation;
    std::optional<FrameSize> frame;
    const char* expected;  // null: dropped
  };
  // Pixels are divided by the frame and rounded to six decimals: 1280 / 1920 is 0.666667. Without
  // a frame size they cannot be converted and the box is dropped. "px " is not the pixel unit, so
  // 1280 is read as a fraction and held to 1, leaving no width. That box survives because sizes
  // are tested for being positive before clamping. A negative x moves to 0 without shortening the
  // width.
  const Case cases[] = {
      {"pixels", R"({"x": 1280, "y": 0, "width": 640, "height": 360, "unit": "PX"})", hd,
       R"({"x": 0.666667, "y": 0.0, "width": 0.333333, "height": 0.333333})"},
      {"pixels without a frame", R"({"x": 1280, "y": 0, "width": 640, "height": 360, "unit": "px"})", std::nullopt,
       "null"},
      {"unknown unit is normalised", R"({"x": 1280, "y": 0, "width": 640, "height": 360, "unit": "px "})", hd,
       R"({"x": 1.0, "y": 0.0, "width": 0.0, "height": 1.0})"},
      {"width held to the edge", R"({"bbox": {"x": 0.9, "y": 0.1, "width": 0.5, "height": 0.2}})", std::nullopt,
       R"({"x": 0.9, "y": 0.1, "width": 0.1, "height": 0.2})"},
      {"negative x", R"({"x": -0.2, "y": 0, "width": 0.5, "height": 0.5})", std::nullopt,
       R"({"x": 0.0, "y": 0.0, "width": 0.5, "height": 0.5})"},
      {"zero width", R"({"x": 0.1, "y": 0, "width": 0, "height": 0.5})", std::nullopt, "null"},
      {"negative height", R"({"x": 0.1, "y": 0, "width": 0.2, "height": -0.5})", std::nullopt, "null"},
      {"missing y", R"({"x": 0.1, "width": 0.2, "height": 0.5})", std::nullopt, "null"},
      {"text", R"("left")", std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> box = normalize_region_bbox(J(c.observation), c.frame);
    // A dropped box is turned into JSON null so that it can be compared with the "null" text of
    // the table.
    EXPECT_EQ(box.value_or(nullptr), J(c.expected));
  }
}

TEST(VisualRegions, HighlightObservationsThenSourceEventTargets) {
  const Json highlight = J(R"({"visual_regions": {
      "facecam": {"x": 0.7, "y": 0.05, "width": 0.25, "height": 0.2, "confidence": 0.9},
      "gameplay": [{"x": 0, "y": 0, "width": 1, "height": 1, "start_sec": 30}],
      "map": "left",
      "target": [{"bbox": {"x": 0.5, "y": 0.5, "width": 0.1, "height": 0.1}, "end_sec": 13}]},
    "regions": {"map": {"x": 0, "y": 0, "width": 0.2, "height": 0.2}}})");
  const std::vector<Json> events = list(R"([
    {"event_id": "event-001", "source_start_ms": 12500, "source_end_ms": 13000, "confidence": 0.8,
     "bbox": {"bbox": {"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}}},
    {"event_id": "event-002", "bbox": {"x": 0.1, "y": 0.1, "width": 0}},
    {"source_start_ms": 14000, "bbox": {"x": 0.3, "y": 0.3, "width": 0.2, "height": 0.2}}])");
  // Highlight observations borrow missing times from the clip, here 12000 and 20500, but a given
  // start of 30 seconds is not clamped. Event targets follow them and borrow nothing: an absent
  // end, confidence or id stays null. The event box may be nested one level deeper. The unusable
  // map and the zero-width event leave no entry.
  EXPECT_EQ(build_visual_regions(highlight, events, 12.0, 20.5, std::nullopt), J(R"({
    "facecam": [{"source_start_ms": 12000, "source_end_ms": 20500, "confidence": 0.9,
                 "bbox": {"x": 0.7, "y": 0.05, "width": 0.25, "height": 0.2}}],
    "gameplay": [{"source_start_ms": 30000, "source_end_ms": 20500, "confidence": null,
                  "bbox": {"x": 0.0, "y": 0.0, "width": 1.0, "height": 1.0}}],
    "target": [{"source_start_ms": 12000, "source_end_ms": 13000, "confidence": null,
                "bbox": {"x": 0.5, "y": 0.5, "width": 0.1, "height": 0.1}},
               {"source_start_ms": 12500, "source_end_ms": 13000, "confidence": 0.8, "event_id": "event-001",
                "bbox": {"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}},
               {"source_start_ms": 14000, "source_end_ms": null, "confidence": null, "event_id": null,
                "bbox": {"x": 0.3, "y": 0.3, "width": 0.2, "height": 0.2}}]})"));
  // A present "visual_regions" hides "regions", even when it is null.
  EXPECT_EQ(build_visual_regions(J(R"({"visual_regions": null, "regions": {"map": {"x": 0, "y": 0, "width": 1,
                                      "height": 1}}})"),
                                 {}, 0, 1, std::nullopt),
            Json::object());
  // With "visual_regions" absent the older-style key is read, and a single region object becomes a
  // list of one.
  EXPECT_EQ(build_visual_regions(J(R"({"regions": {"map": {"x": 0, "y": 0, "width": 1, "height": 1}}})"), {}, 0, 1,
                                 std::nullopt)["map"].size(),
            1U);
}

}  // namespace
}  // namespace qv::smart_clip
