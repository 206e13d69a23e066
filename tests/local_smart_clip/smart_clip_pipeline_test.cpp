// The smart-clip run end to end: a ten-minute fixture video cut into analysis
// frames and audio by ffmpeg, a fixture classifier output, a game-config
// tree, and the language model played by the chat-completions stub routed
// by prompt. Stage files, checkpoint rows and their fingerprint, progress,
// reuse on a rerun, the unsupported outcome and the run's settings.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>

#include "local_analysis/pipeline_input.h"
#include "local_progress_store/local_progress_store.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/smart_clip_pipeline.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;
using test::StubServer;

// Matches the 600 seconds ffmpeg renders and the 600 frames SetUp lists. With 30-second windows it
// also gives the 600 / 30 = 20 rolling requests counted below.
constexpr double kDuration = 600.0;

// Returns void because ASSERT_TRUE needs that. The failure text is ffmpeg's own stderr when the
// process ran, and the launch error when it did not start.
void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process({.argv = argv});
  ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
}

// Creates the parent folders first, since an ofstream does not make them, and writes in binary
// mode so that the bytes land unchanged.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Requests whose body holds `marker`.
std::size_t count_requests(const StubServer& stub, std::string_view marker) {
  // Counts requests, not occurrences: a body that holds the marker twice still adds one. The
  // search runs over the raw JSON text, so a marker must be free of characters that JSON escapes.
  std::size_t n = 0;
  for (const auto& r : stub.requests()) n += r["body"].get<std::string>().find(marker) != std::string::npos;
  return n;
}

// The media in fixtures_ is rendered once and shared by the tests of the suite, which only read
// it. What a run writes goes to dir_, a member that each test gets anew, so stage files of one
// test cannot be reused by another.
class SmartClipPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned through a raw static pointer: it is created before the first test and deleted in
    // TearDownTestSuite after the last one.
    fixtures_ = new test::ScratchDir("smart-clip-fixtures");
    const fs::path dir = fixtures_->path();
    // Ten minutes of picture and of audio that is loud for ten seconds of every minute.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x54:rate=2", "-f", "lavfi", "-i",
            "aevalsrc=0.6*sin(2*PI*440*t)*gt(mod(t\\,60)\\,50):s=16000", "-t", "600", "-c:v", "mpeg4", "-c:a",
            "aac", (dir / "source.mp4").string()});
    fs::create_directories(dir / "analysis-frames");
    // One picture per second, numbered from 0, so the number in the name is the second it shows:
    // frame-000052.png belongs to t = 52. SetUp builds the same names without listing the folder,
    // so both patterns must change together.
    ffmpeg({"-i", (dir / "source.mp4").string(), "-vf", "fps=1,scale=64:36", "-start_number", "0",
            (dir / "analysis-frames" / "frame-%06d.png").string()});
    ffmpeg({"-i", (dir / "source.mp4").string(), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
            (dir / "analysis-audio.wav").string()});
    write_text(dir / "game-study-result" / "genre-map.json", "{}");
    write_text(dir / "game-study-result" / "games" / "arena-legends" / "highlight-prompt.md", "Watch the lanes.");
  }
  static void TearDownTestSuite() { delete fixtures_; }

  // The session log and the LLM settings outlive a single test, so both are put back to a known
  // state before anything is sent.
  void SetUp() override {
    reset_session_log_for_tests();
    init_session_log(dir_.path() / "logs");
    restore_llm_settings({});
    services_ = default_llm_request_services();
    // Waits asked for through the services return at once, which keeps the tests from spending
    // real time on pauses.
    services_.sleep = [](std::chrono::seconds) {};
    for (std::size_t t = 0; t < 600; ++t) {
      char name[32];
      // Pads to six digits like ffmpeg's %06d: t = 7 gives frame-000007.png. The name takes 16
      // characters and a terminator, well within the buffer.
      std::snprintf(name, sizeof name, "frame-%06zu.png", t);
      frames_.push_back({static_cast<double>(t), fixtures_->path() / "analysis-frames" / name});
    }
  }
  // Runs before the members are destroyed, so the log is reset while dir_, which holds its folder,
  // still exists.
  void TearDown() override {
    reset_session_log_for_tests();
    restore_llm_settings({});
  }

  // Builds the base request that each test then alters. It points to services_ and its progress
  // callback captures the fixture, so it must not outlive the test, and the stub must stay alive
  // while the request is run.
  SmartClipRequest request(const StubServer& stub) {
    SmartClipRequest r;
    r.llm_endpoint = stub.base_url() + "/v1";
    r.context_tokens = 32768;
    r.timeout_secs = 60;
    r.retries = 0;
    r.candidate_max_per_hour = 6;
    // One positive frame and one session over the whole recording: the plain case in which
    // gameplay is found. Tests of the other outcomes replace these two values.
    r.game_scene.classifications = {Json{{"index", 0}, {"is_game_scene", true}, {"timestamp_sec", 0.0}}};
    r.game_scene.sessions = {Json{{"start_sec", 0.0}, {"end_sec", kDuration}, {"reason", "gameplay"}}};
    r.game_scene.backend = "CPU";
    r.source_video = fixtures_->path() / "source.mp4";
    r.work_dir = work();
    r.game_config_root = fixtures_->path() / "game-study-result";
    r.frames = frames_;
    r.sampled_frame_count = frames_.size();
    r.frames_dir = fixtures_->path() / "analysis-frames";
    r.audio_path = fixtures_->path() / "analysis-audio.wav";
    // Both lines fall in the loud part of their minute: 52 mod 60 and 292 mod 60 are both 52,
    // above the 50 at which the tone starts. Speech and sound thus point to the same moments.
    r.transcript = Json::parse(R"({"segments": [
      {"start": 52, "end": 55, "text": "kill him now"},
      {"start": 292, "end": 296, "text": "triple kill let's go"}]})");
    r.duration_sec = kDuration;
    r.candidate_strategy = "auto";
    // Returning an empty result accepts the report and lets the run go on. The reports of
    // successive runs pile up in reports_, so a test that checks one run must clear it first.
    r.progress = [this](double fraction, std::string_view message) -> Result<void> {
      reports_.emplace_back(fraction, std::string(message));
      return {};
    };
    r.services = &services_;
    return r;
  }
  // The last part of this path is also the task id that the settings test expects, so renaming the
  // folder changes that expectation.
  fs::path work() const { return dir_.path() / "task-0042"; }

  static test::ScratchDir* fixtures_;
  test::ScratchDir dir_{"smart-clip-run"};
  LlmRequestServices services_;
  std::vector<AnalysisFrame> frames_;
  std::vector<std::pair<double, std::string>> reports_;
};
test::ScratchDir* SmartClipPipelineTest::fixtures_ = nullptr;

// The names under which the checkpoint rows are stored. A full rolling-window run leaves a row for
// each; a sliding-window run leaves none for timeline_summary.
constexpr const char* kSteps[] = {"session_game_detection", "game_detection",   "timeline_summary",
                                  "highlight_candidates",   "event_timeline",   "highlight_script"};

// Four runs share one work folder: cancelled, resumed to the end, repeated, and repeated with
// another quota. Each relies on the files of the one before, so their order matters.
TEST_F(SmartClipPipelineTest, RunsEveryStageOnceAndReusesThemOnARerun) {
  StubServer stub({.script = "llm_stub.py", .answers = test::smart_clip_stage_answers(kDuration)});
  SmartClipRequest req = request(stub);

  // Cancelled once the game is known: the game files stay for the next run.
  req.is_cancelled = [] { return true; };
  EXPECT_EQ(run_smart_clip_pipeline(req).error(), "cancelled");
  EXPECT_TRUE(fs::exists(work() / "game-detection.json"));
  EXPECT_FALSE(fs::exists(work() / "highlight-candidates.json"));
  // The stub keeps its requests across runs, so later counts are taken relative to this number.
  const std::size_t game_requests = stub.requests().size();
  EXPECT_EQ(game_requests, 5u);  // five votes of the one session

  // An empty function means that there is no cancel check. The work folder is kept, so this run
  // picks up the stored game files.
  req.is_cancelled = {};
  // Drops the reports of the cancelled run; otherwise its fraction of 0.36 would show up twice in
  // the list of marks below.
  reports_.clear();
  const auto outcome = run_smart_clip_pipeline(req);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->analysis_status, "completed");
  EXPECT_FALSE(outcome->reason);
  EXPECT_EQ(outcome->game_name, read_json_if_present(work() / "game-detection.json")->at("game_name"));
  // Rules out the fallback name, which would also agree with the file compared above.
  EXPECT_NE(outcome->game_name, "generic");
  ASSERT_EQ(outcome->sessions.size(), 1u);
  EXPECT_FALSE(outcome->candidates.empty());
  // An assertion that stops the test, because the next line indexes the first highlight.
  ASSERT_FALSE(outcome->highlights.empty());
  EXPECT_EQ(outcome->highlights[0]["id"], "clip-001");
  EXPECT_EQ(outcome->single_clip_understanding["clips"].size(), outcome->highlights.size());
  EXPECT_TRUE(outcome->event_timeline["candidates"].is_array());
  EXPECT_TRUE(outcome->raw.contains("sessions"));
  EXPECT_TRUE(outcome->editing_script.is_null());

  // Seven files against the six steps of kSteps: the scene classifications arrive with the
  // request, and kSteps names no step for them.
  for (const char* file : {"game-scene-classifications.json", "session-game-detections.json", "game-detection.json",
                           "timeline-summary.json", "highlight-candidates.json", "event-timeline.json",
                           "highlight-script.stage.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(read_json_if_present(work() / file));
  }
  // Twenty rolling windows of 30 s, then one request per candidate in the
  // event timeline and in the highlight script.
  EXPECT_EQ(count_requests(stub, "rolling long-video"), 20u);
  // The total leaves no room for a second round of game votes. With three candidates it would be 5
  // + 20 + 2 * 3 = 31.
  EXPECT_EQ(stub.requests().size(), game_requests + 20 + 2 * outcome->candidates.size());

  // Computed from the same request that was run, so it can be compared with the value each stage
  // stored in its row.
  const std::string fingerprint = app::fingerprint_hex(smart_clip_fingerprint_input(req));
  // Stays open during the later runs, and the last loop reads their new rows through it.
  const app::LocalProgressStore store(work() / "smart-clip.sqlite3");
  for (const char* step : kSteps) {
    SCOPED_TRACE(step);
    const auto row = app::read_step_checkpoint(store, step);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "completed");
    EXPECT_EQ(row->metadata["input_fingerprint"], fingerprint);
  }

  // The orchestrator's own marks in order, the stages' reports between them.
  const std::set<std::string> marks = {"Identifying detected game sessions with Gemma", "Generating highlight candidates",
                                       "Localizing candidate event timelines", "Generating highlight script",
                                       "Building single-clip understanding"};
  std::vector<std::pair<double, std::string>> own;
  // Checks all reports for order but collects just the orchestrator's marks, so the stages may
  // send any number of reports in between.
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    if (i > 0) {
      // Equal fractions are allowed: a finished window and the start of the next one report the
      // same value.
      EXPECT_GE(reports_[i].first, reports_[i - 1].first) << reports_[i].second;
    }
    if (marks.contains(reports_[i].second)) own.push_back(reports_[i]);
  }
  const std::vector<std::pair<double, std::string>> expected = {
      {0.36, "Identifying detected game sessions with Gemma"},
      {0.57, "Generating highlight candidates"},
      {0.59, "Localizing candidate event timelines"},
      {0.76, "Generating highlight script"},
      {0.9, "Building single-clip understanding"}};
  // The pairs are compared exactly, so a fraction must be the same double as the literal, not
  // merely close to it.
  EXPECT_EQ(own, expected);
  EXPECT_EQ(reports_.back().second, "Building single-clip understanding");
  // The rolling windows finish at 0.56, just below the 0.57 at which candidate generation starts,
  // which keeps the fractions rising across the two stages.
  EXPECT_NE(std::ranges::find(reports_, std::pair{0.56, std::string("Summarized gameplay timeline windows 20/20")}),
            reports_.end());

  // A rerun asks the model nothing and gives the same outcome; another
  // candidate quota changes the fingerprint of every row.
  const std::size_t before = stub.requests().size();
  const auto again = run_smart_clip_pipeline(req);
  ASSERT_TRUE(again) << again.error();
  // The stub's count is the proof of reuse, since equal outcomes alone could also come from asking
  // the same questions again.
  EXPECT_EQ(stub.requests().size(), before);
  EXPECT_EQ(again->highlights, outcome->highlights);
  EXPECT_EQ(again->single_clip_understanding, outcome->single_clip_understanding);

  req.candidate_max_per_hour = 7;
  ASSERT_TRUE(run_smart_clip_pipeline(req));
  // A different fingerprint does not make the stages ask again: the stored results are reused,
  // while the rows are written with the new value.
  EXPECT_EQ(stub.requests().size(), before);
  const std::string changed = app::fingerprint_hex(smart_clip_fingerprint_input(req));
  EXPECT_NE(changed, fingerprint);
  for (const char* step : kSteps) EXPECT_EQ(app::read_step_checkpoint(store, step)->metadata["input_fingerprint"], changed) << step;
}

// Names the strategy outright instead of leaving it to "auto", so the run must skip the summary
// stage whatever game was detected.
TEST_F(SmartClipPipelineTest, SlidingWindowRunsNoTimelineAndStoredFilesCountByShape) {
  StubServer stub({.script = "llm_stub.py", .answers = test::smart_clip_stage_answers(kDuration)});
  SmartClipRequest req = request(stub);
  req.candidate_strategy = "sliding_window";
  req.is_cancelled = [] { return true; };
  EXPECT_EQ(run_smart_clip_pipeline(req).error(), "cancelled");
  EXPECT_TRUE(fs::exists(work() / "game-detection.json"));
  EXPECT_FALSE(fs::exists(work() / "highlight-candidates.json"));

  req.is_cancelled = {};
  const auto outcome = run_smart_clip_pipeline(req);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(fs::exists(work() / "timeline-summary.json"));
  // Neither the stage file nor the folder of per-window answers may appear, so the stage was not
  // even started.
  EXPECT_FALSE(fs::exists(work() / "timeline-summary"));
  EXPECT_EQ(count_requests(stub, "rolling long-video"), 0u);
  const app::LocalProgressStore store(work() / "smart-clip.sqlite3");
  // A skipped stage leaves no row, as opposed to a row marked completed.
  EXPECT_FALSE(app::read_step_checkpoint(store, "timeline_summary"));
  // Taken as the baseline for the rebuild below, where the count must not move.
  const std::size_t localized = count_requests(stub, "You localize evidenced events");
  EXPECT_EQ(localized, outcome->candidates.size());

  // An event timeline whose candidates are no list is made again (from the
  // stage's stored per-candidate answers, so without a request).
  ASSERT_TRUE(write_stage_json(work() / "event-timeline.json", Json{{"candidates", Json::object()}}));
  ASSERT_TRUE(run_smart_clip_pipeline(req));
  // The rebuilt file equals the first run's timeline, so the object that stood in place of the
  // list was replaced and the stored answers led to the same result.
  EXPECT_EQ(read_json_if_present(work() / "event-timeline.json"), outcome->event_timeline);
  EXPECT_EQ(count_requests(stub, "You localize evidenced events"), localized);

  // An empty list is a finished timeline.
  ASSERT_TRUE(write_stage_json(work() / "event-timeline.json", Json{{"candidates", Json::array()}}));
  const std::size_t before = stub.requests().size();
  const auto reused = run_smart_clip_pipeline(req);
  ASSERT_TRUE(reused) << reused.error();
  // The outer parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(reused->event_timeline, (Json{{"candidates", Json::array()}}));
  EXPECT_EQ(stub.requests().size(), before);
}

TEST_F(SmartClipPipelineTest, NoGameplayIsUnsupportedContent) {
  // Has no scripted answers, because a run without gameplay must end before it asks the model
  // anything.
  StubServer stub({.script = "llm_stub.py"});
  SmartClipRequest req = request(stub);
  // Both signs of gameplay are taken away, the positive frame and the session. A positive frame
  // with a session that is too short is a different case, tested next.
  req.game_scene.classifications = {Json{{"index", 0}, {"is_game_scene", false}, {"timestamp_sec", 0.0}}};
  req.game_scene.sessions.clear();
  const auto outcome = run_smart_clip_pipeline(req);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->analysis_status, "unsupported_content");
  EXPECT_EQ(outcome->reason, "no game sessions detected");
  EXPECT_EQ(outcome->game_name, "generic");
  // The outcome still holds one session, the fallback, so the session list is not empty even for
  // unsupported content.
  ASSERT_EQ(outcome->sessions.size(), 1u);
  EXPECT_EQ(outcome->sessions[0]["fallback_session"], true);
  EXPECT_TRUE(outcome->highlights.empty());
  EXPECT_TRUE(outcome->candidates.empty());
  // Empty lists rather than missing keys, so a reader can walk them without a special case.
  EXPECT_EQ(outcome->event_timeline["candidates"], Json::array());
  EXPECT_EQ(outcome->single_clip_understanding["clips"], Json::array());
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(fs::exists(work() / "game-detection.json"));
  EXPECT_EQ(read_json_if_present(work() / "game-scene-classifications.json"), Json(req.game_scene.classifications));
  EXPECT_FALSE(fs::exists(work() / "highlight-candidates.json"));
  // The run stops before the mark for candidate generation, so the opening report stays the last
  // one.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].second, "Identifying detected game sessions with Gemma");
}

// A recording shorter than a whole session still has its gameplay analysed:
// the fallback session covers it and the model is asked for highlights.
TEST_F(SmartClipPipelineTest, GameplayShorterThanASessionIsAnalysedWithTheFallback) {
  StubServer stub({.script = "llm_stub.py", .answers = test::smart_clip_stage_answers(kDuration)});
  SmartClipRequest req = request(stub);
  // Gameplay of 47 - 2 = 45 seconds. The positive frame from the base request stays, which is what
  // separates this run from the unsupported one.
  req.game_scene.sessions = {Json{{"start_sec", 2.0}, {"end_sec", 47.0}, {"reason", "gameplay"}}};
  const auto outcome = run_smart_clip_pipeline(req);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->analysis_status, "completed");
  EXPECT_FALSE(outcome->reason);
  ASSERT_EQ(outcome->sessions.size(), 1u);
  EXPECT_EQ(outcome->sessions[0]["fallback_session"], true);
  // The fallback reaches to the end of the recording at 600, not to the 47 at which the detected
  // gameplay stopped.
  EXPECT_EQ(outcome->sessions[0]["end_sec"], kDuration);
  EXPECT_FALSE(stub.requests().empty());
  EXPECT_FALSE(outcome->highlights.empty());
}

TEST_F(SmartClipPipelineTest, GameplayOfNoNamedGameIsAnalysedWithTheGenericFallback) {
  Json answers = test::smart_clip_stage_answers(kDuration);
  // Replaces the content of the first scripted answer and keeps its other keys. This relies on the
  // game detection answer standing first in the list.
  answers[0]["content_json"] = Json{{"is_game_video", false}, {"game_slug", ""}, {"reason", "desktop"}};
  StubServer stub({.script = "llm_stub.py", .answers = answers});
  const auto outcome = run_smart_clip_pipeline(request(stub));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->analysis_status, "completed");
  EXPECT_FALSE(outcome->reason);
  EXPECT_EQ(outcome->game_name, "generic");
  ASSERT_EQ(outcome->sessions.size(), 1u);
  EXPECT_EQ(outcome->sessions[0]["fallback_session"], true);
  EXPECT_FALSE(outcome->highlights.empty());
  EXPECT_EQ(count_requests(stub, "rolling long-video"), 0u);  // "auto" on the generic genre slides
}

TEST_F(SmartClipPipelineTest, RunSettingsAreInstalledAndTheCallersRestored) {
  // Pairs what the caller asks for with what must be in force during the run. A missing label
  // leads to the default model name in the message.
  struct Case {
    std::uint64_t timeout;
    std::uint64_t retries;
    std::optional<std::string> label;
    std::uint64_t installed_timeout;
    std::uint32_t installed_retries;
    std::string message;
  };
  // The timeout is held within 10 to 7200 and the retries to at most 10: 5 becomes 10, 9000
  // becomes 7200 and 25 becomes 10. The last row lies within the limits and passes unchanged.
  const Case cases[] = {
      {5, 2, std::nullopt, 10, 2, "Identifying detected game sessions with Gemma"},
      {9000, 25, "custom LLM", 7200, 10, "Identifying detected game sessions with custom LLM"},
      {1800, 10, "Tarnel Cloud LLM", 1800, 10, "Identifying detected game sessions with Tarnel Cloud LLM"},
  };
  StubServer stub({.script = "llm_stub.py"});
  // Values that no case installs, so settings left behind by a run would be noticed.
  const LlmRequestSettings callers{.model_id = "caller-model", .timeout_secs = 42, .retries = 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    restore_llm_settings(callers);
    SmartClipRequest req = request(stub);
    req.timeout_secs = c.timeout;
    req.retries = c.retries;
    req.llm_label = c.label;
    // The key and the model id carry spaces at their ends, and the settings seen during the run
    // must hold them trimmed.
    req.api_key = "  key ";
    req.model_id = " cloud-model ";
    std::optional<LlmRequestSettings> seen;
    std::string message;
    // The first report is refused, as for a task cancelled meanwhile.
    req.progress = [&](double, std::string_view m) -> Result<void> {
      // Taken inside the callback because the run's settings hold only while it lasts; after it
      // returns, the caller's are back.
      seen = snapshot_llm_settings();
      message = m;
      return std::unexpected(std::string("cancelled"));
    };
    EXPECT_EQ(run_smart_clip_pipeline(req).error(), "cancelled");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (LlmRequestSettings{.api_key = "key", .model_id = "cloud-model", .task_id = "task-0042",
                                         .context_tokens = 32768, .timeout_secs = c.installed_timeout,
                                         .retries = c.installed_retries}));
    EXPECT_EQ(message, c.message);
    // The run ended with an error, so this shows that the restore also happens on an early exit.
    EXPECT_EQ(snapshot_llm_settings(), callers);
  }
  EXPECT_TRUE(stub.requests().empty());
}

// Needs no fixture: the input is built from the request's fields alone, and the paths named here
// need not exist.
TEST(SmartClipFingerprint, HoldsTheRunInputsAndPolicyVersions) {
  SmartClipRequest req;
  req.source_video = "/videos/match.mp4";
  req.duration_sec = 61.5;
  req.candidate_strategy = "auto";
  req.candidate_max_per_hour = 12;
  req.transcript = Json{{"segments", Json::array()}};
  // Only the number of frames enters the fingerprint input, so these two names count as 2 and
  // appear nowhere in it.
  req.frames = {{0.0, "a.png"}, {1.0, "b.png"}};
  // Without a model id the default name is entered, and an unset context size is null. The two
  // policy versions are part of the input, so raising one changes every fingerprint and must be
  // repeated here.
  EXPECT_EQ(smart_clip_fingerprint_input(req),
            (Json{{"source", "/videos/match.mp4"}, {"duration", 61.5}, {"candidate_strategy", "auto"},
                  {"model", "gemma-4-e4b"}, {"context_tokens", nullptr}, {"candidate_max_per_hour", 12},
                  {"transcript", {{"segments", Json::array()}}}, {"frame_count", 2},
                  {"game_detection_policy_version", 2}, {"candidate_selection_policy_version", 5}}));
  // JSON has no infinity, so the duration has to become null instead of an invalid number.
  req.duration_sec = std::numeric_limits<double>::infinity();
  req.model_id = "m";
  req.context_tokens = 40000;
  // The byte ff is not valid UTF-8 and could not be written as JSON text. It is replaced by
  // U+FFFD, whose UTF-8 form is the three bytes EF BF BD expected below.
  req.source_video = std::string("/videos/bad\xff.mp4");
  const Json in = smart_clip_fingerprint_input(req);
  EXPECT_TRUE(in["duration"].is_null());
  EXPECT_EQ(in["model"], "m");
  EXPECT_EQ(in["context_tokens"], 40000);
  EXPECT_EQ(in["source"], "/videos/bad\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace qv::smart_clip
