/*
 * Checks which caption preset is chosen for a list of clips, which are built in place as JSON.
 * timed_segment gives a transcript a known number of words per second, and with lays the fields a
 * row needs over a shared base clip, so that neighbouring rows differ in little. Speech rate,
 * keywords, score, motion and face-cam fields feed the choice, and the rows settle which one wins
 * when several apply.
 */
#include "caption_style.h"

#include <string>

#include <gtest/gtest.h>

namespace qv::captions {
namespace {

using Json = nlohmann::json;

// A transcript segment of `count` timed words spread over `duration_ms`.
Json timed_segment(int count, double duration_ms) {
  Json words = Json::array();
  for (int i = 0; i < count; ++i) {
    words.push_back({{"word", "w"}, {"source_start_ms", i * 10.0}, {"source_end_ms", i * 10.0 + 5.0}});
  }
  // The rate the tests rely on is count over duration_ms: 40 words in 10000 ms are 4 per second.
  return {{"words", words}, {"source_start_ms", 0}, {"source_end_ms", duration_ms}};
}

// Takes the clip by value, so the shared base stays as it was for later rows. update replaces a
// key that is already there, which lets a row overwrite "highlight_type".
Json with(Json clip, const Json& extra) {
  clip.update(extra);
  return clip;
}

TEST(CaptionStyle, PresetTable) {
  const Json fast = {{"transcript", {timed_segment(40, 10000)}}, {"highlight_type", "discovery"}};
  // 30 words in 10 s are 3.0 per second, just under the 3.2 of fast speech, so the rows built on
  // this clip are decided by their other fields.
  const Json three_per_second = {{"transcript", {timed_segment(30, 10000)}}, {"highlight_type", "clutch_moment"}};
  const Json facecam_reaction = {{"visual_regions", {{"facecam", {{{"x", 0}}}}}}, {"intent", "reaction"}};
  struct Case {
    const char* name;
    std::vector<Json> clips;
    std::string_view expected;
  };
  // A combat keyword needs energy beside it: a score of 0.8 or a motion intensity of 0.75 is
  // enough, while a score of 0.5 with an intensity of 0.7 is not. Setting "highlight_type" to "x"
  // removes the base clip's own "clutch_moment", leaving the summary or event under test as the
  // only possible match. The slow row has 10 words in 8 s, 1.25 per second.
  const Case cases[] = {
      {"no clips", {}, kPresetHookBubble},
      {"no fields", {Json::object()}, kPresetHookBubble},
      {"fast timed speech beats keywords", {fast}, kPresetSingbackItalic},
      {"combat with high score", {with(three_per_second, {{"score", 0.8}})}, kPresetEveryHand},
      {"combat with an intense motion item", {with(three_per_second, {{"score", 0.5},
                                                                       {"motion_profile", {{{"intensity", 0.75}}}}})},
       kPresetEveryHand},
      {"combat without energy falls through", {with(three_per_second, {{"score", 0.5},
                                                                        {"motion_profile", {{{"intensity", 0.7}}}}})},
       kPresetHookBubble},
      {"discovery without timings", {{{"key_moment", {{"label", "Item_Discovery"}}}}}, kPresetSingbackGreen},
      {"slow untimed speech",
       {{{"transcript", {{{"text", "one two three four five six seven eight nine ten"},
                          {"local_start_ms", 0}, {"local_end_ms", 8000}}}}}},
       kPresetSingbackGreen},
      {"face-cam reaction with speech but no durations",
       {with(facecam_reaction, {{"transcript", {{{"text", "so funny"}}}}})}, kPresetSingbackGreen},
      {"face-cam reaction without speech", {facecam_reaction}, kPresetEveryGlobe},
      {"empty face-cam region", {{{"visual_regions", {{"facecam", Json::array()}}}, {"intent", "reaction"}}},
       kPresetHookBubble},
      // Every keyword piece is preceded by a space, so " kill" matches a
      // leading "Kill" but not "skill"; fast speech needs 3.2 words per second.
      {"Double Kill", {with(three_per_second, {{"highlight_type", "x"}, {"summary", "Double Kill"}, {"score", 1}})},
       kPresetEveryHand},
      {"kill at the start", {with(three_per_second, {{"highlight_type", "kill_streak"}, {"score", 1}})},
       kPresetEveryHand},
      {"skill is no kill", {with(three_per_second, {{"highlight_type", "x"}, {"summary", "skill"}, {"score", 1}})},
       kPresetHookBubble},
      {"Final Elimination!", {with(three_per_second, {{"highlight_type", "x"}, {"summary", "Final Elimination!"},
                                                       {"score", 1}})},
       kPresetEveryHand},
      // An event with a non-string "type" is skipped, not read by "event_type".
      {"event type of the wrong kind", {with(three_per_second, {{"highlight_type", "x"}, {"score", 1},
                                                                 {"events", {{{"type", 1}, {"event_type", "impact"}}}}})},
       kPresetHookBubble},
      {"event_type when type is absent", {with(three_per_second, {{"highlight_type", "x"}, {"score", 1},
                                                                   {"events", {{{"event_type", "impact"}}}}})},
       kPresetEveryHand},
      // Measures add up across clips: 20 + 20 timed words over 5 s + 5 s.
      {"measures add up over clips", {{{"transcript", {timed_segment(20, 5000)}}},
                                      {{"transcript", {timed_segment(20, 5000)}}}},
       kPresetSingbackItalic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_caption_style_preset(c.clips), c.expected);
  }
}

TEST(CaptionStyle, ChineseTextWithoutSpacesCountsHalfTheCharacters) {
  // 4 characters count as 2 words (1.0 per second: slow); 5 count as 3,
  // which over 1.8 s is just above the slow limit (2 would be below it).
  const auto clip = [](const char* text, double ms) {
    // There is no "words" list, so the count has to come from the text itself.
    return Json{{"transcript", {{{"text", text}, {"source_start_ms", 0}, {"source_end_ms", ms}}}}};
  };
  const std::vector<Json> four = {clip("\u4f60\u597d\u4e16\u754c", 2000)};
  // The fifth character shows that halves round up: 3 words over 1.8 s are about 1.67 per second,
  // whereas 2 would be about 1.11 and still slow.
  const std::vector<Json> five = {clip("\u4f60\u597d\u4e16\u754c\u554a", 1800)};
  EXPECT_EQ(choose_caption_style_preset(four), kPresetSingbackGreen);
  EXPECT_EQ(choose_caption_style_preset(five), kPresetHookBubble);
  const std::vector<std::string_view> needles = {"zzz", ""};
  // "zzz" isn't in "abc", so the match comes from the empty needle, which every string contains.
  EXPECT_TRUE(contains_any("abc", needles));
}

}  // namespace
}  // namespace qv::captions
