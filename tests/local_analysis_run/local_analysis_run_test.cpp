// The orchestrator's order, reuse decisions, model-server order, progress
// values and cancellation, over real files in a temporary work folder.
#include "local_analysis_run/local_analysis_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "local_analysis/analysis_json.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::read_file;
using qv::test::write_file;

// One clip inside the 6 s fixture.
SmartClipOutcome outcome_with_clips(bool clips) {
  // Builds a pipeline result with or without one clip. Session, timeline and clip list are filled
  // in both cases, so a run without clips differs only in its status, its reason and the empty
  // lists.
  SmartClipOutcome o;
  o.analysis_status = clips ? "completed" : "unsupported_content";
  o.game_name = "Test Game";
  o.sessions = {json{{"start_sec", 0.0}, {"end_sec", 6.0}, {"reason", "stand-in"}}};
  if (!clips) o.reason = "no game sessions detected";
  if (clips) {
    o.highlights = {json{{"id", "clip-001"}, {"start_sec", 1.0}, {"end_sec", 4.0}, {"score", 0.8},
                         {"title", "Ace"}, {"highlight_type", "play"}}};
  }
  o.event_timeline = json{{"candidates", json::array()}};
  json clip_list = json::array();
  // The id and the times must agree with the highlight above, since both describe one clip: 1.0 s
  // to 4.0 s there is 1000 ms to 4000 ms here.
  if (clips) clip_list.push_back({{"clip_id", "clip-001"}, {"source_start_ms", 1000}, {"source_end_ms", 4000}});
  o.single_clip_understanding = json{{"clips", clip_list}};
  return o;
}

class LocalAnalysisRun : public ::testing::Test {
 protected:
  // Logging starts before anything else because tests read the log back from the app folder. The
  // encoded video has 60 pictures at 10 per second, from which extraction at 1 FPS later takes
  // six.
  void SetUp() override {
    init_session_log(env_.app_dir());
    auto made = platform::run_process(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=10:duration=6", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=16000:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video_.string()}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // source video.
    ASSERT_TRUE(made && made->status.success());
  }
  void TearDown() override { reset_session_log_for_tests(); }

  // Built anew for each run from the fixture's current fields, so a test changes `whisper_model`
  // between two runs and the next request carries it. Each request also gets its own cancel flag,
  // starting at 0.
  LocalAnalysisRequest request() const {
    LocalAnalysisRequest r;
    r.source_video_path = video_;
    r.work_dir = work_;
    r.local_id = "t1";
    r.whisper_model = whisper_model;
    r.recognition_mode = "local";
    r.enable_hardware_decode = false;
    r.candidate_strategy = "balanced";
    r.cancel = std::make_shared<std::atomic<int>>(0);
    return r;
  }
  // Progress reports double as the way to cancel: a message starting with `refuse_prefix` is
  // answered with an error before it is recorded, so a refused report never shows up in
  // `progress`.
  AnalysisTask task() {
    return {.report = [this](double p, std::string_view m) -> Result<void> {
              if (refuse_prefix && m.starts_with(*refuse_prefix)) return fail("cancelled");
              progress.emplace_back(p, std::string(m));
              return {};
            },
            .is_cancelled = [] { return false; }};
  }
  // Replaces servers, pipeline and config sync with callbacks that read the fixture's fields when
  // they are called. Those that matter for ordering append their name to `calls`, which turns the
  // run's server order into a list to compare.
  AnalysisParts parts() {
    AnalysisParts p;
    p.servers.ensure_llm = [this]() -> Result<std::string> {
      calls.push_back("ensure_llm");
      return llm_.base_url() + "/v1";
    };
    p.servers.llm_context_tokens = [] { return std::optional<std::uint64_t>(32768); };
    p.servers.stop_llm = [this] { calls.push_back("stop_llm"); };
    p.servers.ensure_whisper = [this](std::string_view) -> Result<std::string> {
      calls.push_back("ensure_whisper");
      return std::string("http://127.0.0.1:9/v1");  // silence: never asked
    };
    p.servers.whisper_uses_vulkan = [] { return false; };
    p.servers.restart_whisper_on_cpu = [](std::string_view) -> Result<std::string> { return fail("unused"); };
    p.servers.stop_whisper = [this] { calls.push_back("stop_whisper"); };
    // Before any server is asked for: a GPU that failed in an earlier run is tried again.
    p.servers.begin_analysis = [this] { begun.push_back(calls.size()); };
    // The request is stored before the error is considered, so `last_request` is filled even when
    // the pipeline is told to fail.
    p.run_smart_clip = [this](const smart_clip::SmartClipRequest& q) -> Result<SmartClipOutcome> {
      calls.push_back("smart_clip");
      last_request = q;
      if (smart_clip_error) return fail(*smart_clip_error);
      return outcome_with_clips(with_clips);
    };
    p.shell_data_dir = [this]() -> Result<fs::path> { return env_.root() / "shell"; };
    // An error takes precedence over a version. With neither set the callback returns an empty
    // optional, meaning success with no new version to tell of.
    p.sync_game_config = [this](const fs::path&) -> Result<std::optional<std::string>> {
      if (sync_error) return fail(*sync_error);
      return sync_version;
    };
    // Left alone when unset, so the run uses whatever classifier `AnalysisParts` comes with.
    if (classifier) p.classifier = *classifier;
    return p;
  }
  // Clears the two recordings first, so each list describes the latest run only. `begun` and
  // `last_request` are not cleared and carry over from run to run.
  Result<DerivedProjectFiles> run() {
    progress.clear();
    calls.clear();
    return run_local_analysis(request(), task(), parts());
  }
  // The progress values the run reports itself, in order.
  std::vector<double> handover_values() const {
    // Picks out the reports that mark a hand-over between stages. The first message is matched in
    // full, which leaves out the percentage reports such as "Extracting 1 FPS 360p frames (100%)".
    // Their number depends on the extraction, so they would make an exact list hard to write.
    std::vector<double> out;
    for (const auto& [p, m] : progress) {
      if (m == "Extracting 1 FPS 360p frames from source video" || m.starts_with("Preparing local game-session") ||
          m.starts_with("Game-session detection already") || m.starts_with("Loading Gemma") ||
          m.starts_with("Refining final clip captions") || m == "Building editable project") {
        out.push_back(p);
      }
    }
    return out;
  }
  std::string step_status(std::string_view step) const {
    auto row = read_step_checkpoint(LocalProgressStore(work_ / "smart-clip.sqlite3"), step);
    return row ? row->status : "<none>";
  }
  // Joins the text of each entry in the log folder, so a search doesn't depend on the name of the
  // session's log.
  std::string session_log() const {
    std::string all;
    for (const auto& name : test::entries(env_.app_dir() / "logs")) all += read_file(env_.app_dir() / "logs" / name);
    return all;
  }

  // Must stay the first member: the two paths below are initialised from it, and members are set
  // up in declaration order.
  test::TempEnv env_{"analysis-run"};
  fs::path video_ = env_.root() / "match.mp4";
  fs::path work_ = env_.root() / "tasks" / "t1";
  test::StubServer llm_{{.script = "llm_stub.py",
                         .answers = json::array({{{"repeat", true}, {"content_json", json::object()}}})}};
  std::string whisper_model = "base";
  bool with_clips = true;
  // The optional fields from here to `classifier` are switches for the callbacks. Unset means the
  // plain successful course, and a test sets one before calling `run()`.
  std::optional<std::string> smart_clip_error;
  std::optional<std::string> sync_error;
  std::optional<std::string> sync_version;
  std::optional<std::string> refuse_prefix;
  std::optional<game_scene::ClassifierBackends> classifier;
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> calls;
  std::vector<std::size_t> begun;  // the count of calls when each run began its analysis
  std::optional<smart_clip::SmartClipRequest> last_request;
};

// Two runs over the same work folder. The first has to do the work, the second has to find its
// results and leave them untouched.
TEST_F(LocalAnalysisRun, FullRunThenARerunThatReusesEveryStep) {
  // A failed config update must not stop the analysis: the run below completes and the failure
  // appears only as a warning in the log.
  sync_error = "content host unreachable";
  auto files = run();
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->analysis_status, "completed");
  EXPECT_EQ(files->manifest_path, work_ / "manifest.json");
  for (const char* name : {"manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json",
                           "single-clip-understanding.json", "preprocess.json", "game-scene-output.json"}) {
    EXPECT_TRUE(fs::is_regular_file(work_ / name)) << name;
  }
  // In order: frame extraction, session detection, loading Gemma, caption refinement and building
  // the project.
  EXPECT_EQ(handover_values(), (std::vector<double>{0.18, 0.33, 0.36, 0.91, 0.99}));
  // Frame progress runs from 0.18 to 0.32 in between.
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const auto& e) {
    return e.first == 0.32 && e.second == "Extracting 1 FPS 360p frames (100%)";
  }));
  // At most one server at a time: Gemma for the stages, Whisper for the
  // captions, Gemma again for precision.
  const std::vector<std::string> tail(std::find(calls.begin(), calls.end(), "ensure_llm"), calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ensure_llm", "smart_clip", "stop_llm", "ensure_whisper", "stop_whisper",
                                            "ensure_llm", "stop_llm"}));
  // The count is 0 because `begin_analysis` came before any recorded call.
  EXPECT_EQ(begun, (std::vector<std::size_t>{0}));
  ASSERT_TRUE(last_request);
  // One frame per second of the 6 s video, though only one of the six counts as sampled.
  EXPECT_EQ(last_request->frames.size(), 6u);
  EXPECT_EQ(last_request->sampled_frame_count, 1u);
  EXPECT_EQ(last_request->frames_dir, work_ / "analysis-frames");
  EXPECT_EQ(last_request->game_config_root, env_.root() / "shell" / "game-study-result");
  EXPECT_EQ(last_request->stage_parallelism, 1u);
  EXPECT_NEAR(last_request->duration_sec, 6.0, 0.1);  // the audio encoder pads a little
  for (const char* step : {"audio_extract", "asr", "frame_extract", "session_segmentation",
                           "single_clip_caption_refine", "single_clip_precision", "derived_artifacts"}) {
    EXPECT_EQ(step_status(step), "completed") << step;
  }
  const json understanding = json::parse(read_file(work_ / "single-clip-understanding.json"));
  // Whisper's address is never contacted, yet the caption step still completes and leaves its
  // outcome on the clip, so a later run can tell that it was done.
  EXPECT_EQ(understanding["clips"][0]["caption_refinement"]["status"], "empty");
  EXPECT_NE(session_log().find("[warn] [game-config] using existing game config after update failure "
                               "error=content host unreachable"),
            std::string::npos);

  // Taken between the runs. An equal request count and an equal file time afterwards show that the
  // second run neither asked the model anything nor wrote the frame again. The number in the
  // frame's name is its time, 2000 ms.
  const std::size_t llm_requests = llm_.requests().size();
  const auto frame_time = fs::last_write_time(work_ / "analysis-frames" / "frame-000000002000ms.png");
  sync_error.reset();
  sync_version = "v7";
  files = run();
  ASSERT_TRUE(files) << files.error();
  // The first value is now 0.35, the report that detection was already done. It stands in place of
  // both 0.18 and 0.33.
  EXPECT_EQ(handover_values(), (std::vector<double>{0.35, 0.36, 0.91, 0.99}));
  // Four reports in total, the same four as above, so no audio or frame progress was sent besides
  // the hand-overs.
  EXPECT_EQ(progress.size(), 4u) << ::testing::PrintToString(progress);
  // Reuse does not skip the servers altogether. Gemma is still brought up for the pipeline, and
  // both stop calls are still made, but Whisper is never started and Gemma is not asked for a
  // second time.
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure_llm", "smart_clip", "stop_llm", "stop_whisper", "stop_llm"}));
  EXPECT_EQ(llm_.requests().size(), llm_requests);
  EXPECT_EQ(fs::last_write_time(work_ / "analysis-frames" / "frame-000000002000ms.png"), frame_time);
  EXPECT_NE(session_log().find("[info] [game-config] game config updated before analysis version=v7"),
            std::string::npos);
}

TEST_F(LocalAnalysisRun, ChangedWhisperModelRemovesTheDatabaseAndTheClipsFirst) {
  ASSERT_TRUE(run());
  // Stands for output of the earlier run. It has to vanish, since clips cut under the old settings
  // must not be mixed with new ones.
  write_file(work_ / "clips" / "old.mp4", "old clip");
  whisper_model = "small";
  auto files = run();
  ASSERT_TRUE(files) << files.error();
  EXPECT_FALSE(fs::exists(work_ / "clips"));
  EXPECT_EQ(handover_values(), (std::vector<double>{0.18, 0.33, 0.36, 0.91, 0.99}));
  // The run starts over from the audio, its very first step, although the video itself has not
  // changed.
  EXPECT_EQ(progress.front(), std::make_pair(0.03, std::string("Extracting 16 kHz mono audio from source video")));
  const auto row = read_step_checkpoint(LocalProgressStore(work_ / "smart-clip.sqlite3"), "audio_extract");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->metadata.contains("adopted"));  // extracted afresh, not adopted from the old run
}

TEST_F(LocalAnalysisRun, CancelDuringExtractionFailsTheFrameStep) {
  // The opening bracket matters: it lets the first extraction message through and refuses only the
  // percentage reports, so the cancel arrives while frames are being written.
  refuse_prefix = "Extracting 1 FPS 360p frames (";
  auto files = run();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "cancelled");
  // The interrupted step is stored as failed, not left as running or completed, so a later run
  // won't take its frames for finished work.
  EXPECT_EQ(step_status("frame_extract"), "failed");
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "smart_clip") == calls.end());
}

TEST_F(LocalAnalysisRun, WithoutClipsGemmaStopsAndTheProjectIsStillWritten) {
  with_clips = false;
  auto files = run();
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->analysis_status, "unsupported_content");
  EXPECT_EQ(files->reason, "no game sessions detected");
  // No 0.91 here, because there are no clips whose captions could be refined.
  EXPECT_EQ(handover_values(), (std::vector<double>{0.18, 0.33, 0.36, 0.99}));
  const std::vector<std::string> tail(std::find(calls.begin(), calls.end(), "ensure_llm"), calls.end());
  // Gemma is stopped right after the pipeline and Whisper is never started. Compare the full run,
  // where Gemma comes back for the precision step.
  EXPECT_EQ(tail, (std::vector<std::string>{"ensure_llm", "smart_clip", "stop_llm"}));
  EXPECT_EQ(step_status("single_clip_caption_refine"), "<none>");

  // A failing stage stops Gemma too and passes its text on.
  smart_clip_error = "Local Gemma pipeline stage failed after 3 attempts: timeout";
  files = run();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), *smart_clip_error);
  // The whole list is compared this time, which shows that Gemma is stopped exactly once on the
  // error path and that nothing is started after it.
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure_llm", "smart_clip", "stop_llm"}));
}

TEST_F(LocalAnalysisRun, UnreadableCaptionCheckpointFailsUntilReanalysis) {
  ASSERT_TRUE(run());
  // Cuts the JSON short while the database still lists the caption step as completed. The run
  // reports this as an error instead of silently redoing the step.
  write_file(work_ / "single-clip-understanding.json", "{ cut off");
  auto files = run();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "Single-clip caption checkpoint is invalid");
  // The error leaves through the same clean-up as a success, so no Whisper server is left behind.
  EXPECT_EQ(calls.back(), "stop_whisper");

  // A deleted file is simply no checkpoint: the step runs again.
  fs::remove(work_ / "single-clip-understanding.json");
  files = run();
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "ensure_whisper") != calls.end());
}

// Takes the current session file apart into the two older ones: a bare array of classifications,
// and an object that holds the sessions.
TEST_F(LocalAnalysisRun, OlderSessionFilesAreReusedAndStoredInTheCurrentForm) {
  ASSERT_TRUE(run());
  const json scenes = json::parse(read_file(work_ / "game-scene-output.json"));
  fs::remove(work_ / "game-scene-output.json");
  write_file(work_ / "game-scene-classifications.json", scenes["classifications"].dump());
  write_file(work_ / "game-detection.json", json{{"sessions", scenes["sessions"]}}.dump());
  ASSERT_TRUE(run());
  // Starting at 0.35 means that neither frames nor sessions were worked out again.
  EXPECT_EQ(handover_values().front(), 0.35);
  const json stored = json::parse(read_file(work_ / "game-scene-output.json"));
  // The sessions are carried over unchanged, while the backend records that they came from older
  // files and not from a classifier.
  EXPECT_EQ(stored["backend"], "legacy checkpoint");
  EXPECT_EQ(stored["sessions"], scenes["sessions"]);
}

// Answers every image as gameplay, counting the batches and those all zeros.
struct CountingSession final : game_scene::ClassifierSession {
  // Shared with the test because the run owns the session and may destroy it before the counts are
  // read. They are atomic so that batches on several threads can be counted.
  struct Counts {
    std::atomic<int> made{0}, runs{0}, zero_runs{0};
  };
  explicit CountingSession(std::shared_ptr<Counts> c) : counts(std::move(c)) {}
  Result<std::vector<float>> run(std::vector<float> batch) override {
    ++counts->runs;
    // Real pictures can't be mistaken for the warm-up: normalising turns even a black pixel into
    // about -2.1 in the red channel, not 0.
    if (std::all_of(batch.begin(), batch.end(), [](float v) { return v == 0.0F; })) ++counts->zero_runs;
    std::vector<float> logits;
    // Two values per image, the second one larger, for a full batch even when fewer frames are in
    // it.
    for (std::size_t i = 0; i < game_scene::kBatchSize; ++i) logits.insert(logits.end(), {-1.0F, 1.0F});
    return logits;
  }
  std::shared_ptr<Counts> counts;
};

TEST_F(LocalAnalysisRun, NewFramesGetOneCpuClassifierWarmedBeforeItsBatches) {
  auto counts = std::make_shared<CountingSession::Counts>();
  // Captured by reference in the CPU factory, so setting it later changes what the factory does in
  // the following run.
  std::optional<std::string> create_error;
  classifier = game_scene::ClassifierBackends{
      .create_gpu_session = [] { return Result<std::unique_ptr<game_scene::ClassifierSession>>(fail("no GPU")); },
      .create_cpu_session = [&]() -> Result<std::unique_ptr<game_scene::ClassifierSession>> {
        // Counted before the error is considered, so a failed attempt counts too. That is why the
        // last part of the test expects 2.
        ++counts->made;
        if (create_error) return fail(*create_error);
        return std::make_unique<CountingSession>(counts);
      }};
  auto files = run();
  ASSERT_TRUE(files) << files.error();
  // Six frames: two classified, one batch after the warm-up's zeros.
  EXPECT_EQ(counts->made, 1);
  // One warm-up run and one real batch. Every third frame is classified, so six frames give
  // numbers 0 and 3, which fit in a single batch.
  EXPECT_EQ(counts->runs, 2);
  EXPECT_EQ(counts->zero_runs, 1);
  const json scenes = json::parse(read_file(work_ / "game-scene-output.json"));
  EXPECT_EQ(scenes["backend"], game_scene::kBackendCpu);
  EXPECT_EQ(scenes["classifications"].size(), 2u);
  EXPECT_EQ(handover_values(), (std::vector<double>{0.18, 0.33, 0.36, 0.91, 0.99}));

  // Reused frames and sessions: no classifier at all.
  ASSERT_TRUE(run());
  EXPECT_EQ(counts->made, 1);

  // New frames whose classifier can't be made: the session step fails with its text.
  fs::remove(work_ / "preprocess.json");
  create_error = "Cannot initialize EfficientNet on CPU: out of memory";
  files = run();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), *create_error);
  EXPECT_EQ(counts->made, 2);
  // Each step keeps its own result: the new frames stay valid although the step after them failed.
  EXPECT_EQ(step_status("frame_extract"), "completed");
  EXPECT_EQ(step_status("session_segmentation"), "failed");
}

// Uses the real pipeline instead of the canned outcome, with only the servers faked. The fixture
// has already written a video to the same path, so ffmpeg needs `-y` to replace it.
TEST_F(LocalAnalysisRun, WithTheRealStagesARerunMakesNoMediaWorkAndNoRequest) {
  // A minute and a quarter of detailed picture: long enough for a gameplay session.
  auto made = platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "nullsrc=s=192x144:r=2:d=75,geq=lum='random(1)*255':cb=128:cr=128", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=16000:duration=75", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video_.string()}});
  ASSERT_TRUE(made && made->status.success());
  llm_.set_script(test::smart_clip_stage_answers(40.0));
  AnalysisParts real = parts();
  // Still adds its name to `calls`, as the callback it replaces does.
  real.run_smart_clip = [this](const smart_clip::SmartClipRequest& q) {
    calls.push_back("smart_clip");
    return smart_clip::run_smart_clip_pipeline(q);
  };
  progress.clear();
  auto files = run_local_analysis(request(), task(), real);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->analysis_status, "completed");
  const std::size_t requests = llm_.requests().size();
  // Guards the comparison below: an equal count after the rerun means something only if the first
  // run did ask the model.
  EXPECT_GT(requests, 5u);
  const auto wav_time = fs::last_write_time(work_ / "analysis-audio.wav");
  const auto frame_time = fs::last_write_time(work_ / "analysis-frames" / "frame-000000030000ms.png");

  // Same request and same folder again. The audio, the frame at 30 s and the request count must
  // all stay as they were.
  progress.clear();
  calls.clear();
  files = run_local_analysis(request(), task(), real);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(handover_values(), (std::vector<double>{0.35, 0.36, 0.91, 0.99}));
  EXPECT_EQ(llm_.requests().size(), requests);
  EXPECT_EQ(fs::last_write_time(work_ / "analysis-audio.wav"), wav_time);
  EXPECT_EQ(fs::last_write_time(work_ / "analysis-frames" / "frame-000000030000ms.png"), frame_time);
  EXPECT_FALSE(json::parse(read_file(work_ / "single-clip-understanding.json"))["clips"].empty());
}

}  // namespace
}  // namespace qv::app
