// Caption refinement of every clip against the whisper stub: statuses,
// figures, diagnostics, resume, and windows tied to their clip bounds.
#include "local_analysis/caption_refinement.h"

#include <gtest/gtest.h>

#include "local_analysis/analysis_json.h"
#include "quorvane_test/temp_env.h"
#include "speech_fixtures.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeTime;
using test::WhisperStub;

// Runs caption refinement over small clip documents, with a stub in place of the speech server.
// For each clip the step cuts a padded window from the analysis audio, sends it for transcription
// and writes the outcome back into the document in place. Tags planted in the generated wav decide
// which windows the stub answers with no speech or with a 403. The window files stay in the
// scratch directory, so a second call in the same test shows what is reused.
class CaptionRefinementTest : public ::testing::Test {
 protected:
  qv::test::ScratchDir dir{"caption-refine"};
  FakeTime time;
  SpeechClientHooks hooks = time.hooks();
  // Windows without a tag get the stub's normal answer. Both rules repeat, so a rerun meets the
  // same replies.
  WhisperStub stub{json::array({
      {{"match", {{"contains", "EMPTYTAG"}}}, {"repeat", true}, {"body_json", {{"segments", json::array()}, {"text", "words"}}}},
      {{"match", {{"contains", "FAILTAG"}}}, {"repeat", true}, {"status", 403}},
  })};
  // One clip for each outcome: zero length, no speech, refused and transcribed. The last two carry
  // old diagnostics, to show what a run adds and what it removes.
  json document = json::parse(R"({"clips":[
      {"clip_id":"skip","source_start_ms":5000,"source_end_ms":5000},
      {"clip_id":"empty","source_start_ms":1000,"source_end_ms":3000},
      {"clip_id":"fail","source_start_ms":6000,"source_end_ms":8000,"diagnostics":["caption_refinement_failed"]},
      {"clip_id":"done","source_start_ms":10000,"source_end_ms":12000,
       "diagnostics":["transcript_unavailable","z_other","caption_refinement_failed"],"evidence_coverage":null}]})");
  CaptionRefinementInput input() {
    CaptionRefinementInput in;
    in.endpoint = stub.base();
    in.request_model = "whisper-1";
    in.analysis_audio = dir.path() / "analysis-audio.wav";
    in.work_dir = dir.path();
    in.whisper_model = "base";
    // Without retries a refused window costs exactly one request, which the request counts below
    // rely on.
    in.retry_count = 0;
    in.is_cancelled = [] { return false; };
    in.tools = {[](const fs::path& wav) -> Result<std::vector<SpeechRange>> {
                  // 44 bytes of header, then 16000 samples a second of 2 bytes each. The window of
                  // clip "done" has 86400 bytes of samples, so its single range is 2.7 s long and
                  // covers it whole.
                  const double seconds = (static_cast<double>(fs::file_size(wav)) - 44) / 32000.0;
                  return std::vector<SpeechRange>{{0.0, seconds}};
                },
                [](const json& t) { return t; }};
    in.hooks = &hooks;
    return in;
  }
  void SetUp() override {
    // With 350 ms of padding the windows run from 0.65 to 3.35 s, 5.65 to 8.35 s and 9.65 to 12.35
    // s, so each tag falls into one window and the last has none.
    qv::test::write_file(dir.path() / "analysis-audio.wav", test::make_wav(20.0, {{1.0, "EMPTYTAG"}, {6.0, "FAILTAG"}}));
  }
};

TEST_F(CaptionRefinementTest, StatusesFiguresAndResume) {
  // The call succeeds although one clip fails: a clip's failure is recorded on that clip and does
  // not end the step.
  ASSERT_TRUE(refine_single_clip_captions(input(), document));
  const json& clips = document["clips"];
  EXPECT_EQ(clips[0]["caption_refinement"],
            json::parse(R"({"model":"base","reason":"clip duration is outside the refinement range",
                            "source":"selected_window_asr","status":"skipped"})"));
  EXPECT_FALSE(fs::exists(dir.path() / "single-clip-captions" / "skip"));
  // The stub's answer has the text "words" but no segments, and it is the missing segments that
  // make the clip empty.
  EXPECT_EQ(clips[1]["caption_refinement"]["status"], "empty");
  EXPECT_EQ(clips[1]["caption_refinement"]["reason"], "ASR returned no speech in clip window");
  EXPECT_FALSE(clips[1].contains("transcript"));
  EXPECT_EQ(clips[2]["caption_refinement"]["status"], "failed");
  EXPECT_EQ(clips[2]["caption_refinement"]["reason"],
            "ASR transcription failed: HTTP status client error (403 Forbidden) for url (" + stub.base() +
                "/audio/transcriptions)");
  // The clip came in with one such mark and the run appends its own, so there are two.
  EXPECT_EQ(clips[2]["diagnostics"], json::parse(R"(["caption_refinement_failed","caption_refinement_failed"])"));

  const json& done = clips[3];
  EXPECT_EQ(done["caption_refinement"],
            json::parse(R"({"average_confidence":0.9,"model":"base","padding_ms":350,"quality_score":0.96,
                            "segment_count":1,"source":"selected_window_asr","status":"complete","word_count":1,
                            "word_timestamps":true})"));
  // The range covers the padded window, but the entry is cut to the clip's own 10000 to 12000 ms.
  // Local times count from the clip's start, not the window's.
  EXPECT_EQ(done["transcript"], json::parse(R"([{"confidence":0.9,"granularity":"word","local_end_ms":2000,
      "local_start_ms":0,"refined":true,"segment_id":"refined-asr-001","source_end_ms":12000,"source_start_ms":10000,
      "text":"speech","words":[{"confidence":0.9,"source_end_ms":12000,"source_start_ms":10000,"word":"speech"}]}])"));
  // Success removes the two marks about a missing transcript and a failed refinement; unrelated
  // diagnostics stay.
  EXPECT_EQ(done["diagnostics"], json::parse(R"(["z_other"])"));
  // The clip came with null here, which is replaced by an object.
  EXPECT_EQ(done["evidence_coverage"], json::parse(R"({"transcript":true})"));
  // The window: 9.65 s to 12.35 s of the analysis audio.
  EXPECT_EQ(fs::file_size(dir.path() / "single-clip-captions" / "done" / "audio.wav"), 44u + 2u * 43200u);
  EXPECT_EQ(read_json_file(dir.path() / "single-clip-caption-refinement.json"), document);

  // A rerun asks only for the window that has no transcript yet.
  const std::size_t before = stub.forms().size();
  ASSERT_TRUE(refine_single_clip_captions(input(), document));
  // The one request is for the refused clip. An answer without speech counts as an answer and is
  // not asked for again, and the zero-length clip is never sent.
  EXPECT_EQ(stub.forms().size(), before + 1);
  EXPECT_EQ(document["clips"][3]["caption_refinement"]["status"], "complete");
}

TEST_F(CaptionRefinementTest, WindowFilesBelongToTheirClipBounds) {
  json one = json::parse(R"({"clips":[{"clip_id":"done","source_start_ms":10000,"source_end_ms":12000}]})");
  ASSERT_TRUE(refine_single_clip_captions(input(), one));
  ASSERT_TRUE(refine_single_clip_captions(input(), one));
  EXPECT_EQ(stub.forms().size(), 1u);  // reused

  // Other bounds: the old window's audio and answer are not reused.
  one["clips"][0]["source_end_ms"] = 13000;
  ASSERT_TRUE(refine_single_clip_captions(input(), one));
  EXPECT_EQ(stub.forms().size(), 2u);
  EXPECT_EQ(one["clips"][0]["transcript"][0]["source_end_ms"], 13000);

  // Ids that clean to the same folder name keep separate windows.
  json twins = json::parse(R"({"clips":[{"clip_id":"a b","source_start_ms":10000,"source_end_ms":11000},
                                        {"clip_id":"a:b","source_start_ms":10000,"source_end_ms":12000}]})");
  // Both clips start at the same time and differ only in their end, so the end times below tell
  // which window each transcript came from.
  ASSERT_TRUE(refine_single_clip_captions(input(), twins));
  EXPECT_EQ(twins["clips"][0]["transcript"][0]["source_end_ms"], 11000);
  EXPECT_EQ(twins["clips"][1]["transcript"][0]["source_end_ms"], 12000);
}

TEST_F(CaptionRefinementTest, StepEndingConditions) {
  json no_clips = json::object();
  // A document without clips is not an error: the folder is made, but no result file is written.
  ASSERT_TRUE(refine_single_clip_captions(input(), no_clips));
  EXPECT_TRUE(fs::is_directory(dir.path() / "single-clip-captions"));
  EXPECT_FALSE(fs::exists(dir.path() / "single-clip-caption-refinement.json"));

  CaptionRefinementInput cancelled = input();
  cancelled.is_cancelled = [] { return true; };
  // Unlike a refused clip, a cancellation ends the whole step with an error.
  EXPECT_EQ(refine_single_clip_captions(cancelled, document).error(), "cancelled");

  // 44 bytes is the length of a wav header with no samples after it.
  qv::test::write_file(dir.path() / "analysis-audio.wav", std::string(44, 'x'));
  EXPECT_EQ(refine_single_clip_captions(input(), document).error(), "Extracted audio is empty");
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST(CaptionQuality, WorkedFigures) {
  struct Case {
    std::optional<double> average;
    bool words;
    double score;
  };
  // The rows agree with 0.4 times the average plus 0.6 with word times or 0.21 without, a missing
  // average counting as 0.7: 0.36 + 0.6 = 0.96, 0.28 + 0.6 = 0.88, 0.28 + 0.21 = 0.49 and 0.2 +
  // 0.21 = 0.41.
  const Case cases[] = {{0.9, true, 0.96}, {std::nullopt, true, 0.88}, {std::nullopt, false, 0.49}, {0.5, false, 0.41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    // EXPECT_EQ compares doubles exactly, so a result that is off in its last bit fails.
    EXPECT_EQ(caption_quality_score(c.average, c.words), c.score);
  }
}

TEST_F(CaptionRefinementTest, GpuFailureMovesTheRestOfTheStepToTheCpuServer) {
  WhisperStub cpu;
  std::vector<std::string> calls;
  CaptionRefinementInput in = input();
  in.servers.whisper_uses_vulkan = [&] {
    calls.push_back("vulkan?");
    // The call is logged first, so the size is 1 on the very first question only. After the
    // restart is logged too, any further question would be answered with false.
    return calls.size() == 1;  // on the GPU until the restart
  };
  in.servers.restart_whisper_on_cpu = [&](std::string_view model) -> Result<std::string> {
    calls.push_back("restart " + std::string(model));
    return cpu.base();
  };
  json doc = json::parse(R"({"clips":[{"clip_id":"fail","source_start_ms":6000,"source_end_ms":8000},
                                      {"clip_id":"done","source_start_ms":10000,"source_end_ms":12000}]})");
  ASSERT_TRUE(refine_single_clip_captions(in, doc));
  // Two clips, but one question and one restart: the move to the other server holds for the rest
  // of the call.
  EXPECT_EQ(calls, (std::vector<std::string>{"vulkan?", "restart base"}));
  // The 403 rule belongs to the first stub alone, so the same audio gets a transcript from the
  // second.
  EXPECT_EQ(doc["clips"][0]["caption_refinement"]["status"], "complete");  // retried on the CPU server
  EXPECT_EQ(doc["clips"][1]["caption_refinement"]["status"], "complete");
  EXPECT_EQ(cpu.forms().size(), 2u);  // later clips go to the restarted server

  // A restart that fails names both texts; a cloud key never restarts.
  json again = json::parse(R"({"clips":[{"clip_id":"fail2","source_start_ms":6000,"source_end_ms":8100}]})");
  in.servers.whisper_uses_vulkan = [] { return true; };
  in.servers.restart_whisper_on_cpu = [](std::string_view) -> Result<std::string> { return fail("no cpu"); };
  // The input still names the first server, whose address appears in the error below. The step
  // succeeds again and the clip carries both texts.
  ASSERT_TRUE(refine_single_clip_captions(in, again));
  const std::string e1 = "ASR transcription failed: HTTP status client error (403 Forbidden) for url (" + stub.base() +
                         "/audio/transcriptions)";
  EXPECT_EQ(again["clips"][0]["caption_refinement"]["reason"],
            "Vulkan failed (" + e1 + "); CPU fallback could not start (no cpu)");
}

}  // namespace
}  // namespace qv::app
