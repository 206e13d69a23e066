// The single-clip precision stage with the real media core on a generated
// video and the language-model stub: focused frames, reuse on reruns,
// fallbacks, skips and the evidence-gap rule.
#include <gtest/gtest.h>

#include "local_smart_clip/precision/precision_stage.h"
#include "quorvane/platform/process.h"
#include "quorvane_core.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

// Runs the precision stage over clip records, with a generated video and a stub in place of the
// language model, and judges it by the records, the files in the work directory, the progress
// messages and the number of requests. For each clip the stage finds the missing evidence, obtains
// frames, asks the model and merges the answer into the record. Its files make later runs cheaper,
// so the order of runs within a test matters. The last tests check the gap rule and the frame
// times on their own.
Json J(const char* text) { return Json::parse(text); }

// Everything reliable but the beats.
Json clip_missing_beats(const char* id) {
  // Each confidence is above 0.7 and each region has a box object, even an empty one, so beats are
  // the only gap and the only field requested.
  Json clip = J(R"({"source_start_ms": 0, "source_end_ms": 5000, "beats": [],
    "key_moment": {"confidence": 0.9},
    "motion_profile": [{"source_start_ms": 0, "source_end_ms": 1000, "intensity": 0.5}],
    "reaction_windows": [{"kind": "laugh"}],
    "visual_regions": {"facecam": [{"bbox": {}, "confidence": 0.8}], "gameplay": [{"bbox": {}, "confidence": 0.8}],
                       "map": [{"bbox": {}, "confidence": 0.8}], "target": [{"bbox": {}, "confidence": 0.8}]},
    "diagnostics": ["beats_unavailable"]})");
  // The id also names the clip's directory, where the tests look for its files.
  clip["clip_id"] = id;
  return clip;
}

// The two beats meet at 2000 and fill the clip from 0 to 5000. The other members are empty, and
// since only beats are requested they must not erase the evidence the clip already has.
const Json kAnswer = J(R"({"beats": [
    {"role": "setup", "label": "peek", "source_start_ms": 0, "source_end_ms": 2000, "confidence": 0.9},
    {"role": "payoff", "label": "shot", "source_start_ms": 2000, "source_end_ms": 5000, "confidence": 0.8}],
  "key_moment": null, "visual_layout": {}, "motion_profile": [], "reaction_checked": false,
  "reaction_windows": []})");

// Gives each test its own directory, video and stub. The inputs hold a raw pointer to the
// reporter, and the reporter captures this object, so both rely on the fixture staying where it
// is. Members are destroyed in reverse order, so the inputs go before the reporter.
class PrecisionStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six seconds at 25 frames a second are 150 frames, the last starting at 149 / 25 = 5.96 s.
    // The tests near the end of the video depend on that number.
    const auto made = platform::run_process(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
                  "-t", "6", "-pix_fmt", "yuv420p", (dir_.path() / "source.mp4").string()}});
    ASSERT_TRUE(made && made->status.success());
    fs::create_directories(work());
    inputs_.base_url = stub_.base_url() + "/v1";
    // With no retries, each request the stub counts is a single attempt, so the exact counts below
    // hold.
    inputs_.retries = 0;
    inputs_.source_video = dir_.path() / "source.mp4";
    inputs_.work_dir = work();
    inputs_.game_name = "Arena";
    inputs_.progress = &reporter_;
  }
  fs::path work() const { return dir_.path() / "tasks" / "task-1"; }
  fs::path clip_dir(const char* slug) const { return work() / "single-clip-precision" / slug; }
  // The stage writes its results into the record passed in, and a change to the inputs stays in
  // force for later runs in the same test.
  Result<void> run(Json& understanding) { return run_single_clip_precision(inputs_, understanding); }

  test::ScratchDir dir_{"precision-stage"};
  // The answer repeats for as many requests as come, so an extra request would not fail by itself;
  // only the counts reveal it.
  test::StubServer stub_{{.script = "llm_stub.py",
                          .answers = Json::array({{{"status", 200}, {"content_json", kAnswer}, {"repeat", true}}})}};
  std::vector<std::string> progress_;
  // Keeps only the message and reports success; returning an error here would be a different test.
  ProgressReporter reporter_{[this](std::string_view, double, std::string_view message) -> Result<void> {
    progress_.emplace_back(message);
    return {};
  }};
  PrecisionStageInputs inputs_;
};

TEST_F(PrecisionStageTest, FocusedFramesRequestMergeAndReuse) {
  Json understanding = {{"clips", Json::array({clip_missing_beats("c1")})}};
  ASSERT_TRUE(run(understanding).has_value());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(clip_dir("c1") / "frames")) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order. The names are zero-padded, so sorting them as text
  // also sorts them by time.
  std::sort(names.begin(), names.end());
  // Five seconds in steps of 0.25 give 0 to 4.75, which is 20 times; the end itself is left out.
  ASSERT_EQ(names.size(), 20U);
  EXPECT_EQ(names.front(), "frame-00000000.000.jpg");
  EXPECT_EQ(names.back(), "frame-00000004.750.jpg");
  EXPECT_EQ(stub_.requests().size(), 1U);
  EXPECT_EQ(progress_, std::vector<std::string>{"Refining clip evidence 1/1"});

  const Json& clip = understanding["clips"][0];
  const Json& precision = clip["precision"];
  EXPECT_EQ(precision["status"], "complete");
  EXPECT_EQ(precision["frame_source"], "focused_extract");
  EXPECT_EQ(precision["frame_count"], 20);
  EXPECT_EQ(precision["frame_interval_ms"], 250);
  EXPECT_EQ(precision["requested_fields"], J(R"(["beats"])"));
  EXPECT_EQ(precision["model"], "gemma-4-e4b");
  EXPECT_EQ(clip["beats"].size(), 2U);
  // Two beats arrived, so the old beats_unavailable entry is removed and nothing takes its place.
  EXPECT_EQ(clip["diagnostics"], Json::array());
  // Two files are left behind: the finished result, equal to what the record holds, and the
  // model's answer as it was received. The reruns below use one and then the other.
  EXPECT_EQ(read_json_if_present(clip_dir("c1") / "analysis.json"), precision);
  EXPECT_EQ(read_json_if_present(clip_dir("c1") / "response.json"), kAnswer);

  // A rerun on the record as it was: no request, no progress, the same result.
  Json again = {{"clips", Json::array({clip_missing_beats("c1")})}};
  // Messages pile up over runs, so the list must be emptied for the check below to speak of the
  // rerun alone.
  progress_.clear();
  ASSERT_TRUE(run(again).has_value());
  EXPECT_EQ(stub_.requests().size(), 1U);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(again, understanding);

  // Without analysis.json the stored answer is used again, still without a request.
  fs::remove(clip_dir("c1") / "analysis.json");
  Json third = {{"clips", Json::array({clip_missing_beats("c1")})}};
  ASSERT_TRUE(run(third).has_value());
  EXPECT_EQ(stub_.requests().size(), 1U);
  EXPECT_EQ(third, understanding);
  // The missing file is written again from the stored answer, so a further run could use it
  // directly.
  EXPECT_TRUE(fs::exists(clip_dir("c1") / "analysis.json"));
}

// Several clips: their focused frames are made ahead on the pool, each clip
// in one pass, and every file is the one the single thumbnail export writes;
// the clips are still asked and reported in order. A window running past the
// end keeps the frames before the first one that cannot be made and falls
// back to the analysis frames, leaving no partial file.
TEST_F(PrecisionStageTest, ClipsFramesMadeAheadMatchSingleExtraction) {
  Json clips = Json::array();
  for (int k = 0; k < 4; ++k) {
    Json clip = clip_missing_beats(("m" + std::to_string(k)).c_str());
    // The clips run 0-1200, 300-2200, 600-3200 and 900-4200 ms. They overlap and differ in length,
    // so frames landing in another clip's directory would be noticed.
    clip["source_start_ms"] = 300 * k;
    clip["source_end_ms"] = 300 * k + 1200 + 700 * k;
    clips.push_back(clip);
  }
  Json late = clip_missing_beats("late");
  // The window starts just inside the six-second video and runs a second past its end, so
  // extraction succeeds once and then fails.
  late["source_start_ms"] = 5800;
  late["source_end_ms"] = 7000;
  clips.push_back(late);
  // This frame at 5.9 s lies inside the late clip's window and is what the fallback uses. It has
  // to exist before the run; the comparison loop later overwrites the same file, which is harmless
  // only because the stage has finished by then.
  inputs_.frames = {{5.9, dir_.path() / "single.jpg"}};
  ASSERT_EQ(qv_extract_thumbnail(inputs_.source_video.c_str(), inputs_.frames[0].path.c_str(), 5.9, 320), 0);
  Json understanding = {{"clips", clips}};
  const auto done = run(understanding);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(progress_, (std::vector<std::string>{"Refining clip evidence 1/5", "Refining clip evidence 2/5",
                                                 "Refining clip evidence 3/5", "Refining clip evidence 4/5",
                                                 "Refining clip evidence 5/5"}));
  // The late clip is asked about as well, with its fallback frame, which makes five.
  EXPECT_EQ(stub_.requests().size(), 5U);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const Json& clip = understanding["clips"][k];
    EXPECT_EQ(clip["precision"]["frame_source"], "focused_extract");
    const double start = clip["source_start_ms"].get<double>() / 1000.0;
    const double end = clip["source_end_ms"].get<double>() / 1000.0;
    // The expected times come from the same function that the grid test checks separately, so this
    // loop is about the pictures and not the grid.
    const auto times = focused_frame_times(start, end);
    EXPECT_EQ(clip["precision"]["frame_count"], times.size());
    for (double t : times) {
      const fs::path made = clip_dir(("m" + std::to_string(k)).c_str()) / "frames" / focused_frame_name(t);
      const fs::path single = dir_.path() / "single.jpg";
      // Width 1280 has to match that of the stage's own frames, as the files are compared byte for
      // byte.
      ASSERT_EQ(qv_extract_thumbnail(inputs_.source_video.c_str(), single.c_str(), t, 1280), 0);
      EXPECT_EQ(test::read_file(made), test::read_file(single)) << t;
    }
  }
  EXPECT_EQ(understanding["clips"][4]["precision"]["frame_source"], "preprocess_fallback");
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(clip_dir("late") / "frames")) kept.push_back(entry.path().filename());
  std::sort(kept.begin(), kept.end());
  // The source's last frame starts at 5.96 s: 5.80 s can be made, 6.05 s cannot.
  EXPECT_EQ(kept, std::vector<std::string>{"frame-00000005.800.jpg"});
}

TEST_F(PrecisionStageTest, FallbacksSkipsAndRepeatedIds) {
  // Extraction is made to fail for each frame, which forces the stage back onto the analysis
  // frames.
  inputs_.extract_frame = [](const fs::path&, const fs::path&, double, std::uint32_t) -> Result<void> {
    return std::unexpected(std::string("thumbnail extraction failed: -100"));
  };
  // The two frames are a second apart, hence the interval of 1000 expected below. They are sent to
  // the model, so real images are made for them next.
  inputs_.frames = {{1.0, dir_.path() / "a.jpg"}, {2.0, dir_.path() / "b.jpg"}};
  for (const char* name : {"a.jpg", "b.jpg"}) {
    const auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                      "testsrc2=size=64x36", "-frames:v", "1",
                                                      (dir_.path() / name).string()}});
    ASSERT_TRUE(made && made->status.success());
  }
  Json reliable = clip_missing_beats("ok");
  // Both beats pass at the limits: confidence 0.7 is enough, and so is an interval of one
  // millisecond. This clip has no gap left.
  reliable["beats"] = J(R"([{"source_start_ms": 0, "source_end_ms": 1, "confidence": 0.7},
                            {"source_start_ms": 1, "source_end_ms": 2, "confidence": 1}])");
  Json no_frames = clip_missing_beats("late");
  // No analysis frame falls between 9000 and 9500, as they are at 1 and 2 seconds, so the fallback
  // has nothing to offer either.
  no_frames["source_start_ms"] = 9000;
  no_frames["source_end_ms"] = 9500;
  Json understanding = {{"clips", Json::array({clip_missing_beats("same"), clip_missing_beats("same"), reliable,
                                               no_frames})}};
  ASSERT_TRUE(run(understanding).has_value());
  const Json& clips = understanding["clips"];
  EXPECT_EQ(clips[0]["precision"]["frame_source"], "preprocess_fallback");
  EXPECT_EQ(clips[0]["precision"]["frame_count"], 2);
  EXPECT_EQ(clips[0]["precision"]["frame_interval_ms"], 1000);
  EXPECT_TRUE(fs::exists(clip_dir("same") / "analysis.json"));
  // The second clip with the same id gets a suffix; in a shared directory it would take the first
  // clip's stored result for its own.
  EXPECT_TRUE(fs::exists(clip_dir("same-002") / "analysis.json"));
  // Only the two clips named "same" reach the model. The other two are skipped for different
  // reasons.
  EXPECT_EQ(stub_.requests().size(), 2U);
  EXPECT_EQ(clips[2]["precision"], J(R"({"requested_fields": [], "status": "skipped_reliable_evidence"})"));
  EXPECT_EQ(clips[2]["evidence_coverage"]["precision_analysis"], false);
  EXPECT_TRUE(fs::is_directory(clip_dir("ok")));
  EXPECT_EQ(clips[3]["precision"], J(R"({"requested_fields": ["beats"], "status": "skipped_no_frames"})"));
  // The old entry stays because nothing was checked, and the lack of frames is added beside it.
  EXPECT_EQ(clips[3]["diagnostics"], J(R"(["beats_unavailable", "precision_frames_unavailable"])"));
  // The clip with reliable evidence reports nothing but still takes its number, so the messages
  // jump from 2/4 to 4/4. The clip without frames is reported before it is skipped.
  EXPECT_EQ(progress_, (std::vector<std::string>{"Refining clip evidence 1/4", "Refining clip evidence 2/4",
                                                 "Refining clip evidence 4/4"}));
  // Cancelling makes the whole run fail with an error, not end early as a success.
  inputs_.is_cancelled = [] { return true; };
  const Result<void> cancelled = run(understanding);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "cancelled");
}

TEST(PrecisionGaps, EvidenceGapRule) {
  struct Case {
    const char* name;
    const char* clip;
    const char* gaps;
  };
  // The results are compared as JSON arrays, so the order of the names counts as well as their
  // presence.
  const char* kAll = R"(["key_moment", "beats", "facecam", "gameplay_region", "map_region", "target_roi",
                         "motion_profile", "reaction_windows"])";
  // A checked flag closes a gap even without evidence, except for beats, which stay listed
  // although beats_checked is true. In the third case one good gameplay region is enough beside a
  // bad one, a map without a box doesn't count, and any entry serves as a reaction window. In the
  // last, the beat from 5 to 5 is empty, so only one of the two counts, while motion of intensity
  // 0 is still evidence.
  const Case cases[] = {
      {"empty", "{}", kAll},
      {"checked flags", R"({"evidence_coverage": {"key_moment_checked": true, "facecam_checked": true,
          "gameplay_checked": true, "map_checked": true, "target_checked": true, "reaction_checked": true,
          "beats_checked": true}})", R"(["beats", "motion_profile"])"},
      {"0.7 is confident, 0.69 is not", R"({"key_moment": {"confidence": 0.7},
          "visual_regions": {"facecam": [{"bbox": {}, "confidence": 0.69}], "map": [{"confidence": 1}],
                             "gameplay": [{"bbox": [], "confidence": 1}, {"bbox": {}, "confidence": 0.7}],
                             "target": [{"bbox": {}, "confidence": 1}]},
          "reaction_windows": [1]})", R"(["beats", "facecam", "map_region", "motion_profile"])"},
      {"beats need two confident intervals", R"({"beats": [{"source_start_ms": 0, "source_end_ms": 1,
          "confidence": 1}, {"source_start_ms": 5, "source_end_ms": 5, "confidence": 1}],
          "motion_profile": [{"source_start_ms": 0, "source_end_ms": 1, "intensity": 0}]})",
       R"(["key_moment", "beats", "facecam", "gameplay_region", "map_region", "target_roi", "reaction_windows"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json(clip_evidence_gaps(J(c.clip))), J(c.gaps));
  }
}

TEST(PrecisionGaps, FrameGridAndInterval) {
  const auto times = [](double s, double e) { return focused_frame_times(s, e); };
  EXPECT_EQ(times(0, 5).size(), 20U);
  const std::vector<double> ten = times(0, 10);
  // Ten seconds would give 40 quarter-second times, and they are thinned to 30. The first and last
  // are kept and the losses are spread out, so 0.75 is already skipped near the start.
  ASSERT_EQ(ten.size(), 30U);
  EXPECT_EQ(std::vector<double>(ten.begin(), ten.begin() + 4), (std::vector<double>{0, 0.25, 0.5, 1.0}));
  EXPECT_EQ(ten.back(), 9.75);
  // A clip shorter than one step still gets a frame at its start. When the end lies before the
  // start, the single time is the end.
  EXPECT_EQ(times(3, 3.2), std::vector<double>{3.0});
  EXPECT_EQ(times(3, 2), std::vector<double>{2.0});
  EXPECT_EQ(focused_frame_name(12.25), "frame-00000012.250.jpg");
  std::vector<AnalysisFrame> frames;
  for (double t : ten) frames.push_back({t, {}});
  // The wider steps left by thinning don't change the reported interval.
  EXPECT_EQ(frame_interval_ms(frames), 250);
  // Frames at the same time have no distance between them, so there is no interval to report.
  EXPECT_EQ(frame_interval_ms({{1, {}}, {1, {}}}), std::nullopt);
  // The gaps are 250, 500 and 1000, and the middle one is returned; their mean would be about 583.
  EXPECT_EQ(frame_interval_ms({{0, {}}, {0.25, {}}, {0.75, {}}, {1.75, {}}}), 500);
}

}  // namespace
}  // namespace qv::smart_clip
