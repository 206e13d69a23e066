// The event timeline stage end to end: a fixture video cut by the real media
// core, the language model played by the chat-completions stub. Focused
// frames and their fallback, the reuse of stored answers, batches on worker
// threads with their progress and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/events/event_timeline_stage.h"
#include "local_smart_clip/events/key_moment_repair.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  // The result is dereferenced unchecked, so the values passed in must be well-formed session
  // records.
  return *json::from_value<std::vector<GameSession>>(Json(values));
}
namespace fs = std::filesystem;
using test::StubServer;

// Needs a void return type because ASSERT_TRUE leaves the function with a plain return. It leaves
// only this helper: the test is marked failed, but the caller carries on. `-y` lets a fixture be
// overwritten and `-nostdin` keeps ffmpeg from reading the terminal.
void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process({.argv = argv});
  ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
}

// Scripts one successful model answer. The marker ties it to requests containing that text, so the
// localizing and the repair call each get their own answer. With `repeat` the same answer can
// serve several requests, as the batch test needs.
Json chat(const Json& answer, const char* marker, bool repeat = false) {
  return Json{{"status", 200}, {"content_json", answer}, {"match", {{"contains", marker}}}, {"repeat", repeat}};
}

// Phrases looked for in the request text to tell the two model calls apart. If the wording of
// either prompt changes, these must change with it, or the scripted answers no longer match.
constexpr const char* kLocalize = "Localize real events";
constexpr const char* kRepair = "Verify decisive gameplay";

class EventTimelineTest : public ::testing::Test {
 protected:
  // Encodes the fixtures once for the whole suite. The video runs 62 seconds, a little past the
  // last candidate end at 60, so cuts near that end still have pictures.
  static void SetUpTestSuite() {
    fixtures_ = new test::ScratchDir("event-fixtures");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=5", "-t", "62", "-c:v", "mpeg4",
            (fixtures_->path() / "source.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36", "-frames:v", "1", (fixtures_->path() / "frame.png").string()});
  }
  static void TearDownTestSuite() { delete fixtures_; }

  // Gives each test a fresh log and known model settings, both of which are shared by the process
  // and reset again in TearDown. The 61 analysis frames, one a second from 0 to 60, all point at
  // one picture, so only their times differ.
  void SetUp() override {
    reset_session_log_for_tests();
    init_session_log(work_.path() / "logs");
    restore_llm_settings(LlmRequestSettings{.context_tokens = 32768});
    for (int t = 0; t <= 60; ++t) frames_.push_back({static_cast<double>(t), fixtures_->path() / "frame.png"});
  }
  void TearDown() override {
    reset_session_log_for_tests();
    restore_llm_settings({});
  }

  // Builds the stage inputs around pointers to the fixture's own members. A test that edits
  // `candidates_` afterwards therefore changes what an existing `in` describes, and the fixture
  // must outlive each use of it.
  EventTimelineInputs inputs(const StubServer& stub, std::size_t parallelism = 1) {
    EventTimelineInputs in;
    in.endpoint = stub.base_url() + "/v1";
    in.source_video = fixtures_->path() / "source.mp4";
    in.work_dir = work_.path();
    in.frames = &frames_;
    in.frames_root = work_.path() / "analysis-frames";
    in.transcript = &transcript_;
    in.sessions = &sessions_;
    in.candidates = &candidates_;
    in.parallelism = parallelism;
    in.progress = &progress_;
    return in;
  }

  // Lists the focused frames by file name, or nothing when the candidate's directory was never
  // made. Candidates count from 1 here. Directory iteration has no fixed order, hence the sort;
  // zero-padded times in the names make it run by event and then by time.
  std::vector<fs::path> focused_files(std::size_t candidate = 1) const {
    char name[32];
    std::snprintf(name, sizeof name, "candidate-%03zu", candidate);
    std::vector<fs::path> files;
    const fs::path dir = work_.path() / "analysis-frames" / "event-timeline-repair" / name;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
    std::ranges::sort(files);
    return files;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. `work_` below
  // belongs to a single test instead, so stored answers do not leak from one test to the next.
  static test::ScratchDir* fixtures_;
  test::ScratchDir work_{"event-work"};
  std::vector<AnalysisFrame> frames_;
  Json transcript_ = Json{{"segments", Json::array()}};
  std::vector<GameSession> sessions_ = game_sessions({Json{{"genre", "fps"}}});
  std::vector<HighlightCandidate> candidates_ = {{.start_sec = 0.0, .end_sec = 60.0, .session_index = 0}};
  std::vector<std::pair<double, std::string>> reports_;
  // Records each report and returns success, so reporting never stops the stage. The first
  // argument is dropped because the tests compare only fractions and messages.
  ProgressReporter progress_{[this](std::string_view, double fraction, std::string_view message) -> Result<void> {
    reports_.emplace_back(fraction, std::string(message));
    return {};
  }};
};
test::ScratchDir* EventTimelineTest::fixtures_ = nullptr;

TEST_F(EventTimelineTest, FocusedFramesFromTheMediaCoreAndTheirReuse) {
  // The knock is the event put up for repair, while the movement event should come through with
  // its type untouched. The key moment at 40 is provisional and has low confidence.
  const Json localized = Json::parse(R"({"events": [
    {"start_sec": 30, "end_sec": 48, "event_type": "knock", "visual_evidence": "down", "asr_evidence": "",
     "confidence": 0.5, "key_moment": {"time_sec": 40, "type": "knock", "label": "Knock", "confidence": 0.5,
     "evidence": []}},
    {"start_sec": 1, "end_sec": 5, "event_type": "movement", "visual_evidence": "", "asr_evidence": "",
     "confidence": 0.9}]})");
  // Moves the moment from 40 to 44.5 seconds, a time between two analysis frames, so the checks
  // below can tell the repaired value from the localized one.
  const Json repaired = Json::parse(R"({"repairs": [{"event_index": 0, "is_decisive_event": true,
    "event_type": "Knocked", "time_sec": 44.5, "confidence": 0.9, "evidence": ["falls"]}]})");
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({chat(localized, kLocalize), chat(repaired, kRepair)})});
  std::atomic<int> cuts{0};
  auto in = inputs(stub);
  // Wraps the real extractor in a counter, so real JPEG files are written and a rerun can be shown
  // to cut nothing.
  in.extract = [&cuts, core = core_thumbnail_extractor()](const fs::path& v, const fs::path& o, double t,
                                                          std::uint32_t s) {
    ++cuts;
    return core(v, o, t, s);
  };
  const auto timeline = localize_event_timelines(in);
  ASSERT_TRUE(timeline) << timeline.error();
  const auto files = focused_files();
  // The window 36 to 48 is sampled every half second with both ends included: 12 / 0.5 + 1 = 25
  // frames.
  ASSERT_EQ(files.size(), 25u);
  EXPECT_EQ(files.front(), "event-000-00000036.000.jpg");
  EXPECT_EQ(files.back(), "event-000-00000048.000.jpg");
  EXPECT_EQ(cuts, 25);
  const Json& entry = (*timeline)["candidates"][0];
  // Indices in the written timeline count from 1, although the candidate was given session index
  // 0.
  EXPECT_EQ(entry["session_index"], 1);
  EXPECT_EQ(entry["candidate_index"], 1);
  EXPECT_EQ(entry["events"][0]["key_moment"]["time_sec"], 44.5);
  EXPECT_EQ(entry["events"][0]["key_moment_verified"], true);
  EXPECT_EQ(entry["events"][1]["event_type"], "movement");
  EXPECT_EQ(stub.requests().size(), 2u);

  // A rerun reuses the timeline; without it, the stored answers and frames.
  ASSERT_EQ(localize_event_timelines(in), timeline);
  // With the finished timeline gone the stage has to assemble it again. Unchanged request and cut
  // counts show that it did so from the stored model answers and the frames on disk.
  fs::remove(work_.path() / "event-timeline" / "candidate-001" / "timeline.json");
  ASSERT_EQ(localize_event_timelines(in), timeline);
  EXPECT_EQ(stub.requests().size(), 2u);
  EXPECT_EQ(cuts, 25);

  // Answers stored for another window are not reused.
  candidates_[0].end_sec = 59.0;
  // An empty event list leaves nothing to repair, so only the localizing call is added: 2 earlier
  // requests + 1 = 3.
  stub.set_script(Json::array({chat(Json{{"events", Json::array()}}, kLocalize)}));
  const auto moved = localize_event_timelines(in);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(stub.requests().size(), 3u);
  EXPECT_TRUE((*moved)["candidates"][0]["events"].empty());
}

TEST_F(EventTimelineTest, FocusedFramesAreCappedAcrossTargets) {
  // Each event could fill a 25-frame window, but the candidate's total stops at 48: the first
  // takes 25, the second the remaining 23, and the third gets none.
  const Json localized = Json::parse(R"({"events": [
    {"start_sec": 0, "end_sec": 20, "event_type": "knock", "confidence": 0.5},
    {"start_sec": 20, "end_sec": 40, "event_type": "death", "confidence": 0.5},
    {"start_sec": 40, "end_sec": 60, "event_type": "knock", "confidence": 0.5}]})");
  // The repair answer holds a string where a list belongs, and the stage must still succeed.
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({chat(localized, kLocalize), chat(Json{{"repairs", "none"}}, kRepair)})});
  ASSERT_TRUE(localize_event_timelines(inputs(stub)));
  std::map<std::string, int> per_event;
  // The first nine characters are the event part of the name, such as `event-000`.
  for (const auto& f : focused_files()) ++per_event[f.string().substr(0, 9)];
  EXPECT_EQ(per_event, (std::map<std::string, int>{{"event-000", 25}, {"event-001", 23}}));
}

TEST_F(EventTimelineTest, AFailedCutFallsBackToTheAnalysisFrames) {
  const Json localized = Json::parse(R"({"events": [
    {"start_sec": 30, "end_sec": 48, "event_type": "knock", "confidence": 0.5}]})");
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({chat(localized, kLocalize), chat(Json{{"repairs", Json::array()}}, kRepair)})});
  auto in = inputs(stub);
  int calls = 0;
  in.extract = [&calls, core = core_thumbnail_extractor()](const fs::path& v, const fs::path& o, double t,
                                                           std::uint32_t s) -> Result<void> {
    // Leaves a partial file behind before reporting failure, as an interrupted cut would. The
    // stage has to delete it, or a rerun would take it for a finished frame.
    if (++calls == 5) {
      std::ofstream(o) << "half a jpeg";
      return fail("thumbnail extraction failed: -7");
    }
    return core(v, o, t, s);
  };
  ASSERT_TRUE(localize_event_timelines(in));
  EXPECT_EQ(focused_files().size(), 4u);  // the partial fifth is gone
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request is the repair call, and its second message carries the text and image
  // parts.
  const Json body = Json::parse(requests[1]["body"].get<std::string>());
  const Json& parts = body["messages"][1]["content"];
  // 13 analysis frames lie in 36..48; the request sends at most 15 images.
  EXPECT_EQ(std::ranges::count_if(parts, [](const Json& p) { return p["type"] == "image_url"; }), 13);

  // A rerun keeps the four frames and cuts from the fifth on.
  fs::remove(work_.path() / "event-timeline" / "candidate-001" / "timeline.json");
  // Dropping the repair answer as well makes the stage ask for it again. The localizing answer
  // stays stored, so the new script needs only a repair answer.
  fs::remove(work_.path() / "event-timeline" / "candidate-001" / "key-moment-repair.json");
  stub.set_script(Json::array({chat(Json{{"repairs", Json::array()}}, kRepair)}));
  // Starts the counter beyond 5 so the simulated failure cannot recur. The 21 missing frames then
  // bring it to 100 + 21 = 121.
  calls = 100;
  ASSERT_TRUE(localize_event_timelines(in));
  EXPECT_EQ(focused_files().size(), 25u);
  EXPECT_EQ(calls, 121);
}

TEST_F(EventTimelineTest, BatchesOnWorkerThreads) {
  // Three candidates with a parallelism of 2 make batches of two and one. The last starts before
  // the second, which shows that the output keeps input order and does not sort by time.
  candidates_ = {{.start_sec = 0.0, .end_sec = 30.0, .game_name = Json("FailGame")},
                 {.start_sec = 30.0, .end_sec = 60.0},
                 {.start_sec = 10.0, .end_sec = 20.0}};
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({chat(Json{{"events", Json::array()}}, kLocalize, true)})});
  const auto timeline = localize_event_timelines(inputs(stub, 2));
  ASSERT_TRUE(timeline) << timeline.error();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0], (std::pair<double, std::string>{0.59, "Localizing event timelines 1-2/3"}));
  EXPECT_EQ(reports_[1].second, "Localizing event timelines 3-3/3");
  EXPECT_NEAR(reports_[1].first, 0.6967, 1e-4);
  ASSERT_EQ((*timeline)["candidates"].size(), 3u);
  EXPECT_EQ((*timeline)["candidates"][2]["candidate"]["start_sec"], 10.0);
  EXPECT_EQ((*timeline)["schema_version"], "local-smart-clip-v1");

  // The first worker fails, the second still writes its files.
  fs::remove_all(work_.path() / "event-timeline");
  // The game name appears only in the first candidate's request, so the error reaches that worker
  // alone. The stored timelines were removed first because reusing them would avoid the model
  // call.
  stub.set_script(Json::array({Json{{"status", 500}, {"body", "boom"}, {"match", {{"contains", "FailGame"}}}},
                               chat(Json{{"events", Json::array()}}, kLocalize, true)}));
  const auto failed = localize_event_timelines(inputs(stub, 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "The local language model (llama-server) failed: it answered HTTP 500 Internal Server Error. Choose "
            "Continue task to try again; the session log has the details.");
  EXPECT_TRUE(fs::exists(work_.path() / "event-timeline" / "candidate-002" / "timeline.json"));
  EXPECT_FALSE(fs::exists(work_.path() / "event-timeline" / "candidate-001" / "timeline.json"));

  // A worker that throws.
  fs::remove_all(work_.path() / "event-timeline");
  // A death event makes the stage cut focused frames, which is what brings the throwing extractor
  // into play on a worker thread. The exception must come back as an error result and not end the
  // process.
  stub.set_script(Json::array({chat(Json::parse(R"({"events": [{"start_sec": 1, "end_sec": 2, "event_type": "death"}]})"),
                                    kLocalize, true)}));
  auto throwing = inputs(stub, 2);
  throwing.extract = [](const fs::path&, const fs::path&, double, std::uint32_t) -> Result<void> {
    throw std::runtime_error("decoder crashed");
  };
  EXPECT_EQ(localize_event_timelines(throwing).error(), "Parallel pipeline worker panicked");

  auto cancelled = inputs(stub, 2);
  // Cancellation is reported from the very first query, and it must surface as its own error text.
  cancelled.is_cancelled = [] { return true; };
  EXPECT_EQ(localize_event_timelines(cancelled).error(), "cancelled");
}

// An empty candidate list is a success: the directory is still created, the result has an empty
// list, and no progress is reported.
TEST_F(EventTimelineTest, NoCandidates) {
  StubServer stub({.script = "llm_stub.py"});
  candidates_.clear();
  const auto timeline = localize_event_timelines(inputs(stub));
  EXPECT_EQ(*timeline, Json::parse(R"({"candidates": [], "schema_version": "local-smart-clip-v1"})"));
  EXPECT_TRUE(fs::is_directory(work_.path() / "event-timeline"));
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace qv::smart_clip
