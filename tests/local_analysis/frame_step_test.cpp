// The analysis frame step: file names, the seeded sample, the stored list's
// reuse test, the progress callback, and a real extraction through the media
// core on a video made with the ffmpeg CLI.
#include "local_analysis/frame_step.h"

#include <gtest/gtest.h>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::ScratchDir;
using qv::test::write_file;

// Covers the frame step from its helpers up to whole runs. The helper tests check how a file name
// gives a frame's time, which frames are sampled, when a stored frame list may be reused and how
// extraction progress is passed on. The fixture then runs the step on a three-second video made by
// ffmpeg, with a store and frame folder of its own, and checks the frames, the list file and the
// checkpoint row. Refusals and failures are checked by the error text and the row's status.
TEST(FrameFileName, AcceptsOnlyFrameMillisecondPngs) {
  struct Case {
    const char* name;
    // Empty means that the name must be refused.
    std::optional<double> time_sec;
  };
  // A plus sign before the digits is accepted, but a minus sign, a fraction, missing digits or
  // other letter case are not. The last two rows pin the range: the largest 64-bit unsigned number
  // passes, and one more is refused instead of wrapping round.
  const Case cases[] = {
      {"frame-000000012000ms.png", 12.0}, {"frame-0ms.png", 0.0},        {"frame-+1500ms.png", 1.5},
      {"frame-1ms.png", 0.001},           {"frame--1500ms.png", {}},     {"frame-+ms.png", {}},
      {"frame-1.5ms.png", {}},            {"frame-ms.png", {}},          {"frame-2.png", {}},
      {"Frame-1ms.png", {}},              {"frame-1MS.png", {}},         {"notes.txt", {}},
      {"frame-18446744073709551615ms.png", 18446744073709551.615},
      {"frame-18446744073709551616ms.png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = parse_frame_file_name(fs::path("/w/analysis-frames") / c.name);
    ASSERT_EQ(frame.has_value(), c.time_sec.has_value());
    if (frame) {
      EXPECT_DOUBLE_EQ(frame->time_sec, *c.time_sec);
      EXPECT_EQ(frame->path, fs::path("/w/analysis-frames") / c.name);
    }
  }
}

std::vector<AnalysisFrame> frames_of(std::size_t n) {
  std::vector<AnalysisFrame> frames;
  // The time equals the index, so a sampled frame tells which position it came from.
  for (std::size_t i = 0; i < n; ++i) frames.push_back({static_cast<double>(i), "/f/" + std::to_string(i)});
  return frames;
}

TEST(FrameSample, OneInSixDistinctInOrderAndTheSameEveryTime) {
  EXPECT_TRUE(sample_analysis_frames({}).empty());
  // Pairs of list length and sample size: a sixth rounded down, but at least one for a list that
  // is not empty. So 11 gives 1, 13 gives 2 and 10800 gives 1800.
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {5, 1}, {11, 1}, {12, 2}, {13, 2}, {60, 10}, {10800, 1800}};
  for (const auto& [n, k] : sizes) {
    SCOPED_TRACE(n);
    const auto frames = frames_of(n);
    const auto sample = sample_analysis_frames(frames);
    ASSERT_EQ(sample.size(), k);
    // Strictly rising times show both that the order is kept and that no frame is taken twice.
    for (std::size_t i = 1; i < sample.size(); ++i) EXPECT_LT(sample[i - 1].time_sec, sample[i].time_sec);
    EXPECT_EQ(sample, sample_analysis_frames(frames));
  }
  // Uniform: over many frame counts every position of a short list is chosen.
  std::vector<int> chosen(11, 0);
  for (std::size_t n = 1; n <= 11; ++n) {
    for (const auto& f : sample_analysis_frames(frames_of(n))) ++chosen[static_cast<std::size_t>(f.time_sec)];
  }
  // Each of the eleven lists yields one frame, and these picks must fall on at least four
  // different positions. A rule that always took the first frame would fail here.
  EXPECT_GT(std::count_if(chosen.begin(), chosen.end(), [](int c) { return c > 0; }), 3);
}

TEST(PreprocessedFrames, ReusedOnlyWithItsSchemaAndExistingFiles) {
  ScratchDir dir("preprocess");
  write_file(dir.path() / "b.png", "b");
  write_file(dir.path() / "a.png", "a");
  // Has the right ending but is not a regular file, so an existence check alone would let it
  // through.
  fs::create_directory(dir.path() / "folder.png");
  const auto entry = [&](const char* name, const nlohmann::json& time) {
    return nlohmann::json{{"path", (dir.path() / name).string()}, {"time_sec", time}};
  };
  const fs::path file = dir.path() / "preprocess.json";
  // Two entries are good, b.png and the first a.png, whose whole-number time is read as 1.0. The
  // others fail in turn on a missing file, a folder, a time given as text and an entry that is not
  // an object.
  nlohmann::json doc = {{"schema_version", "local-smart-clip-v5"},
                        {"frame_paths", {entry("b.png", 2.0), entry("gone.png", 3.0), entry("a.png", 1),
                                         entry("folder.png", 4.0), entry("a.png", "5"), 7}}};
  write_file(file, doc.dump());
  const auto frames = read_preprocessed_frames(file);
  ASSERT_TRUE(frames);
  // File order is kept, not re-sorted; missing files, folders and bad entries go.
  EXPECT_EQ(*frames, (std::vector<AnalysisFrame>{{2.0, dir.path() / "b.png"}, {1.0, dir.path() / "a.png"}}));

  // The files are still there; the schema name alone makes the list unusable.
  doc["schema_version"] = "local-smart-clip-v4";
  write_file(file, doc.dump());
  EXPECT_FALSE(read_preprocessed_frames(file));
  // A list with no existing frame left counts as no list, not as an empty one.
  doc = {{"schema_version", "local-smart-clip-v5"}, {"frame_paths", {entry("gone.png", 1.0)}}};
  write_file(file, doc.dump());
  EXPECT_FALSE(read_preprocessed_frames(file));
  write_file(file, "{not json");
  EXPECT_FALSE(read_preprocessed_frames(file));
  EXPECT_FALSE(read_preprocessed_frames(dir.path() / "missing.json"));
}

TEST(FrameProgress, ScalesClampsAndKeepsTheFirstRefusal) {
  std::vector<std::pair<double, std::string>> sent;
  bool refuse = false;
  const ProgressReporter report = [&](double p, std::string_view m) -> Result<void> {
    if (refuse) return fail("cancelled");
    sent.emplace_back(p, std::string(m));
    return {};
  };
  // The context holds a pointer to the reporter, which must outlive it.
  FrameProgressContext context{.report = &report};
  // Extraction progress is mapped to 0.18 to 0.32 of the whole: 0.18 + 0.5 * 0.14 = 0.25. Values
  // outside 0 to 1 are clamped first, so 1.3 gives 0.32 and -0.2 gives 0.18. The message passed in
  // is not used, so it may be null.
  frame_extract_progress(0.5, "extracting analysis frames", &context);
  frame_extract_progress(1.3, "analysis frames extracted", &context);
  frame_extract_progress(-0.2, nullptr, &context);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_DOUBLE_EQ(sent[0].first, 0.25);
  EXPECT_EQ(sent[0].second, "Extracting 1 FPS 360p frames (50%)");
  EXPECT_DOUBLE_EQ(sent[1].first, 0.32);
  EXPECT_EQ(sent[1].second, "Extracting 1 FPS 360p frames (100%)");
  EXPECT_DOUBLE_EQ(sent[2].first, 0.18);
  EXPECT_EQ(sent[2].second, "Extracting 1 FPS 360p frames (0%)");

  refuse = true;
  frame_extract_progress(0.6, "", &context);
  // The callback's caller gets no result from it, so the refusal is kept in the context for the
  // step to find later.
  EXPECT_EQ(context.error, "cancelled");
  refuse = false;
  // The reporter would accept again, but after one refusal nothing more is sent.
  frame_extract_progress(0.7, "", &context);
  EXPECT_EQ(sent.size(), 3u);
  frame_extract_progress(0.7, "", nullptr);  // no context: nothing happens
}

class FrameExtractStep : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::run_process(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=10:duration=3", "-pix_fmt", "yuv420p", video_.string()}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // video.
    ASSERT_TRUE(made && made->status.success());
    fs::create_directory(frames_dir_);
  }
  FrameExtractInputs inputs() {
    return {.report = [this](double p, std::string_view m) -> Result<void> {
              // Refuses every update from this progress value on; while it is unset, all are
              // accepted.
              if (refuse_from && p >= *refuse_from) return fail("cancelled");
              progress.emplace_back(p, std::string(m));
              return {};
            },
            .source_video = video_,
            .frames_dir = frames_dir_,
            .hardware_decode = false,
            .cancel = &cancel,
            .preprocess_path = dir_.path() / "preprocess.json",
            .duration_sec = 3.0,
            .audio_path = dir_.path() / "analysis-audio.wav",
            .asr_path = dir_.path() / "asr.json"};
  }

  // The paths and the store below are built from this directory, so it has to be declared before
  // them.
  ScratchDir dir_{"frame-step"};
  fs::path video_ = dir_.path() / "source.mp4";
  fs::path frames_dir_ = dir_.path() / "analysis-frames";
  LocalProgressStore store_ = open_progress_store(dir_.path() / "smart-clip.sqlite3").value();
  std::vector<std::pair<double, std::string>> progress;
  std::optional<double> refuse_from;
  int cancel = 0;
};

TEST_F(FrameExtractStep, WritesOneFramePerSecondAndTheFrameList) {
  // A foreign file in the frame folder must not become a frame: the count below is still three.
  write_file(frames_dir_ / "notes.txt", "not a frame");
  const auto frames = run_frame_extract_step(store_, "fp", inputs());
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ((*frames)[i].time_sec, static_cast<double>(i));
    EXPECT_TRUE(fs::is_regular_file((*frames)[i].path));
    // Each frame also has a grey thumbnail file of fixed size.
    EXPECT_EQ(fs::file_size(grey_thumbnail_file((*frames)[i].path)), 1024u);
  }
  // Twelve digits with leading zeros make the order of the names the order of the times.
  EXPECT_EQ((*frames)[1].path.filename(), "frame-000000001000ms.png");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(0.32, std::string("Extracting 1 FPS 360p frames (100%)")));

  const std::string d = dir_.path().string();
  const std::string entry0 = "{\n      \"path\": \"" + d + "/analysis-frames/frame-000000000000ms.png\",\n      \"time_sec\": 0.0\n    }";
  const std::string text = read_file(dir_.path() / "preprocess.json");
  // The list is compared as text, so key order, indent and number form all matter: a time of zero
  // is written as 0.0, not 0.
  EXPECT_TRUE(text.starts_with("{\n  \"asr_path\": \"" + d + "/asr.json\",\n  \"audio_path\": \"" + d +
                               "/analysis-audio.wav\",\n  \"duration_sec\": 3.0,\n  \"frame_paths\": [\n    " + entry0))
      << text;
  EXPECT_NE(text.find("\"frame_sampling\": {\n    \"deduplicated\": false,\n    \"fps\": 1,\n    \"height\": 360,\n"
                      "    \"source\": \"original_video\",\n    \"width\": \"auto_even\"\n  },\n  \"sampled_frames\": ["),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\"schema_version\": \"local-smart-clip-v5\"\n}")) << text;
  // Reading the file back gives the very list the step returned, so a rerun that reuses it sees
  // the same frames.
  EXPECT_EQ(read_preprocessed_frames(dir_.path() / "preprocess.json"), frames.value());

  const auto row = read_step_checkpoint(store_, "frame_extract");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "completed");
  // The order counts: the list file first, then the frame folder.
  EXPECT_EQ(row->artifacts, (std::vector<std::string>{d + "/preprocess.json", d + "/analysis-frames"}));
  EXPECT_EQ(row->metadata, (nlohmann::json{{"input_fingerprint", "fp"}}));
}

TEST_F(FrameExtractStep, RefusedUpdateDuringExtractionFailsTheStepOnceTheCoreReturns) {
  // 0.18 is where extraction progress starts, so even its first update is refused and nothing is
  // recorded.
  refuse_from = 0.18;
  const auto frames = run_frame_extract_step(store_, "fp", inputs());
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "cancelled");
  EXPECT_TRUE(progress.empty());
  // The refused run writes no list, so a later run finds nothing to reuse.
  EXPECT_FALSE(fs::exists(dir_.path() / "preprocess.json"));
  const auto row = read_step_checkpoint(store_, "frame_extract");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "failed");
}

TEST_F(FrameExtractStep, MediaCoreFailureIsTheStepsError) {
  FrameExtractInputs in = inputs();
  in.source_video = dir_.path() / "missing.mp4";
  const auto frames = run_frame_extract_step(store_, "fp", in);
  ASSERT_FALSE(frames);
  // Only the step's own prefix is checked; the media core's text after it may vary.
  EXPECT_TRUE(frames.error().starts_with("analysis frame extraction failed: ")) << frames.error();
  EXPECT_EQ(read_step_checkpoint(store_, "frame_extract")->status, "failed");
}

}  // namespace
}  // namespace qv::app
