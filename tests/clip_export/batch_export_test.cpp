// Batch export with ffmpeg found through QUORVANE_FFMPEG_PATH: a wrapper that
// runs the real ffmpeg but fails any clip whose output name contains "Fail".
// Its own program: the ffmpeg location is found once per process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "clip_export/batch_export.h"
#include "quorvane/platform/process.h"
#include "export_test_files.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/temp_env.h"

namespace qv::clip_export {
namespace {
namespace fs = std::filesystem;
using testing::duration_of;
using testing::read;
using Json = nlohmann::json;

// Gives each test a new scratch folder with a ten-second recording and an output folder that
// starts empty, which the checks for leftovers depend on. The ffmpeg wrapper, by contrast, is set
// up once and shared by the whole suite.
class BatchExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder outlives this function: the later tests still run the wrapper in it.
    static test::ScratchDir tools("ffmpeg-wrapper");
    const fs::path wrapper = tools.path() / "ffmpeg";
    // The loop leaves the last argument, the output path, in $last. It is logged first, so failed
    // clips are noted too. exec finds the real ffmpeg along PATH, so this folder must not be on
    // PATH or the script would call itself; it also replaces the shell, which leaves ffmpeg under
    // the same process id. The temporary stream closes the file at the end of the statement,
    // before anything can run it.
    std::ofstream(wrapper) << "#!/bin/sh\nfor a; do last=\"$a\"; done\n"
                              "echo \"$last\" >> \"$0.outputs\"\n"
                              "case \"$last\" in *Fail*) echo '  boom  ' >&2; exit 1;; esac\n"
                              "exec ffmpeg \"$@\"\n";
    // Has to match the "$0.outputs" of the script, where $0 is the path the wrapper was started
    // by.
    outputs_log() = wrapper.string() + ".outputs";
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("QUORVANE_FFMPEG_PATH", wrapper.c_str(), 1);
  }

  void SetUp() override {
    source_ = dir_.path() / "Ranked Night.mp4";
    auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc2=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
                                                "sine=frequency=440:duration=10", "-pix_fmt", "yuv420p", "-shortest",
                                                source_.string()}});
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its source
    // video.
    ASSERT_TRUE(made && made->status.success());
    out_ = dir_.path() / "out";
    fs::create_directories(out_);
  }

  // Where the wrapper notes each output name it was given, one a line.
  static std::string& outputs_log() {
    // Returned by reference, so SetUpTestSuite can assign the path and each test reads the same
    // string.
    static std::string path;
    return path;
  }

  // Reads source_ at the time of the call, so a test may point it at another recording first. The
  // highlights go into the manifest, and the two other artifacts stay empty.
  BatchExportHighlightsRequest request(const Json& highlights) {
    return {source_.string(), out_.string(), {Json{{"job_id", "abc:1"}, {"highlights", highlights}}, {}, {}},
            "Ranked Night.mp4"};
  }

  test::ScratchDir dir_{"batch"};
  fs::path source_;
  fs::path out_;
};

TEST_F(BatchExportTest, ClipsAnalysisAndTextInAFreshFolder) {
  // The second "Ace" would collide with the first and becomes Ace_002. A title of dots alone
  // leaves nothing to name a file by, so the third clip is highlight_003; it has no start_sec and
  // runs from 0 to 2 s.
  const Json highlights = Json::array({{{"title", "Ace"}, {"start_sec", 1}, {"end_sec", 3}, {"score", 0.9}},
                                       {{"title", "Ace"}, {"start_sec", 4}, {"end_sec", 7.5}},
                                       {{"title", "..."}, {"end_sec", 2}}});
  auto folder = batch_export_highlights(request(highlights));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(fs::path(*folder), out_ / "abc_1_Ranked_Night_highlights");
  // The colon in "abc:1" and the blank in the file name have both become underscores. A frame
  // lasts 0.04 s at 25 per second, so 0.15 allows for a cut that is a few frames off.
  EXPECT_NEAR(duration_of(out_ / "abc_1_Ranked_Night_highlights" / "Ace.mp4"), 2.0, 0.15);
  EXPECT_NEAR(duration_of(out_ / "abc_1_Ranked_Night_highlights" / "Ace_002.mp4"), 3.5, 0.15);
  EXPECT_NEAR(duration_of(out_ / "abc_1_Ranked_Night_highlights" / "highlight_003.mp4"), 2.0, 0.15);
  const Json analysis = Json::parse(read(fs::path(*folder) / "analysis.json"));
  EXPECT_EQ(analysis["source_filename"], "Ranked Night.mp4");
  // The literal is "Ace", then 90 between two brackets of three bytes each: 3 + 3 + 2 + 3 = 11
  // bytes. The 90 is the score of 0.9.
  EXPECT_EQ(read(fs::path(*folder) / "highlights.txt").substr(0, 11), "Ace\u301090\u3011");

  auto second = batch_export_highlights(request(Json::array({{{"start_sec", 0}, {"end_sec", 1}}})));
  ASSERT_TRUE(second) << second.error();
  // The first folder still exists, so the same job gets a new one with _1 added and the earlier
  // export isn't touched.
  EXPECT_EQ(fs::path(*second), out_ / "abc_1_Ranked_Night_highlights_1");
}

// A 10-bit 4:4:4 recording becomes 8-bit 4:2:0 H.264, which every player
// decodes, and ffmpeg writes each clip under a hidden name that the clip
// gets only once whole.
TEST_F(BatchExportTest, ClipsArePlayableEverywhereAndNamedOnlyOnceWhole) {
  source_ = dir_.path() / "Ranked Night.mkv";
  auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc2=size=160x120:rate=25:duration=3", "-pix_fmt", "yuv444p10le",
                                              "-c:v", "libx264", "-preset", "ultrafast", source_.string()}});
  ASSERT_TRUE(made && made->status.success());
  // The wrapper only appends, and the log is shared by the suite, so names from earlier tests have
  // to go before the first line can be taken as this clip's.
  std::filesystem::remove(outputs_log());
  auto folder = batch_export_highlights(request(Json::array({{{"title", "Ace"}, {"start_sec", 0}, {"end_sec", 2}}})));
  ASSERT_TRUE(folder) << folder.error();
  const fs::path clip = fs::path(*folder) / "Ace.mp4";
  auto probe = platform::run_process({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,pix_fmt,profile", "-of", "csv=p=0", clip.string()}});
  ASSERT_TRUE(probe && probe->status.success());
  // ffprobe prints the fields in its own order, with the profile before the pixel format, not in
  // the order they were asked for.
  EXPECT_EQ(probe->stdout_text, "h264,High,yuv420p\n");
  const std::string written = read(outputs_log());
  ASSERT_FALSE(written.empty());
  const fs::path partial = written.substr(0, written.find('\n'));
  // Sharing the folder keeps the change of name within one file system. The .mp4 ending matters as
  // well, because ffmpeg picks the container by it.
  EXPECT_EQ(partial.parent_path(), clip.parent_path());
  EXPECT_TRUE(partial.filename().string().starts_with(".Ace.")) << partial;
  EXPECT_EQ(partial.extension(), ".mp4");
  EXPECT_FALSE(fs::exists(partial));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(*folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order. It does list hidden files, so a partial left behind
  // would show up in this comparison.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Ace.mp4", "analysis.json", "highlights.txt"}));
}

TEST_F(BatchExportTest, AllOrNothing) {
  const Json highlights = Json::array({{{"title", "One"}, {"start_sec", 0}, {"end_sec", 1}},
                                       {{"title", "Two"}, {"start_sec", 1}, {"end_sec", 2}},
                                       {{"title", "Fail here"}, {"start_sec", 2}, {"end_sec", 3}}});
  // Two clips are already written when the third fails, and they must go as well. The blanks the
  // wrapper puts around "boom" are trimmed from the message.
  EXPECT_EQ(batch_export_highlights(request(highlights)).error(), "Exact clip export failed: boom");
  EXPECT_TRUE(fs::is_empty(out_));
  struct Case {
    Json highlights;
    std::string error;
  };
  // In the second row three of the four ranges are refused: one has no end, one holds strings
  // instead of numbers, and one ends where it starts. The valid range from 1 to 2 isn't exported
  // by itself.
  const Case refusals[] = {
      {Json::array(), "No highlight clips to export"},
      {Json::array({{{"start_sec", 5}}, {{"start_sec", "1"}, {"end_sec", "2"}}, {{"start_sec", 1}, {"end_sec", 2}},
                    {{"start_sec", 3}, {"end_sec", 3}}}),
       "3 highlight time range(s) invalid; refresh analysis results and retry"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(batch_export_highlights(request(c.highlights)).error(), c.error);
    EXPECT_TRUE(fs::is_empty(out_));
  }
  // A highlight script with an empty list wins over the manifest's list.
  auto emptied = request(Json::array({{{"start_sec", 0}, {"end_sec", 1}}}));
  emptied.artifacts.highlightScript = Json{{"highlights", Json::array()}};
  EXPECT_EQ(batch_export_highlights(emptied).error(), "No highlight clips to export");
  EXPECT_TRUE(fs::is_empty(out_));
  auto missing = request(Json::array());
  missing.sourceVideoPath = (dir_.path() / "nope.mp4").string();
  // This request has an empty highlight list too, so the answer shows that the source video is
  // checked before the list.
  EXPECT_EQ(batch_export_highlights(missing).error(), "Original video not found; cannot batch export");
}

// The application killed outright while ffmpeg exports a clip: ffmpeg does
// not outlive it by more than 2 s, and the export asked again completes.
TEST_F(BatchExportTest, KilledDuringAnExportLeavesNoFfmpegAndTheExportRunsAgain) {
  using namespace std::chrono_literals;
  const fs::path long_source = dir_.path() / "Long Night.mp4";
  auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc2=size=480x270:rate=30:duration=10", "-c:v", "libx264",
                                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", long_source.string()}});
  ASSERT_TRUE(made && made->status.success());
  test::TempEnv env("batch-kill");
  const Json args = {{"request",
                      {{"sourceVideoPath", long_source.string()},
                       {"outputDir", out_.string()},
                       {"artifacts", {{"manifest", {{"job_id", "k"}, {"highlights", {{{"start_sec", 0}, {"end_sec", 10}}}}}}}}}}};
  // The export runs in a process of its own, because killing the test's own process would end the
  // test as well.
  const std::vector<std::string> argv = {QV_COMMAND_HARNESS, "--app-data", env.app_dir().string(), "--args",
                                         args.dump(), "batch_export_highlights"};
  auto app = platform::ChildProcess::spawn({.argv = argv});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(qv::test::within(60s, [&] { return !qv::test::process_descendants_named(app->pid(), "ffmpeg").empty(); }));
  // Taken before the kill: once the parent is dead its children are handed to another process and
  // can't be found through its id any more.
  const std::vector<pid_t> started = qv::test::process_descendants(app->pid());
  ASSERT_TRUE(app->kill());
  EXPECT_TRUE(qv::test::within(2s, [&] {
    return std::all_of(started.begin(), started.end(), qv::test::process_ended);
  })) << ::testing::PrintToString(started);

  // The same arguments again, with the same data and output folders, so whatever the killed run
  // left there must not get in the way.
  auto again = platform::run_process({.argv = argv});
  ASSERT_TRUE(again && again->status.success()) << (again ? again->stdout_text + again->stderr_text : again.error());
  std::string answer = again->stdout_text;
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  // The answer is the last line of the output, a JSON string. With only one line rfind returns
  // npos, and npos + 1 wraps to 0, which takes the whole text.
  const fs::path folder = Json::parse(answer.substr(answer.rfind('\n') + 1)).get<std::string>();
  EXPECT_NEAR(duration_of(folder / "highlight_001.mp4"), 10.0, 0.15);
  EXPECT_TRUE(fs::is_regular_file(folder / "analysis.json"));
}

// The master holds plain bytes, not a video, so the export has to copy it without decoding. The
// blanks around " task-1 " are trimmed, and the blank last field counts as not given.
TEST(RenderedClipExport, CopiesTheMasterUnderAFreeName) {
  test::TempEnv env("rendered-export");
  const fs::path master = env.app_dir() / "rendered-clips" / "task-1" / "clip-002" / "master.mp4";
  fs::create_directories(master.parent_path());
  std::ofstream(master, std::ios::binary) << "master bytes";
  const fs::path out = env.root() / "out";
  fs::create_directories(out);
  ExportRenderedClipRequest request{" task-1 ", "clip-002", out.string(), "  "};
  auto first = export_rendered_clip(request);
  auto second = export_rendered_clip(request);
  // The message is built only on failure, when at least one result holds an error: if the first
  // succeeded, it must be the second.
  ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read(*first), "master bytes");
  EXPECT_EQ(fs::path(*first).filename(), "clip-002_quorvane_final.mp4");
  struct Case {
    ExportRenderedClipRequest request;
    std::string error;
  };
  // In the third row both the master and the export folder are absent, and the error names the
  // master, so that is checked first. A tab inside an ID is refused, unlike blanks around it.
  const Case refusals[] = {
      {{"task-1", "   ", out.string(), ""}, "Clip ID is required"},
      {{"task-1", "a\tb", out.string(), ""}, "Invalid clip ID"},
      {{"task-1", "clip-009", (env.root() / "nope").string(), ""}, "Rendered master not found; render the clip first"},
      {{"task-1", "clip-002", (env.root() / "nope").string(), ""}, "Invalid export directory"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(export_rendered_clip(c.request).error(), c.error);
  }
}

}  // namespace
}  // namespace qv::clip_export
