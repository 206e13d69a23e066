/*
 * Checks the path from picture files to gameplay sessions: a frame becomes normalised network
 * input, batches of 16 go through a classifier session, each batch is saved as a checkpoint, and
 * the scores are voted into time spans. The source pictures are made once and shared, so tests
 * must not change them, while each test gets its own work folder. `timeline` repeats the pictures
 * as frames one second apart, and `recording_stage` collects the progress reports. Where a test
 * has to count runs, cause a failure or observe overlap, a small fake session takes the network's
 * place.
 */
#include "local_game_scene/local_game_scene.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "local_game_scene/frame_input.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::game_scene {
namespace {

namespace fs = std::filesystem;

// Frames made once per test binary: detailed (noise), black, flat grey.
class GameSceneClassifier : public ::testing::Test {
 protected:
  // Runs ffmpeg once per suite, not per test. An ASSERT inside `make` leaves only `make`, so the
  // pictures after a failed one are still attempted.
  static void SetUpTestSuite() {
    frames_dir_ = new test::ScratchDir("game-scene-frames");
    // Random brightness for each pixel with neutral colour gives grey noise, full of edges, which
    // the network scores as gameplay.
    make("detailed.png", "nullsrc=s=320x180,geq=lum='random(1)*255':cb=128:cr=128");
    make("black.png", "color=black:s=320x180");
    make("flat.png", "color=0x808080:s=320x180");
    make("wide.png", "testsrc2=s=640x360");
  }
  static void TearDownTestSuite() { delete frames_dir_; }

  // The sources are endless, so `-frames:v 1` is what ends the command after a single picture.
  static void make(const char* name, const char* source) {
    auto out = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                               source, "-frames:v", "1", "-fflags", "+bitexact",
                                               (frames_dir_->path() / name).string()}});
    ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error());
  }
  static fs::path frame(const char* name) { return frames_dir_->path() / name; }

  // One frame per second: `pattern` holds (image, seconds) stretches.
  static std::vector<SceneFrame> timeline(std::initializer_list<std::pair<const char*, int>> pattern) {
    std::vector<SceneFrame> out;
    for (auto [name, seconds] : pattern) {
      // The time is the number of frames so far, so stretches follow each other without a gap:
      // after 90 detailed seconds the first black frame is at 90.0.
      for (int i = 0; i < seconds; ++i) out.push_back({static_cast<double>(out.size()), frame(name)});
    }
    return out;
  }

  // Records every stage report.
  GameSceneStage recording_stage() {
    // Reads `cancelled_` each time it is asked, so a test may set the flag after this stage was
    // made. The stage points into the fixture and must not outlive it.
    return {.is_cancelled = [this] { return cancelled_; },
            .update_stage = [this](double progress, const std::string& message) -> Result<void> {
              reports_.emplace_back(progress, message);
              return {};
            }};
  }

  static std::vector<std::pair<double, double>> spans(const GameSceneOutput& out) {
    std::vector<std::pair<double, double>> result;
    for (const auto& s : out.sessions) result.emplace_back(s["start_sec"].get<double>(), s["end_sec"].get<double>());
    return result;
  }

  // A plain pointer, so that the folder is made and removed by the suite's own set-up and
  // tear-down, not while static objects are created and destroyed.
  static inline test::ScratchDir* frames_dir_ = nullptr;
  test::ScratchDir work_{"game-scene"};
  // Only a path: the folder does not exist yet. Tests that plant checkpoint files create it first,
  // and one test relies on its absence.
  fs::path checkpoints_ = work_.path() / "game-scene-checkpoints";
  bool cancelled_ = false;
  std::vector<std::pair<double, std::string>> reports_;
};

// Answers every image as gameplay and counts its runs; fails on run `fail_on`.
class FakeSession final : public ClassifierSession {
 public:
  // The counter belongs to the test because the session is handed over to the code under test and
  // can be gone when the count is read.
  FakeSession(int* runs, int fail_on) : runs_(runs), fail_on_(fail_on) {}
  Result<std::vector<float>> run(std::vector<float> batch) override {
    // A batch always has its full size, even when only two frames are left for the last one.
    EXPECT_EQ(batch.size(), kBatchSize * kImageValues);
    // The count goes up before it is compared, so the first run is 1 and a `fail_on` of 0 never
    // matches.
    if (++*runs_ == fail_on_) return fail("EfficientNet inference failed: device removed");
    std::vector<float> logits;
    for (std::size_t i = 0; i < kBatchSize; ++i) logits.insert(logits.end(), {-1.0F, 1.0F});
    return logits;
  }

 private:
  int* runs_;
  int fail_on_;
};

SessionFactory fake_factory(int* runs, int fail_on = 0) {
  // Sessions from one factory share the counter, since the pointer is copied and not the number.
  return [=]() -> Result<std::unique_ptr<ClassifierSession>> { return std::make_unique<FakeSession>(runs, fail_on); };
}

TEST_F(GameSceneClassifier, PreprocessingResizesCropsAndNormalises) {
  auto flat = load_frame_input(frame("flat.png"));
  ASSERT_TRUE(flat) << flat.error();
  ASSERT_EQ(flat->size(), kImageValues);
  // Grey 128 in every channel, planar R, G, B.
  EXPECT_NEAR((*flat)[0], (128.0F / 255.0F - 0.485F) / 0.229F, 1e-5);
  // The planes lie one after another, so a third of the way in is the first green value and the
  // last value is blue. Grey 128 is about 0.502, which gives roughly 0.074 in red, 0.205 in green
  // and 0.427 in blue. A swapped channel order would therefore fail here.
  EXPECT_NEAR((*flat)[kImageValues / 3], (128.0F / 255.0F - 0.456F) / 0.224F, 1e-5);
  EXPECT_NEAR((*flat)[kImageValues - 1], (128.0F / 255.0F - 0.406F) / 0.225F, 1e-5);

  // A picture whose left half is black and right half white keeps the edge in
  // the middle of the crop after the resize (640 x 360 -> 455 x 256, x0 = 115).
  RgbImage halves{640, 360, std::vector<std::uint8_t>(640 * 360 * 3, 0)};
  // Fills the right half of each row. The offset is in bytes, three per pixel: row 1 starts its
  // white part at (640 + 320) * 3 = 2880.
  for (std::uint32_t y = 0; y < 360; ++y) {
    std::fill_n(&halves.pixels[(y * 640 + 320) * 3], 320 * 3, 255);
  }
  const auto values = preprocess_frame(halves);
  const float black = (0.0F - 0.485F) / 0.229F;
  const float white = (1.0F - 0.485F) / 0.229F;
  // `100 * 224 + x` is column x of row 100 in the red plane, which comes first. Both ends lie far
  // from the edge, so the resize leaves them exactly black and white.
  EXPECT_FLOAT_EQ(values[100 * 224 + 0], black);
  EXPECT_FLOAT_EQ(values[100 * 224 + 223], white);
  // Resized edge at 227.5 - 115 = 112.5 in the crop: columns 111 and 113 are
  // already on either side of the ramp.
  EXPECT_LT(values[100 * 224 + 111], 0.0F);
  EXPECT_GT(values[100 * 224 + 113], 0.0F);

  // Each message names the file and then the cause, so a failed analysis can be traced to one
  // frame.
  struct Case {
    const char* name;
    fs::path path;
    std::string error;
  };
  const fs::path junk = work_.path() / "junk.png";
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before the file is decoded.
  std::ofstream(junk) << "not a png";
  const Case cases[] = {
      {"missing", work_.path() / "none.png",
       "Cannot decode frame " + (work_.path() / "none.png").string() + ": No such file or directory (os error 2)"},
      {"unknown extension", work_.path() / "frame.tga",
       "Cannot decode frame " + (work_.path() / "frame.tga").string() + ": unsupported image format"},
      {"not an image", junk, "Cannot decode frame " + junk.string() + ": Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    // No `frame.tga` was written either, yet its message is about the format. The extension is
    // therefore judged before the file is opened.
    SCOPED_TRACE(c.name);
    auto r = load_frame_input(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(GameSceneClassifier, BuiltInNetworkTellsDetailFromFlatFrames) {
  // The scores below hold for the built-in network only, so the test first makes sure that it is
  // the one in use.
  ASSERT_TRUE(classifier_is_builtin());
  auto session = create_cpu_classifier_session();
  ASSERT_TRUE(session) << session.error();
  const std::vector<SceneFrame> frames = {{0, frame("detailed.png")}, {1, frame("black.png")},
                                          {2, frame("flat.png")}, {3, frame("wide.png")}};
  // This call classifies the frames it is given, all four of them. Picking every third frame
  // belongs to `classify_game_scenes`.
  auto results = classify_frame_batches(**session, frames, kBackendCpu, checkpoints_, recording_stage());
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 4U);
  EXPECT_GT((*results)[0]["score"].get<double>(), 0.99);
  EXPECT_LT((*results)[1]["score"].get<double>(), 0.01);
  EXPECT_LT((*results)[2]["score"].get<double>(), 0.01);
  // A test card: large flat bars with few edges reads as a menu, not gameplay.
  EXPECT_FALSE((*results)[3]["is_game_scene"].get<bool>());
  // These fields are what gets saved and read back, so a changed name or type would also affect
  // checkpoints already on disk.
  const Json& first = (*results)[0];
  EXPECT_EQ(first["index"], 0);
  EXPECT_EQ(first["frame_path"], frame("detailed.png").string());
  EXPECT_EQ(first["timestamp_sec"], 0.0);
  EXPECT_EQ(first["is_game_scene"], true);
  EXPECT_EQ(first["reason"], "EfficientNet-B0 local classifier");
  EXPECT_EQ(first["classifier"], "efficientnet_b0");
  EXPECT_EQ(first["threshold"], 0.5);
}

TEST_F(GameSceneClassifier, SessionsFromDetailedAndFlatStretches) {
  // Detailed 0-90 s, then black and flat frames, then detailed again: the
  // voted sessions are 75 s apart (joined) or 105 s apart (kept apart).
  struct Case {
    const char* name;
    std::vector<SceneFrame> frames;
    double duration;
    std::vector<std::pair<double, double>> expected;
  };
  // First case: the detail stops at 90 and returns at 90 + 39 + 36 = 165, a gap of 75 s, which is
  // bridged. Second case: it returns at 90 + 54 + 51 = 195, a gap of 105 s, which stays.
  const Case cases[] = {
      {"75 s gap merges",
       timeline({{"detailed.png", 90}, {"black.png", 39}, {"flat.png", 36}, {"detailed.png", 90}}), 255.0,
       {{0.0, 255.0}}},
      {"105 s gap does not",
       timeline({{"detailed.png", 90}, {"flat.png", 54}, {"black.png", 51}, {"detailed.png", 90}}), 285.0,
       {{0.0, 90.0}, {195.0, 285.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case. Checkpoints are accepted by their count, so the full batches of
    // the first case would otherwise be taken as results for the second.
    test::ScratchDir dir("game-scene-run");
    auto out = classify_game_scenes(c.frames, c.duration, dir.path() / "game-scene-checkpoints", recording_stage());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->backend, "CPU");
    // One frame in three, rounded up: 255 frames give 85 and 285 give 95.
    EXPECT_EQ(out->classifications.size(), (c.frames.size() + 2) / 3);
    EXPECT_EQ(spans(*out), c.expected);
    for (const auto& s : out->sessions) EXPECT_EQ(s["reason"], "EfficientNet-B0 window voted gameplay");
  }
}

TEST_F(GameSceneClassifier, SevenFramesMakeOneBatchAndItsCheckpoint) {
  const auto frames = timeline({{"detailed.png", 7}});
  auto out = classify_game_scenes(frames, 7.0, checkpoints_, recording_stage());
  ASSERT_TRUE(out) << out.error();
  // Frames 0, 3 and 6 of the seven are classified.
  ASSERT_EQ(out->classifications.size(), 3U);
  // The index counts classified frames, not source frames: the third result has index 2 but
  // belongs to second 6.
  EXPECT_EQ(out->classifications[2]["index"], 2);
  EXPECT_EQ(out->classifications[2]["timestamp_sec"], 6.0);
  // One report before the first batch and one after each batch. With a single batch the stage goes
  // straight from 0.33 to 0.35.
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_DOUBLE_EQ(reports_[0].first, 0.33);
  EXPECT_EQ(reports_[0].second, "Detecting gameplay sessions with CPU");
  EXPECT_DOUBLE_EQ(reports_[1].first, 0.35);
  auto text = platform::read_file(checkpoints_ / "batch-0001.json");
  ASSERT_TRUE(text) << text.error();
  const Json saved = Json::parse(*text);
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved.size(), 3U);
  // Fixes the written form: indented by two spaces, with `classifier` as the first key.
  EXPECT_EQ(text->rfind("[\n  {\n    \"classifier\"", 0), 0U) << *text;
  // The temporary name must be gone once the batch is saved, so a half-written file can't pass for
  // a checkpoint.
  EXPECT_FALSE(fs::exists(checkpoints_ / "batch-0001.json.tmp"));
  // Numbers are padded to four digits but not cut, so a fifth digit simply makes the name longer.
  EXPECT_EQ(checkpoint_file_name(12345), "batch-12345.json");
}

TEST_F(GameSceneClassifier, CheckpointsAreTakenOnlyWithTheRightCount) {
  // 50 classified frames: batches of 16, 16, 16 and 2.
  const auto frames = timeline({{"detailed.png", 150}});
  fs::create_directories(checkpoints_);
  Json sixteen = Json::array();
  // Deliberately unlike anything the session would answer, so the origin of a result can be seen
  // in the output.
  for (int i = 0; i < 16; ++i) sixteen.push_back(Json{{"from", "another run"}, {"is_game_scene", false}});
  Json fifteen = Json::array();
  for (int i = 0; i < 15; ++i) fifteen.push_back(Json{{"stale", true}});
  // Only batch 2 has 16 usable entries. Batch 3 is one short, batch 1 is not JSON, and batch 4 has
  // the right count of 2 but holds numbers instead of objects.
  ASSERT_TRUE(platform::write_file_atomically(checkpoints_ / "batch-0002.json", sixteen.dump()));
  ASSERT_TRUE(platform::write_file_atomically(checkpoints_ / "batch-0003.json", fifteen.dump()));
  ASSERT_TRUE(platform::write_file_atomically(checkpoints_ / "batch-0001.json", "not json"));
  // The right count, but not frame results.
  ASSERT_TRUE(platform::write_file_atomically(checkpoints_ / "batch-0004.json", "[1, 2]"));

  int runs = 0;
  ClassifierBackends backends{.create_gpu_session = [] { return Result<std::unique_ptr<ClassifierSession>>(
                                                              fail("DirectML is not included")); },
                              .create_cpu_session = fake_factory(&runs)};
  auto out = classify_game_scenes(frames, 150.0, checkpoints_, recording_stage(), backends);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(runs, 3);  // batches 1, 3 and 4
  ASSERT_EQ(out->classifications.size(), 50U);
  EXPECT_EQ(out->classifications[16]["from"], "another run");  // taken as it is
  // The span from 0.33 to 0.35 is divided by the four batches, so each adds 0.005. A batch taken
  // from its file reports "checkpoint" in place of the backend.
  const std::vector<std::pair<double, std::string>> expected = {
      {0.33, "Detecting gameplay sessions with CPU"}, {0.335, "Detecting gameplay sessions with CPU"},
      {0.34, "Detecting gameplay sessions with checkpoint"}, {0.345, "Detecting gameplay sessions with CPU"},
      {0.35, "Detecting gameplay sessions with CPU"}};
  ASSERT_EQ(reports_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // The steps are computed in floating point, so they are compared with a small tolerance.
    EXPECT_NEAR(reports_[i].first, expected[i].first, 1e-12);
    EXPECT_EQ(reports_[i].second, expected[i].second);
  }
  // The stale files were recomputed and replaced.
  auto replaced = Json::parse(*platform::read_file(checkpoints_ / "batch-0003.json"));
  EXPECT_EQ(replaced.size(), 16U);
  // The third batch starts after two full ones, at index 2 * 16 = 32. The last batch starts at 48,
  // so its second entry is 49.
  EXPECT_EQ(replaced[0]["index"], 32);
  EXPECT_EQ(Json::parse(*platform::read_file(checkpoints_ / "batch-0004.json"))[1]["index"], 49);
}

TEST_F(GameSceneClassifier, ABatchFileOfTheWrongSizeIsRecomputedWithTheBuiltInNetwork) {
  // Six frames give two classified ones, so the planted file with one entry is too short to be
  // used.
  const auto frames = timeline({{"detailed.png", 6}});
  fs::create_directories(checkpoints_);
  ASSERT_TRUE(platform::write_file_atomically(checkpoints_ / "batch-0001.json", R"([{"is_game_scene":false}])"));
  auto out = classify_game_scenes(frames, 6.0, checkpoints_, recording_stage());
  ASSERT_TRUE(out) << out.error();
  auto saved = Json::parse(*platform::read_file(checkpoints_ / "batch-0001.json"));
  ASSERT_EQ(saved.size(), 2U);
  // The new file holds exactly what the call returned, so a later run that reads it gets the same
  // results.
  EXPECT_EQ(saved, Json(out->classifications));
  EXPECT_TRUE(saved[1]["is_game_scene"].get<bool>());
}

TEST_F(GameSceneClassifier, AFailedGpuRunIsRetriedOnTheCpuFromTheCheckpoints) {
  const auto frames = timeline({{"detailed.png", 150}});  // 4 batches
  int gpu_runs = 0;
  int cpu_runs = 0;
  const ClassifierSession* cpu_session = nullptr;
  // Addresses kept for comparison only. The session is destroyed when the callback ends, so they
  // must not be followed.
  std::vector<const ClassifierSession*> retired;
  ClassifierBackends backends{
      .create_gpu_session = fake_factory(&gpu_runs, 3),
      .create_cpu_session = [&]() -> Result<std::unique_ptr<ClassifierSession>> {
        auto session = std::make_unique<FakeSession>(&cpu_runs, 0);
        // The address has to be noted before the move, which leaves `session` empty.
        cpu_session = session.get();
        return std::unique_ptr<ClassifierSession>(std::move(session));
      },
      .retire_session = [&](std::unique_ptr<ClassifierSession> session) { retired.push_back(session.get()); }};
  auto out = classify_game_scenes(frames, 150.0, checkpoints_, recording_stage(), backends);
  ASSERT_TRUE(out) << out.error();
  // Only the session whose results stand is handed back, once.
  ASSERT_NE(cpu_session, nullptr);
  EXPECT_EQ(retired, std::vector<const ClassifierSession*>{cpu_session});
  EXPECT_EQ(out->backend, "CPU");
  // Two batches succeed on the GPU and the third run fails. Nothing further is tried there.
  EXPECT_EQ(gpu_runs, 3);
  EXPECT_EQ(cpu_runs, 2);  // batches 3 and 4; 1 and 2 come from their files
  std::vector<std::string> messages;
  for (const auto& r : reports_) messages.push_back(r.second);
  // The first three are the GPU's start and its two finished batches. The CPU then begins the
  // stage again from the start, passes two batches from their files and computes the other two.
  const std::vector<std::string> expected = {
      "Detecting gameplay sessions with DirectML GPU", "Detecting gameplay sessions with DirectML GPU",
      "Detecting gameplay sessions with DirectML GPU", "Detecting gameplay sessions with CPU",
      "Detecting gameplay sessions with checkpoint",   "Detecting gameplay sessions with checkpoint",
      "Detecting gameplay sessions with CPU",          "Detecting gameplay sessions with CPU"};
  EXPECT_EQ(messages, expected);
}

// The checkpoint files of a folder, name to bytes.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  // A sorted map, so two folders compare equal whatever order the file system lists them in. A
  // file that can't be read gets a marker text instead of being left out.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = platform::read_file(entry.path()).value_or("unreadable");
  }
  return files;
}

TEST_F(GameSceneClassifier, SideBySideBatchesGiveWhatOneAfterTheOtherGives) {
  // 12 batches: gameplay, flat and black stretches, a test card at the end.
  const auto frames = timeline({{"detailed.png", 200}, {"flat.png", 130}, {"black.png", 40}, {"detailed.png", 150},
                                {"wide.png", 20}});
  struct Run {
    GameSceneOutput out;
    std::map<std::string, std::string> files;
    std::vector<std::pair<double, std::string>> reports;
  };
  // Each call uses its own folder, so the second run can't pick up the first one's checkpoints.
  // The files are read into memory before the folder goes away on return.
  const auto run_with = [&](CpuSplit split) {
    test::ScratchDir dir("game-scene-split");
    reports_.clear();
    ClassifierBackends backends{.create_gpu_session = [] { return Result<std::unique_ptr<ClassifierSession>>(
                                                                fail("DirectML is not included")); },
                                .create_cpu_session = [split] { return create_cpu_classifier_session(split); }};
    auto out = classify_game_scenes(frames, 540.0, dir.path() / "game-scene-checkpoints", recording_stage(), backends);
    EXPECT_TRUE(out) << out.error();
    return Run{out ? std::move(*out) : GameSceneOutput{}, folder_files(dir.path() / "game-scene-checkpoints"),
               reports_};
  };
  const Run sequential = run_with({.sessions = 1, .threads = 1});
  const Run parallel = run_with({.sessions = 4, .threads = 1});
  ASSERT_EQ(sequential.out.classifications.size(), 180U);
  // Detail covers 0 to 200 s and 370 to 520 s, but the sessions end at 195 and 525. Their borders
  // come from voted windows, not from single frames.
  EXPECT_EQ(spans(sequential.out), (std::vector<std::pair<double, double>>{{0.0, 195.0}, {375.0, 525.0}}));
  EXPECT_EQ(Json(parallel.out.classifications), Json(sequential.out.classifications));
  EXPECT_EQ(Json(parallel.out.sessions), Json(sequential.out.sessions));
  EXPECT_EQ(parallel.out.backend, sequential.out.backend);
  EXPECT_EQ(parallel.files.size(), 12U);
  // Batches may finish in any order when run side by side, yet the files must match byte for byte
  // and the reports below must come in the same order.
  EXPECT_EQ(parallel.files, sequential.files);
  EXPECT_EQ(parallel.reports, sequential.reports);
}

// Answers every image as gameplay after a pause, noting how many runs were
// under way at once. With `fail_detailed`, the batch that holds a detailed
// frame fails at once, as running out of memory does, rather than with the
// runs beside it (known by its values: a flat frame has one per channel).
class SlowSession final : public ClassifierSession {
 public:
  explicit SlowSession(std::size_t lanes) : lanes_(lanes) {}
  Result<std::vector<float>> run(std::vector<float> batch) override {
    const int now = ++running_;
    // Raises the maximum to `now` unless another thread has already stored a larger one. A failed
    // exchange loads the current value into `seen`, so the loop ends as soon as `now` is no longer
    // greater.
    for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    ++started_;
    if (fail_detailed && holds_detail(batch)) {
      // The failing path has to count itself out too, because the test expects no run to be under
      // way after the call.
      --running_;
      return fail("EfficientNet inference failed: out of memory");
    }
    // Long enough for the other lanes to start their runs meanwhile. Without the pause, runs could
    // end before they ever overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running_;
    ++runs_;
    return std::vector<float>(2 * kBatchSize, 1.0F);
  }
  // Tells the caller how many runs it may have under way at once.
  std::size_t parallel_runs() const override { return lanes_; }

  bool fail_detailed = false;
  std::atomic<int> started_{0};
  std::atomic<int> runs_{0};
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};

 private:
  // A full batch of flat frames has three distinct values, one per channel, so a fourth proves
  // that a detailed frame is in it. The search stops there, which keeps it short on noise.
  static bool holds_detail(const std::vector<float>& batch) {
    std::vector<float> seen;
    for (float v : batch) {
      if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
      if (seen.size() == 3) return true;
      seen.push_back(v);
    }
    return false;
  }
  std::size_t lanes_;
};

TEST_F(GameSceneClassifier, BatchesRunSideBySideUpToTheSessionsLanes) {
  // All 160 frames are classified, since this call does not thin them out, and 160 / 16 gives 10
  // batches.
  const auto frames = timeline({{"flat.png", 16 * 10}});  // 10 batches
  SlowSession session(3);
  auto results = classify_frame_batches(session, frames, kBackendCpu, checkpoints_, recording_stage());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(results->size(), frames.size());
  EXPECT_EQ(session.runs_, 10);
  // More than one shows that runs really overlapped, and at most three that the session's limit
  // was kept.
  EXPECT_GT(session.most_, 1);
  EXPECT_LE(session.most_, 3);

  // A failed run ends the call with its error once the runs already under
  // way have ended, and the batches after those never start; every batch
  // before it keeps its file. (A lane that frees up in the instant between
  // the failure and its being noted may still start one, so the bound is
  // loose: of 40 batches, far from all.)
  test::ScratchDir dir("game-scene-failed");
  // 64 flat frames fill batches 1 to 4, 16 detailed ones fill batch 5, and 560 flat ones fill the
  // remaining 35.
  const auto many = timeline({{"flat.png", 16 * 4}, {"detailed.png", 16}, {"flat.png", 16 * 35}});  // batch 5 fails
  SlowSession failing(3);
  failing.fail_detailed = true;
  auto failed = classify_frame_batches(failing, many, kBackendCpu, dir.path(), recording_stage());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "EfficientNet inference failed: out of memory");
  EXPECT_LT(failing.started_, 20);
  // The call must not return while a run still uses the session, which the caller may destroy
  // right afterwards.
  EXPECT_EQ(failing.running_, 0);
  for (std::size_t k = 1; k <= 4; ++k) EXPECT_TRUE(fs::exists(dir.path() / checkpoint_file_name(k))) << k;
}

// Each run waits (up to a minute) until `lanes` runs are under way at once.
class GatheringSession final : public ClassifierSession {
 public:
  explicit GatheringSession(std::size_t lanes) : lanes_(lanes) {}
  Result<std::vector<float>> run(std::vector<float> batch) override {
    // The mutex guards the three plain counters. Waiting releases it, which is what lets the other
    // runs come in and be counted.
    std::unique_lock lock(mutex_);
    // Warm-up input is a full batch of zeros, and anything else is counted as odd.
    if (batch.size() != kBatchSize * kImageValues || std::any_of(batch.begin(), batch.end(), [](float v) {
          return v != 0.0F;
        })) {
      ++odd_batches;
    }
    ++runs;
    gathered_.notify_all();
    // With three lanes the first two runs wait, and the third brings the count to 3 and frees them
    // all. If runs came one after the other, the first would time out and be counted as lonely.
    if (!gathered_.wait_for(lock, std::chrono::minutes(1), [&] { return runs >= lanes_; })) ++lonely_runs;
    // Each run fails on purpose, which shows that warming goes on regardless of the result.
    return fail("EfficientNet inference failed: a stand-in");
  }
  std::size_t parallel_runs() const override { return lanes_; }

  std::size_t runs = 0, odd_batches = 0, lonely_runs = 0;

 private:
  std::size_t lanes_;
  std::mutex mutex_;
  std::condition_variable gathered_;
};

TEST_F(GameSceneClassifier, WarmingRunsEveryNetworkOnceAtTheSameTime) {
  for (std::size_t lanes : {1U, 3U}) {
    GatheringSession session(lanes);
    warm_classifier_session(session);  // its failed runs are not its caller's concern
    // Exactly one run per lane: fewer would leave a network cold, more would be wasted time.
    EXPECT_EQ(session.runs, lanes);
    EXPECT_EQ(session.odd_batches, 0U);
    EXPECT_EQ(session.lonely_runs, 0U);
  }
}

TEST_F(GameSceneClassifier, ErrorsEndTheCall) {
  auto none = classify_game_scenes({}, 10.0, checkpoints_, recording_stage());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No frames are available for EfficientNet classification");
  // The empty list is turned down before anything touches the disk, so no folder is left behind.
  EXPECT_FALSE(fs::exists(checkpoints_));

  cancelled_ = true;
  auto cancelled = classify_game_scenes(timeline({{"detailed.png", 3}}), 3.0, checkpoints_, recording_stage());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  // Reset, or the calls below would end as cancelled before they reach their own errors.
  cancelled_ = false;

  // The missing picture has to be number 3: only frames 0 and 3 of the four are classified, and a
  // gap at 1 or 2 would go unnoticed.
  const std::vector<SceneFrame> broken = {{0, frame("detailed.png")}, {1, frame("black.png")},
                                          {2, frame("black.png")}, {3, work_.path() / "gone.png"}};
  auto failed = classify_game_scenes(broken, 4.0, checkpoints_, recording_stage());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot decode frame " + (work_.path() / "gone.png").string() +
                                ": No such file or directory (os error 2)");

  // The checkpoint folder's place is taken by a file.
  const fs::path blocked = work_.path() / "file";
  std::ofstream(blocked) << "x";
  // A folder can't be created beneath a regular file, so the call ends with the system's own error
  // text.
  auto unwritable = classify_game_scenes(timeline({{"detailed.png", 1}}), 1.0, blocked / "sub", recording_stage());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qv::game_scene
