// The eight project files from a canned smart-clip outcome, byte for byte.
#include "local_analysis/project_writer.h"

#include "local_progress_store/local_progress_store.h"

#include <gtest/gtest.h>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qv::test::read_file;

// The two highlights differ on purpose of coverage: "clip-001" has timed words and a facecam
// region, "clip-002" an empty transcript and no regions. No editing script is set here. The golden
// files are compared byte for byte with what this yields, so a changed value here can require new
// golden files.
SmartClipOutcome canned_outcome() {
  SmartClipOutcome o;
  o.analysis_status = "completed";
  o.game_name = "Arena Shooter";
  o.sessions = {json::parse(R"({"start_sec":0.0,"end_sec":95.5,"reason":"gameplay","game_name":"Arena Shooter"})")};
  o.candidates = {json::parse(R"({"start_sec":10.0,"end_sec":14.5,"score":0.82,"reason":"double kill",
                                  "signals":{"audio_peak":0.9},"session_index":0,"tags":["kill"]})")};
  o.highlights = {
      json::parse(R"({"id":"clip-001","start_sec":10.0,"end_sec":14.5,"score":0.82,"highlight_score":0.8,
                      "title":"Double kill at the bridge","description":"two in a row","reason":"double kill",
                      "highlight_type":"double_elimination"})"),
      json::parse(R"({"id":"clip-002","start_sec":30.0,"end_sec":33.0,"score":0.93,"title":"Final clutch",
                      "reason":"last player standing","highlight_type":"clutch"})")};
  o.event_timeline = json::parse(R"({"candidates":[{"events":[{"t":11.2,"kind":"kill"}]}]})");
  o.raw = json::parse(R"({"model":"stub","notes":"raw script"})");
  // Word times are on the source video's line, not relative to the clip: "Two" starts at 10200 ms,
  // which is 200 ms into a clip that starts at 10000.
  o.single_clip_understanding = json::parse(R"({"clips":[
    {"clip_id":"clip-001","source_start_ms":10000,"source_end_ms":14500,
     "transcript":[{"confidence":0.91,"words":[
        {"word":"Two","source_start_ms":10200,"source_end_ms":10500},
        {"word":"down,","source_start_ms":10500,"source_end_ms":10900},
        {"word":"let's","source_start_ms":11000,"source_end_ms":11300},
        {"word":"go!","source_start_ms":11300,"source_end_ms":11700}]}],
     "visual_regions":{"gameplay":[{"bbox":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"confidence":0.95}],
                       "facecam":[{"bbox":{"x":0.7,"y":0.05,"width":0.25,"height":0.2},"confidence":0.88}],
                       "map":[],"target":[]}},
    {"clip_id":"clip-002","source_start_ms":30000,"source_end_ms":33000,"transcript":[]}]})");
  return o;
}

// Only the work folder varies between callers. The ids, path, duration and aspect ratio are fixed,
// so that two runs can give the same bytes.
ProjectIdentity identity(const fs::path& work) {
  return {work, "task-7", "0b7c2a9e-4f1d-4a53-9c8e-1f2a3b4c5d6e", "/videos/session one.mp4", 95.5, "9:16"};
}

TEST(EditableProject, CannedOutcomeGivesTheGoldenFiles) {
  qv::test::ScratchDir dir("project-writer");
  auto files = write_editable_project(identity(dir.path()), canned_outcome());
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->video_spec_path, dir.path() / "video-spec.json");
  EXPECT_EQ(files->analysis_status, "completed");
  // The names come from the writer's own list, so a file added there also needs its golden
  // counterpart.
  for (const std::string& name : editable_project_file_names()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir.path() / name), read_file(fs::path(QV_LOCAL_ANALYSIS_GOLDEN_DIR) / "project" / name));
  }
}

TEST(EditableProject, DefaultsAndAFailedWrite) {
  qv::test::ScratchDir dir("project-writer");
  SmartClipOutcome empty;
  empty.analysis_status = "unsupported_content";
  ProjectIdentity id = identity(dir.path());
  // The path "/" has no file name, which leads to the fallback name "source-video.mp4" checked
  // below.
  id.source_video = "/";
  // 0.0005 s is half a millisecond; the video spec must show 1 ms for it, not 0.
  id.duration_sec = 0.0005;
  ASSERT_TRUE(write_editable_project(id, empty));
  // Compared as text because the layout counts too: two blanks of indentation, keys in
  // alphabetical order and no newline at the end.
  EXPECT_EQ(read_file(dir.path() / "editing-script.json"),
            "{\n  \"required_tools\": [],\n  \"schema_version\": \"single-clip-v2\",\n  \"segments\": []\n}");
  const json manifest = json::parse(read_file(dir.path() / "manifest.json"));
  // The key must exist and hold null: operator[] on a const json may only be used with a key that
  // is there.
  EXPECT_EQ(manifest["reason"], nullptr);
  EXPECT_EQ(manifest["source_filename"], "source-video.mp4");
  const json spec = json::parse(read_file(dir.path() / "video-spec.json"));
  EXPECT_EQ(spec["sourceMedia"][0]["durationMs"], 1);
  EXPECT_EQ(spec["renderId"].get<std::string>().size(), 42u);
  EXPECT_EQ(spec["captions"], json::array());

  // Two editing segments make two video segments whatever the highlights.
  SmartClipOutcome edited = canned_outcome();
  // The script names the highlights in reverse order. The video segments follow the script, so
  // "clip-002" comes first, and its id is taken from "highlight_id". This write also goes over the
  // files of the first one in the same folder.
  edited.editing_script = json::parse(R"({"segments":[{"highlight_id":"clip-002","start_sec":30,"end_sec":31,
      "effect":"replay"},{"highlight_id":"clip-001","start_sec":10,"end_sec":11}],"schema_version":"x"})");
  ASSERT_TRUE(write_editable_project(identity(dir.path()), edited));
  const json spec2 = json::parse(read_file(dir.path() / "video-spec.json"));
  ASSERT_EQ(spec2["segments"].size(), 2u);
  EXPECT_EQ(spec2["segments"][0]["id"], "clip-002");

  // "video-spec.json" cannot be written: the three before it are new, the rest untouched.
  qv::test::ScratchDir fresh("project-writer");
  // A folder that is not empty stands where the file should go. This blocks the write even for a
  // root user, whom file permissions would not stop.
  fs::create_directories(fresh.path() / "video-spec.json" / "blocker");
  auto r = write_editable_project(identity(fresh.path()), canned_outcome());
  ASSERT_FALSE(r);
  // Error 21 is EISDIR on Linux; the writer hands on the system's text without naming the file.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(fresh.path() / "editing-script.json"));
  EXPECT_FALSE(fs::exists(fresh.path() / "sessions.json"));
}

// Runs ffmpeg with fixed leading options: it must not read the terminal, may replace an existing
// file and prints errors only. The function returns void because ASSERT_TRUE needs that. A failed
// assertion leaves only this helper, so the calling test goes on and fails again at its size
// checks.
void run_ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto made = platform::run_process({.argv = argv});
  ASSERT_TRUE(made && made->status.success()) << "ffmpeg failed";
}

// The source's size as a player shows it, read from the file: turned by its
// display matrix and stretched by its sample aspect; 1920x1080 only when the
// file does not tell.
TEST(EditableProject, SourceMediaHasTheSizeTheSourceIsShownAt) {
  qv::test::ScratchDir dir("project-writer");
  const fs::path plain = dir.path() / "plain.mp4";
  // 0.2 s at 10 frames per second is two frames, which keeps the encoding short.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=10:duration=0.2", "-c:v", "libx264", "-preset",
              "ultrafast", plain.string()});
  const fs::path turned = dir.path() / "turned.mp4";
  // The stream is copied, not encoded again, so the stored picture stays 1280x720. Only the
  // rotation of 90 degrees makes it 720x1280 when shown.
  run_ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()});
  const fs::path stretched = dir.path() / "stretched.mp4";
  // The stored picture is 640 wide; with a sample aspect of 2 it is shown 640 * 2 = 1280 wide at
  // the same height of 720.
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x720:rate=10:duration=0.2", "-vf", "setsar=2", "-c:v",
              "libx264", "-preset", "ultrafast", stretched.string()});
  const fs::path noise = dir.path() / "noise.mp4";
  // 4096 equal bytes are no media file despite the name, so no size can be read from them.
  qv::test::write_file(noise, std::string(4096, '\x5a'));
  fs::create_directories(dir.path() / "work");
  // The last two rows reach the fallback size in different ways: one file exists but cannot be
  // understood, the other does not exist. Both writes must still succeed.
  const struct {
    fs::path source;
    int width;
    int height;
  } cases[] = {{plain, 1280, 720}, {turned, 720, 1280}, {stretched, 1280, 720}, {noise, 1920, 1080},
               {dir.path() / "missing.mp4", 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    ProjectIdentity id = identity(dir.path() / "work");
    id.source_video = c.source;
    // Each case writes over the project of the case before it in the same folder. The assertion
    // must stop the test on failure, or the next lines would read the size of the previous source.
    ASSERT_TRUE(write_editable_project(id, canned_outcome()));
    const json media = json::parse(read_file(id.work_dir / "video-spec.json"))["sourceMedia"][0];
    EXPECT_EQ(media["width"], c.width);
    EXPECT_EQ(media["height"], c.height);
  }
}

TEST(EditableProject, DerivedArtifactsStepRecordsTheEightFiles) {
  qv::test::ScratchDir dir("derived-artifacts");
  const auto store = open_progress_store(dir.path() / "smart-clip.sqlite3").value();
  std::vector<fs::path> outputs;
  // Keeps the order of the name list; the check on outputs[0] below relies on the manifest being
  // first.
  for (const std::string& name : editable_project_file_names()) outputs.push_back(dir.path() / name);
  // The step is given the fingerprint, the expected outputs and a callback that does the writing.
  // It passes on the callback's result and leaves a checkpoint in the store.
  auto files = run_derived_artifacts_step(store, "fp", outputs,
                                          [&] { return write_editable_project(identity(dir.path()), canned_outcome()); });
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->manifest_path, outputs[0]);
  // The checkpoint is found again under the same step name and fingerprint, which is what lets a
  // later run recognise finished work.
  EXPECT_TRUE(load_step_checkpoint(store, "derived_artifacts", "fp", {}));
  const auto row = read_step_checkpoint(store, "derived_artifacts");
  EXPECT_EQ(row->artifacts.size(), 8u);
  EXPECT_EQ(row->metadata, json({{"input_fingerprint", "fp"}}));
}

}  // namespace
}  // namespace qv::app
