// Clip items from the highlight script and the single-clip understanding
// document (proxy size from real PNG and JPEG headers, duration, records).
#include <gtest/gtest.h>

#include <fstream>

#include "local_smart_clip/clips/single_clip_understanding.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

Json J(const char* text) { return Json::parse(text); }
std::vector<Json> list(const char* text) { return J(text).get<std::vector<Json>>(); }
// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  return *json::from_value<std::vector<GameSession>>(Json(values));
}

// Six highlights go in and three come out, and they are checked by position, so a change in what
// is dropped shifts every index below. 10 to 10.999 is shorter than one second, the string start
// is not taken as a time, and 70 to 80 lies past the 60 s limit.
TEST(ClipItems, BoundsSessionsIdsAndNormalisedFields) {
  const std::vector<GameSession> sessions =
      game_sessions(list(R"([{"start_sec": 0, "end_sec": 14}, {"start_sec": 6, "end_sec": 30}, {"start_sec": 40}])"));
  const Json script = J(R"({"highlights": [
    {"start_sec": 10, "end_sec": 10.999},
    {"start_sec": "1", "end_sec": 20},
    {"start_sec": 10, "end_sec": 11, "highlight_score": 1.4, "description": "  ", "reason": " r ",
     "key_moment": null},
    {"start_sec": -5, "end_sec": 12, "session_index": 7, "highlight_score": "x", "score": 0.3, "reason": " r ",
     "id": "mine", "candidate_index": 2.0},
    {"start_sec": 55, "end_sec": 90, "session_index": 1, "confidence": -1, "highlight_type": ""},
    {"start_sec": 70, "end_sec": 80}]})");
  const std::vector<Json> items = build_clip_items(script, sessions, 60.0);
  ASSERT_EQ(items.size(), 3U);
  // The id counts the place in the script, third, not the place among the kept items. Score 1.4 is
  // clamped to 1.0, and a blank description that is present becomes empty without borrowing the
  // reason. 10 to 11 shares 1 s with each of the first two sessions, and the later one, index 1,
  // is expected.
  EXPECT_EQ(Json(items[0]), J(R"({"id": "clip-003", "start_sec": 10.0, "end_sec": 11.0, "score": 1.0,
      "highlight_score": 1.0, "confidence": 0.0, "title": "", "description": "", "reason": " r ",
      "highlight_type": "gameplay", "evidence_summary": "", "timeline": [], "session_index": 1,
      "candidate_index": 0, "key_moment": null})"));
  EXPECT_EQ(items[1]["id"], "mine");
  EXPECT_EQ(items[1]["start_sec"], 0.0);
  // "x" is not a number, so the score falls through to the next field that is one, 0.3.
  EXPECT_EQ(items[1]["score"], 0.3);
  EXPECT_EQ(items[1]["description"], "r");
  EXPECT_EQ(items[1]["session_index"], 0);  // 7 names no session: 12 s with the first beats 6 s with the second
  EXPECT_EQ(items[2]["end_sec"], 60.0);
  // Index 1 names an existing session, so it stands although 55 to 60 does not touch that
  // session's 6 to 30.
  EXPECT_EQ(items[2]["session_index"], 1);  // its own index
  // 10 to 18 shares 4 s with the first session (10 to 14) and 8 s with the second, which takes the
  // clip.
  EXPECT_EQ(build_clip_items(J(R"({"highlights": [{"start_sec": 10, "end_sec": 18}]})"), sessions, 60)[0]
                ["session_index"],
            1);  // 4 s with each of the first two: the later wins
  // An empty type that is present stays empty; "gameplay" fills in where the field is absent, as
  // in clip-003.
  EXPECT_EQ(items[2]["highlight_type"], "");
  EXPECT_TRUE(build_clip_items(J(R"({"highlights": {}})"), sessions, 60).empty());
}

TEST(SingleClipUnderstanding, ProxySizeFromImageHeadersAndDurationFromTheLatestEnd) {
  test::ScratchDir dir("single-clip");
  for (const char* name : {"frame.png", "frame.jpg"}) {
    const auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                      "testsrc2=size=64x36", "-frames:v", "1",
                                                      (dir.path() / name).string()}});
    ASSERT_TRUE(made && made->status.success());
  }
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir.path() / "broken.png") << "not an image";
  EXPECT_EQ(image_header_size(dir.path() / "frame.jpg").value().width, 64U);
  EXPECT_EQ(image_header_size(dir.path() / "frame.jpg").value().height, 36U);
  EXPECT_FALSE(image_header_size(dir.path() / "missing.png").has_value());

  const std::vector<AnalysisFrame> frames = {
      {0, dir.path() / "missing.png"}, {1, dir.path() / "broken.png"}, {2, dir.path() / "frame.png"}};
  const Json transcript = J(R"({"segments": [{"start": 0, "end": 2.0625, "text": "go"}]})");
  // The latest end among session 1.5, clip 2 and transcript 2.0625 sets the duration: 2062.5 ms,
  // exact in binary, with the half rounded up to 2063. The missing and the broken frame still
  // count towards frame_count, while the size comes from the third.
  const Json doc = build_single_clip_understanding(frames, 7, transcript, {GameSession{.end_sec = 1.5}},
                                                   {HighlightCandidate{}},
                                                   list(R"([{"start_sec": 0, "end_sec": 2, "id": "c"}])"));
  EXPECT_EQ(doc["schema_version"], "1.0");
  EXPECT_EQ(doc["mode"], "single_clip");
  EXPECT_EQ(doc["source"], J(R"({"source_media_id": "main", "timebase": "source_video", "duration_ms": 2063,
      "analysis_proxy": {"width": 64, "height": 36, "frame_count": 3, "sampled_frame_count": 7}})"));
  ASSERT_EQ(doc["clips"].size(), 1U);
  EXPECT_EQ(doc["clips"][0]["clip_id"], "c");
  EXPECT_EQ(doc["clips"][0]["transcript"].size(), 1U);

  // With no readable image and no times, the width is null, the duration 0 and clips an empty
  // array rather than null.
  const Json empty = build_single_clip_understanding({{0, dir.path() / "broken.png"}}, 0, Json::object(), {}, {}, {});
  EXPECT_EQ(empty["source"]["duration_ms"], 0);
  EXPECT_EQ(empty["source"]["analysis_proxy"]["width"], nullptr);
  EXPECT_EQ(empty["clips"], Json::array());
}

}  // namespace
}  // namespace qv::smart_clip
