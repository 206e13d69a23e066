// The record builders of the editable project and the clip layouts.
#include "local_analysis/project_segments.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using json = nlohmann::json;

// Wraps one record in a list and returns the single segment built from it. The defaults leave the
// manifest, the editing script and the clips empty, so a test passes only what it varies. at(0)
// throws if the builder gives no segment.
json segment_of(const json& record, const json& manifest = json::object(), const json& editing = json::object(),
                const std::vector<json>& clips = {}) {
  return build_video_spec_segments({record}, manifest, editing, clips).at(0);
}

TEST(VideoSpecSegments, TimesIntensityAndTexts) {
  const json s = segment_of(json::parse(
      R"({"highlight_id":"h1","start_sec":12.3456,"end_sec":14.0,"effect":"Zoom + speed","caption":"cap","title":"t"})"));
  // 12.3456 s is 12345.6 ms and rounds up to 12346. The target duration agrees with the two
  // rounded ends: 14000 - 12346 = 1654.
  EXPECT_EQ(s["sourceStartMs"], 12346);
  EXPECT_EQ(s["sourceEndMs"], 14000);
  EXPECT_EQ(s["targetDurationMs"], 1654);
  // Comparing the whole array also fixes the member set: an extra or missing member of the effect
  // fails here.
  EXPECT_EQ(s["effects"], json::parse(R"([{"durationMs":900,"id":"effect-1","priority":50,"startMs":0,"type":"impact_zoom_blur"}])"));
  EXPECT_EQ(s["id"], "h1");
  EXPECT_EQ(s["subtitle"], "cap");
  EXPECT_EQ(s["sourceMediaId"], "main");

  struct Case {
    const char* record;
    std::uint64_t intensity;
  };
  // The steps lie at 0.9, 0.75 and 0.55, each belonging to the higher intensity, and even a
  // negative score gives 2. A "score" that is present but null does not fall through to
  // "highlight_score": the result is the default 3, whereas the same 0.95 without a "score" member
  // gives 5.
  const Case scores[] = {{R"({"score":0.9})", 5},  {R"({"score":0.8999})", 4}, {R"({"score":0.75})", 4},
                         {R"({"score":0.55})", 3}, {R"({"score":0.5499})", 2}, {R"({"score":-1})", 2},
                         {R"({"score":null,"highlight_score":0.95})", 3},      {R"({})", 3},
                         {R"({"highlight_score":0.95})", 5}};
  for (const auto& c : scores) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(segment_of(json::parse(c.record))["intensity"], c.intensity);
  }
  // An end before the start would give -1000 ms; the duration stops at 0 and the effect is
  // shortened with it, so neither goes negative.
  const json backwards = segment_of(json::parse(R"({"highlight_id":1,"start_sec":5,"end_sec":4,"effect":"replay","caption":"c"})"));
  EXPECT_EQ(backwards["targetDurationMs"], 0);
  EXPECT_EQ(backwards["effects"][0]["durationMs"], 0);
  // A start given as text is not parsed: "3" counts as 0, not as 3000 ms.
  EXPECT_EQ(segment_of(json::parse(R"({"start_sec":"3","end_sec":-2})"))["sourceStartMs"], 0);

  std::string wide;
  // Each "é" takes two bytes in UTF-8, so this title is 72 bytes but 36 characters long. It must
  // come back uncut, which a limit counted in bytes would break.
  for (int i = 0; i < 36; ++i) wide += "é";
  // A long title ends at a word boundary with an ellipsis, 36 characters at most.
  struct Title {
    std::string given;
    std::string shown;
  };
  // The ellipsis is one of the 36 characters, leaving 35 for text: "Ranked ace in the final round,
  // then" is exactly 35 long and stays. A cut that leaves a quote open drops the quote mark, a
  // closed pair like "kept" survives, and a comma before the ellipsis goes. Without a word
  // boundary the cut falls at 35 characters, and losing the open quote then leaves 34.
  const Title titles[] = {
      {wide, wide},
      {"Clutch elimination: \"Enemy on the left flank\"", "Clutch elimination: Enemy on the\u2026"},
      {"Clutch elimination: \u201CEnemy on the left flank\u201D", "Clutch elimination: Enemy on the\u2026"},
      {"Ranked ace in the final round, overtime clutch", "Ranked ace in the final round\u2026"},
      {"Ranked ace in the final round, then a clutch", "Ranked ace in the final round, then\u2026"},
      {"Quote \"kept\" whole across the limit of the title", "Quote \"kept\" whole across the limit\u2026"},
      {std::string(40, 'x'), std::string(35, 'x') + "\u2026"},
      {"\"" + std::string(40, 'x'), std::string(34, 'x') + "\u2026"},
  };
  for (const Title& t : titles) {
    SCOPED_TRACE(t.given);
    EXPECT_EQ(segment_of(json{{"title", t.given}})["title"], t.shown);
  }
  // The title falls back to the description, and to the fixed word "Highlight" when the record has
  // neither.
  EXPECT_EQ(segment_of(json{{"description", "d"}})["title"], "d");
  EXPECT_EQ(segment_of(json::object())["title"], "Highlight");
  // Without an effect source (default editing script, no highlight_id) the subtitle is the reason.
  const json plain = segment_of(json{{"id", "a"}, {"reason", "r"}, {"effect", "replay"}});
  EXPECT_EQ(plain["effects"], json::array());
  EXPECT_EQ(plain["subtitle"], "r");
}

TEST(VideoSpecSegments, WordTables) {
  struct Case {
    const char* text;
    const char* type;  // "" for none
  };
  // Case does not matter and the word may stand anywhere in the text. When two words match, the
  // order of the checks decides: "shake and flash" is a shake.
  const Case effects[] = {{"REPLAY it", "replay_badge"}, {"shake and flash", "shake"}, {"lock-on", "target_lock"},
                          {"zoom speed", "impact_zoom_blur"}, {"Flash", "flash_white"}, {"", ""}, {"calm", ""}};
  for (const auto& c : effects) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(effect_type_for_text(c.text).value_or(""), c.type);
  }
  // The words are looked for in several members of the record: reason, type, description and
  // editing method. "final double kill" holds words of two types and the clutch wins; a record
  // without a match is a combat payoff.
  const Case moments[] = {{R"({"reason":"final double kill"})", "clutch_moment"},
                          {R"({"type":"Big REACTION"})", "reaction_quote"},
                          {R"({"description":"a quote"})", "reaction_quote"},
                          {R"({"editing_method":"double"})", "double_elimination"},
                          {R"({})", "combat_payoff"}};
  for (const auto& c : moments) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(moment_type_for(json::parse(c.text), json::object()), c.type);
  }
}

TEST(VideoSpecSegments, IdsAndClipMatching) {
  // The lambda is called at once with "c1". The region covers the whole frame with confidence 0.9,
  // which is enough for the segment to get a "reframe" member.
  const json gameplay_clip = [](const char* id) {
    return json{{"clip_id", id},
                {"visual_regions", {{"gameplay", {{{"bbox", {{"x", 0.0}, {"y", 0.0}, {"width", 1.0}, {"height", 1.0}}}, {"confidence", 0.9}}}}}}};
  }("c1");
  // The records have no id, so clips are matched by position: records 0 and 1 get clips 0 and 1,
  // and record 2 finds none. The made-up ids count from 1, padded to three digits.
  std::vector<json> clips = {gameplay_clip, gameplay_clip};
  const auto segs = build_video_spec_segments({json::object(), json::object(), json::object()}, json::object(),
                                              json::object(), clips);
  EXPECT_EQ(segs[0]["id"], "seg-001");
  EXPECT_EQ(segs[2]["id"], "seg-003");
  EXPECT_TRUE(segs[0].contains("reframe"));
  EXPECT_TRUE(segs[1].contains("reframe"));
  EXPECT_FALSE(segs[2].contains("reframe"));

  // An id equal to the third clip's "clip_id" takes that clip from the first segment.
  json third = gameplay_clip;
  third["clip_id"] = "wanted";
  third["visual_regions"]["gameplay"][0]["bbox"]["x"] = 0.25;
  // The first two clips carry no regions. Matching by position would pair the record with "x" and
  // give no reframe, so the 0.25 below can only come from the match by id.
  clips = {json{{"clip_id", "x"}}, json{{"clip_id", "y"}}, third};
  const json s = build_video_spec_segments({json{{"id", "wanted"}}}, json::object(), json::object(), clips).at(0);
  EXPECT_EQ(s["reframe"]["primaryRegion"]["x"], 0.25);

  // An editing-script segment points at its highlight for texts and scores.
  const json manifest = json::parse(R"({"highlights":[{"id":"h","title":"From highlight","score":0.95,"reason":"hr"}]})");
  const json editing = json::parse(R"({"segments":[{"highlight_id":"h","effect":"flash","start_sec":1,"end_sec":2}]})");
  // The segment has no title, score or reason of its own; they come from highlight "h", whose 0.95
  // makes the intensity 5. The effect is read from the segment itself.
  const json e = build_video_spec_segments({editing["segments"][0]}, manifest, editing, {}).at(0);
  EXPECT_EQ(e["title"], "From highlight");
  EXPECT_EQ(e["intensity"], 5);
  EXPECT_EQ(e["effects"][0]["type"], "flash_white");
  EXPECT_EQ(e["subtitle"], "hr");
}

// A third argument that is not null replaces the number, so a test can pass a confidence of
// another JSON type; the second argument is then ignored. The box keeps its size and height on the
// frame, only x varies.
json observation(double x, double confidence_or_neg, const json& confidence = nullptr) {
  return {{"bbox", {{"x", x}, {"y", 0.1}, {"width", 0.2}, {"height", 0.2}}},
          {"confidence", confidence.is_null() ? json(confidence_or_neg) : confidence}};
}

TEST(ClipReframeLayout, PresetsTiesAndFocus) {
  EXPECT_FALSE(build_clip_reframe_layout(json::object()));
  EXPECT_FALSE(build_clip_reframe_layout(json::parse(R"({"visual_regions":{"gameplay":[],"facecam":[],"map":[]}})")));

  struct Case {
    const char* name;
    json regions;
    const char* preset;
    std::vector<std::string> frame_ids;
  };
  // A facecam counts from 0.7 upward, and a map alone does not change the fullscreen preset. The
  // order of the frame ids is part of the expectation. The map's confidence "0.85" is text, yet it
  // is read as a number.
  const Case cases[] = {
      {"map only", {{"map", {observation(0.5, 0.8)}}}, "fullscreen", {"gameplay"}},
      {"facecam below threshold", {{"gameplay", {observation(0.1, 0.9)}}, {"facecam", {observation(0.6, 0.69)}}},
       "fullscreen", {"gameplay"}},
      {"facecam at threshold", {{"gameplay", {observation(0.1, 0.9)}}, {"facecam", {observation(0.6, 0.7)}}},
       "small-facecam", {"gameplay", "facecam"}},
      {"facecam and map", {{"facecam", {observation(0.6, 0.9)}}, {"map", {observation(0.7, 0, "0.85")}}}, "mosaic",
       {"facecam", "map", "gameplay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = build_clip_reframe_layout(json{{"visual_regions", c.regions}});
    ASSERT_TRUE(layout);
    EXPECT_EQ((*layout)["layoutPreset"], c.preset);
    std::vector<std::string> ids;
    for (const auto& f : (*layout)["frames"]) ids.push_back(f["id"]);
    EXPECT_EQ(ids, c.frame_ids);
  }
  const auto map_only = build_clip_reframe_layout(json{{"visual_regions", {{"map", {observation(0.5, 0.8)}}}}});
  EXPECT_EQ((*map_only)["primaryRegion"], json::parse(R"({"x":0.0,"y":0.0,"width":1.0,"height":1.0})"));
  // The map's own centre would be 0.5 + 0.2 / 2 = 0.6. The focus of 0.5 is the centre of the whole
  // frame, so the map does not steer it.
  EXPECT_EQ((*map_only)["focusX"], 0.5);
  EXPECT_FALSE(map_only->contains("secondaryRegion"));

  // Equal confidences: the later observation wins; a bbox that is no object never counts.
  const json ties = {{"visual_regions",
                      {{"gameplay",
                        {observation(0.1, 0.9), observation(0.3, 0.9), json{{"bbox", json::array()}, {"confidence", 1.0}}}}}}};
  EXPECT_EQ((*build_clip_reframe_layout(ties))["primaryRegion"]["x"], 0.3);
  // Text that is no number gives no confidence, and true is not taken as 1, so neither observation
  // is a candidate.
  EXPECT_FALSE(best_visual_region(json{{"visual_regions", {{"facecam", {observation(0.1, 0, "high")}}}}}, "facecam"));
  EXPECT_FALSE(best_visual_region(json{{"visual_regions", {{"facecam", {observation(0.1, 0, true)}}}}}, "facecam"));

  // The box reaches beyond the frame: its centre 0.8 + 0.6 / 2 = 1.1 is limited to 1.0, while 0.1
  // + 0.2 / 2 = 0.2 stays as computed.
  const auto clamped = build_clip_reframe_layout(json::parse(
      R"({"visual_regions":{"gameplay":[{"bbox":{"x":0.8,"y":0.1,"width":0.6,"height":0.2},"confidence":0.9}]}})"));
  EXPECT_EQ((*clamped)["focusX"], 1.0);
  EXPECT_DOUBLE_EQ((*clamped)["focusY"].get<double>(), 0.2);
  // A missing width counts as 1, so the centre lies at 0.1 + 0.5 = 0.6.
  const auto no_width = build_clip_reframe_layout(json::parse(
      R"({"visual_regions":{"gameplay":[{"bbox":{"x":0.1,"y":0.1,"height":0.2},"confidence":0.9}]}})"));
  EXPECT_DOUBLE_EQ((*no_width)["focusX"].get<double>(), 0.6);
}

TEST(Summaries, CopyMembersOrDefault) {
  // A member that is present is copied as it stands, even text where a number is usual. Only
  // absent members get a default, and members outside the summary, like "extra", are dropped.
  EXPECT_EQ(summarize_sessions({json{{"start_sec", "x"}, {"extra", 1}}}).at(0),
            json::parse(R"({"end_sec":0.0,"reason":"","start_sec":"x"})"));
  // Null counts as present: "score" stays null and does not become 0.0.
  EXPECT_EQ(summarize_candidates({json{{"score", nullptr}, {"tags", json::array()}}}).at(0),
            json::parse(R"({"end_sec":0.0,"evidence_asr_text":"","evidence_audio_path":null,
                            "evidence_frame_timestamps_sec":[],"reason":"","score":null,"signals":{},"start_sec":0.0})"));
}

}  // namespace
}  // namespace qv::app
