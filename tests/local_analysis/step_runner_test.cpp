// The step runners' protocol and the clip slug.
#include "local_analysis/step_runner.h"

#include <gtest/gtest.h>

#include "local_analysis/pipeline_input.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::ScratchDir;

// Clean ids pass through without a suffix, underscores at the ends included; an id that had to be
// changed gains a hash so that it cannot collide with another.
TEST(ClipStepSlug, CleansIdsAndKeepsDistinctIdsApart) {
  // Ids that are already clean stay as they are.
  struct Case {
    const char* id;
    const char* slug;
  };
  const Case clean[] = {{"clip-001", "clip-001"}, {"_x_", "_x_"}, {"A.b-c_9", "A.b-c_9"}};
  for (const auto& c : clean) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(clip_step_slug(c.id), c.slug);
  }
  // Other ids get the cleaned text and a short hash of the raw id.
  const Case cleaned[] = {{"Clip #3: Ace!", "Clip-3-Ace"}, {"a - b", "a---b"}, {"héllo", "h-llo"},
                          {"...", "clip"},                 {"", "clip"},       {"-.x.-", "x"}};
  // A run of unusable characters becomes one dash, so " #" and ": " each give one and the two
  // bytes of "é" do too. Dashes already in the id are kept, which is why "a - b" yields three.
  // Dots and dashes at the ends are trimmed, and when nothing is left the text falls back to
  // "clip".
  for (const auto& c : cleaned) {
    SCOPED_TRACE(c.id);
    // The hash covers the raw id, not the cleaned text, and its first 8 hex digits are used.
    EXPECT_EQ(clip_step_slug(c.id), std::string(c.slug) + "-" + sha256_hex(c.id).substr(0, 8));
  }
  // Two ids that clean to the same text never share a folder or a step.
  EXPECT_NE(clip_step_slug("Clip #3: Ace!"), clip_step_slug("Clip 3 Ace"));
  // The literal id "clip" is clean and stays bare, while the empty id falls back to "clip" plus a
  // hash, so the fallback cannot take over a real id's folder.
  EXPECT_NE(clip_step_slug("clip"), clip_step_slug(""));
  const std::string slug = clip_step_slug("Clip #3: Ace!");
  // The key and the id carry the same slug, hash included; the key joins its parts with slashes,
  // the id with an underscore.
  EXPECT_EQ(clip_precision_request_key("Clip #3: Ace!"), "single_clip_precision/" + slug + "/request");
  EXPECT_EQ(clip_precision_request_id("Clip #3: Ace!"), "single_clip_precision_" + slug);
}

// Each test gets its own folder and progress database. The folder is declared before the store
// because the store's path comes from it, and members are destroyed in reverse, so the store goes
// first.
class RunnerTest : public ::testing::Test {
 protected:
  ScratchDir dir{"runners"};
  LocalProgressStore store = open_progress_store(dir.path() / "smart-clip.sqlite3").value();
};

TEST_F(RunnerTest, StageRunnerWritesItsFileAndRecordsCompleted) {
  const fs::path out = dir.path() / "timeline-summary.json";
  auto r = run_timeline_summary_step(store, "timeline_summary", "fp", {out},
                                     [] { return Result<json::Value>(json::Value{{"schema_version", "local-rolling-v1"}}); });
  ASSERT_TRUE(r);
  // The comparison is on exact text, so it fixes the two-space indent and the lack of a final
  // newline.
  EXPECT_EQ(read_file(out), "{\n  \"schema_version\": \"local-rolling-v1\"\n}");
  // The checkpoint is looked up with the same step name, fingerprint and file list that the run
  // was given.
  EXPECT_TRUE(load_step_checkpoint(store, "timeline_summary", "fp", {out}));
  const auto row = read_step_checkpoint(store, "timeline_summary");
  EXPECT_EQ(row->metadata, json::Value({{"input_fingerprint", "fp"}}));
}

// The body succeeds with an empty list but creates no file. This runner leaves the writing to the
// body, unlike the timeline summary one, and a missing artifact turns success into a recorded
// failure.
TEST_F(RunnerTest, BodyThatWritesNothingFailsTheStep) {
  const fs::path out = dir.path() / "session-game-detections.json";
  auto r = run_session_game_detection_step(store, "session_game_detection", "fp", {out},
                                           [] { return Result<std::vector<json::Value>>(std::vector<json::Value>{}); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Checkpoint session_game_detection did not create artifact: " + out.string());
  const auto row = read_step_checkpoint(store, "session_game_detection");
  EXPECT_EQ(row->status, "failed");
}

// The error text comes back without a prefix, so a caller can still compare it with "cancelled";
// the row is marked failed and no output file appears.
TEST_F(RunnerTest, BodyErrorIsRecordedAndReturnedUnchanged) {
  json::Value doc = json::Value::object();
  auto r = run_single_clip_precision_step(store, "fp", dir.path() / "single-clip-understanding.json", doc,
                                          [](json::Value&) -> Result<void> { return fail("cancelled"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(read_step_checkpoint(store, "single_clip_precision")->status, "failed");
  EXPECT_FALSE(fs::exists(dir.path() / "single-clip-understanding.json"));
}

TEST_F(RunnerTest, CandidatesAndClipPrecisionWriteWhatTheyReturn) {
  const fs::path cands = dir.path() / "highlight-candidates.json";
  auto c = run_highlight_candidates_step<json::Value>(
      store, "highlight_candidates", "fp", {cands}, [] { return std::vector<json::Value>{json::Value{{"start_sec", 1.0}}}; },
      [](std::vector<json::Value>& list) -> Result<void> {
        // This edit is made in place before the list is written, which is why the file read below
        // holds the audio path as well as the start time.
        list[0]["evidence_audio_path"] = "a.wav";
        return {};
      },
      [](const json::Value& candidate) { return candidate; });
  ASSERT_TRUE(c);
  // Both sides are parsed, so key order and spacing do not matter here.
  EXPECT_EQ(json::Value::parse(read_file(cands)),
            json::Value::parse(R"([{"evidence_audio_path":"a.wav","start_sec":1.0}])"));

  // This id needs cleaning, so the folder, key and request id all depend on the slug and would
  // disagree if one used the raw text.
  const std::string id = "Clip #3: Ace!";
  const fs::path response = dir.path() / "single-clip-precision" / clip_step_slug(id) / "response.json";
  std::string seen_id;
  auto p = run_clip_precision_step(store, clip_precision_request_key(id), "fp", id, response,
                                   [&](const std::string& request_id) -> Result<json::Value> {
                                     // The runner derives the request id from the clip id and
                                     // passes it to the body; keeping it lets the test check that
                                     // value after the run.
                                     seen_id = request_id;
                                     return json::Value{{"ok", true}};
                                   });
  ASSERT_TRUE(p);
  EXPECT_EQ(seen_id, clip_precision_request_id(id));
  EXPECT_TRUE(load_step_checkpoint(store, clip_precision_request_key(id), "fp", {response}));
}

// The mode is matched by case: "TarnelCloud" and the empty string count as not cloud. Those modes
// ignore the 90 and 5 passed in and get a fixed 3600-second timeout with 2 retries.
TEST(CaptionTranscriptionTransport, OnlyTheExactCloudModeUsesCloudSettings) {
  EXPECT_EQ(caption_transcription_transport("tarnelcloud", 90, 5).timeout_sec, 90u);
  EXPECT_EQ(caption_transcription_transport("tarnelcloud", 90, 5).retry_count, 5u);
  for (const char* mode : {"TarnelCloud", "local", "custom", ""}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(caption_transcription_transport(mode, 90, 5).timeout_sec, 3600u);
    EXPECT_EQ(caption_transcription_transport(mode, 90, 5).retry_count, 2u);
  }
}

}  // namespace
}  // namespace qv::app
