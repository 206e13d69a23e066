// The four removal sets over a populated work folder.
#include "local_analysis/artifact_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "local_progress_store/local_progress_store.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::entries;
using qv::test::ScratchDir;
using qv::test::write_file;

// Every entry any set knows, plus the user's own files. The database is a
// real one (the sampling reset opens it); its companions are stand-ins,
// left out where the database gets opened (it makes its own: its log is
// kept beside it between connections).
void populate(const fs::path& work, bool companions) {
  const ArtifactSet all = reset_artifact_set();
  ASSERT_TRUE(open_progress_store(work / "smart-clip.sqlite3"));
  for (auto name : all.files) {
    if (name == "smart-clip.sqlite3") continue;
    if (!companions && name.starts_with("smart-clip.sqlite3")) continue;
    write_file(work / name, "x");
  }
  for (auto name : all.folders) write_file(work / name / "inner.txt", "x");
  write_file(work / "notes.txt", "mine");
}

std::vector<std::string> names(std::initializer_list<const char*> list) {
  std::vector<std::string> out(list.begin(), list.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ArtifactSets, EachSetLeavesExactlyTheRest) {
  struct Case {
    const char* name;
    std::function<Result<void>(const fs::path&)> remove;
    std::vector<std::string> left;
  };
  const std::vector<std::string> project = names({"clips", "editing-script.json", "event-timeline.json",
                                                  "highlight-candidates.json", "highlight-script.json",
                                                  "manifest.json", "notes.txt", "sessions.json",
                                                  "single-clip-understanding.json", "video-spec.json"});
  const Case cases[] = {
      {"reset", reset_analysis_artifacts, names({"notes.txt"})},
      {"completed run", remove_reanalysis_artifacts, project},
      {"sampling", invalidate_sampling_outputs,
       names({"analysis-audio.wav", "analysis-frames", "asr-chunks", "asr.json", "audio-availability.json", "clips",
              "editing-script-batches", "editing-script.stage.json", "game-detection.json",
              "game-scene-checkpoints", "game-scene-classifications.json", "game-scene-output.json",
              "local-pipeline-input.json", "local-sampling-contract.json", "notes.txt", "preprocess.json",
              "remotion-script.json", "remotion-script.stage.json", "remotion-validation.json",
              "session-game-detections", "session-game-detections.json", "smart-clip.sqlite3",
              "smart-clip.sqlite3-shm", "smart-clip.sqlite3-wal"})},
      {"media", invalidate_media_outputs,
       names({"analysis-audio.wav", "asr-chunks", "asr.json", "audio-availability.json", "clips",
              "local-pipeline-input.json", "local-sampling-contract.json", "notes.txt", "smart-clip.sqlite3",
              "smart-clip.sqlite3-shm", "smart-clip.sqlite3-wal"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("artifact-sets");
    const fs::path work = dir.path() / "work";
    populate(work, std::string_view(c.name) != "sampling");
    ASSERT_TRUE(c.remove(work));
    EXPECT_EQ(entries(work), c.left);
    // A second run finds nothing more to do.
    EXPECT_TRUE(c.remove(work));
  }
  ScratchDir empty("artifact-sets");
  for (const auto& c : cases) EXPECT_TRUE(c.remove(empty.path()));
}

TEST(ArtifactSets, LinksAndMismatchedEntries) {
  ScratchDir dir("artifact-links");
  const fs::path work = dir.path() / "work";
  const fs::path target = dir.path() / "elsewhere";
  write_file(target / "keep.txt", "keep");
  fs::create_directories(work);
  fs::create_directory_symlink(target, work / "clips");
  fs::create_directory_symlink(target, work / "analysis-frames");
  fs::create_directories(work / "asr.json");  // a folder where a file belongs

  // The sets that test the kind skip both the links and the mismatch.
  ASSERT_TRUE(remove_reanalysis_artifacts(work));
  ASSERT_TRUE(invalidate_media_outputs(work));
  EXPECT_TRUE(fs::is_symlink(work / "analysis-frames"));
  EXPECT_TRUE(fs::is_directory(work / "asr.json"));

  // The reset fails on the folder standing for "asr.json"; entries before it are gone.
  auto r = reset_analysis_artifacts(work);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  fs::remove(work / "asr.json");
  ASSERT_TRUE(reset_analysis_artifacts(work));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "clips")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "analysis-frames")));
  EXPECT_EQ(qv::test::read_file(target / "keep.txt"), "keep");
}

// Setting aside moves the completed run's entries into one new folder and
// leaves the project; a folder that an unfinished removal left goes with the
// next full reset.
TEST(ArtifactSets, SetAsideMovesTheCompletedRunAndTheResetSweepsLeftovers) {
  ScratchDir dir("artifact-aside");
  const fs::path work = dir.path();
  write_file(work / "manifest.json", "{}");
  write_file(work / "asr.json", "{}");
  write_file(work / "analysis-frames" / "f1.jpg", "x");

  const auto aside = set_aside_reanalysis_artifacts(work);
  ASSERT_TRUE(aside) << aside.error();
  ASSERT_TRUE(aside->has_value());
  EXPECT_EQ(entries(work), (std::vector<std::string>{(*aside)->filename().string(), "manifest.json"}));
  EXPECT_EQ(qv::test::read_file(**aside / "analysis-frames" / "f1.jpg"), "x");
  EXPECT_TRUE(fs::is_regular_file(**aside / "asr.json"));

  const auto nothing = set_aside_reanalysis_artifacts(work);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(reset_analysis_artifacts(work));
  EXPECT_TRUE(entries(work).empty());
}

TEST(ArtifactSets, SamplingResetForgetsTheStepsItInvalidates) {
  ScratchDir dir("artifact-rows");
  const fs::path work = dir.path();
  const auto store = open_progress_store(work / "smart-clip.sqlite3").value();
  write_file(work / "single-clip-understanding.json", "{}");
  write_file(work / "single-clip-captions" / "clip-1" / "window.wav", "RIFF");
  for (const char* step : {"asr", "frame_extract", "highlight_script", "single_clip_caption_refine",
                           "single_clip_precision", "single_clip_precision/clip-1/request", "derived_artifacts"}) {
    ASSERT_TRUE(mark_step_completed(store, step, "fp", {}, json::Value::object()));
  }
  ASSERT_TRUE(invalidate_sampling_outputs(work));
  EXPECT_FALSE(fs::exists(work / "single-clip-captions"));
  // The caption step rewrites the understanding file; precision must not be
  // skipped on the strength of its old row.
  write_file(work / "single-clip-understanding.json", "{}");
  EXPECT_FALSE(load_step_checkpoint(store, "single_clip_precision", "fp", {work / "single-clip-understanding.json"}));
  EXPECT_FALSE(read_step_checkpoint(store, "single_clip_precision/clip-1/request"));
  EXPECT_FALSE(read_step_checkpoint(store, "derived_artifacts"));
  EXPECT_TRUE(load_step_checkpoint(store, "asr", "fp", {}));
  EXPECT_TRUE(load_step_checkpoint(store, "frame_extract", "fp", {}));
}

}  // namespace
}  // namespace qv::app
