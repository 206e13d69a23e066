// The rolling timeline summary against the chat-completions stub: windows of
// a session with their progress, the story carried from window to window,
// stored answers reused as they stand, sessions that are not summarised, and
// a cancellation between windows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/evidence/timeline_summary.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  // The vector turns into one JSON array that is parsed as a whole. A session may lack a key: one
  // test leaves out start_sec and gets 0.
  return *json::from_value<std::vector<GameSession>>(Json(values));
}
namespace fs = std::filesystem;
using test::StubServer;

// Part of the window prompt itself. If its wording changes, the scripted answers no longer match.
constexpr const char* kMarker = "Summarize one rolling long-video window";

// The story goes into both halves in different forms, "fight one" in the window's summary and
// "one" in the running story, so a test can tell which half reached a later prompt. There is no
// end_sec, since the stage has to add it.
Json window_answer(double start, const std::string& story) {
  return Json{{"current_window_summary",
               {{"start_sec", start},
                {"summary", "fight " + story},
                {"events", Json::array()},
                {"has_payoff", false},
                {"highlight_potential", 0.5},
                {"candidate_hints", Json::array()}}},
              {"updated_rolling_summary",
               {{"story_so_far", story}, {"open_threads", Json::array()}, {"confirmed_payoffs", Json::array()}}}};
}

// The answers of a list share the same match, so their order alone decides which window gets
// which.
Json scripted(const Json& answer) { return Json{{"content_json", answer}, {"match", {{"contains", kMarker}}}}; }

// The text part of a recorded request (the last user content part).
std::string user_text(const Json& request) {
  // The recorded body is a string and has to be parsed once more. Message 1 is the user's, and its
  // text comes after the images.
  return Json::parse(request["body"].get<std::string>())["messages"][1]["content"].back()["text"];
}
// Everything in the user message but the closing text is an image, hence the minus one: 16 parts
// mean 15 images.
std::size_t image_parts(const Json& request) {
  return Json::parse(request["body"].get<std::string>())["messages"][1]["content"].size() - 1;
}

// The default setup is one 95-second session, from 100 to 195, marked for rolling windows. Tests
// change the members before calling the stage, and inputs() hands them over by pointer.
class TimelineSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_session_log_for_tests();
    init_session_log(dir_.path() / "logs");
    restore_llm_settings(LlmRequestSettings{.context_tokens = 32768});  // W = 30 s, 15 frames
    services_ = default_llm_request_services();
    services_.sleep = [](std::chrono::seconds) {};
    const fs::path frame = dir_.path() / "frame.png";
    auto run = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=64x36", "-frames:v", "1", frame.string()}});
    ASSERT_TRUE(run && run->status.success());
    // One picture serves for all 200 frames, because the tests count images and do not look at
    // them. The times run from 0 to 199, one per second.
    for (int t = 0; t < 200; ++t) frames_.push_back({static_cast<double>(t), frame});
  }
  void TearDown() override {
    reset_session_log_for_tests();
    restore_llm_settings({});
  }

  // The pointers and the cancel callback refer to the fixture, so a change to progress_ or
  // cancelled_ takes effect even while the stage is running.
  TimelineSummaryInputs inputs(const StubServer& stub) {
    return TimelineSummaryInputs{.endpoint = stub.base_url() + "/v1",
                                 .work_dir = work(),
                                 .frames = &frames_,
                                 .transcript = &transcript_,
                                 .sessions = &sessions_,
                                 .strategies = &strategies_,
                                 .progress = &progress_,
                                 .is_cancelled = [this] { return cancelled_; },
                                 .services = &services_};
  }
  fs::path work() const { return dir_.path() / "task"; }
  // Folder and file numbers start at 1, whereas session_index in the summary starts at 0:
  // window_file(1, 1) is the first window of session 0.
  fs::path window_file(int session, int window) const {
    char name[64];
    std::snprintf(name, sizeof name, "session-%03d/window-%03d.json", session, window);
    return work() / "timeline-summary" / name;
  }

  test::ScratchDir dir_{"timeline-summary"};
  LlmRequestServices services_;
  std::vector<AnalysisFrame> frames_;
  // Starts at 131, inside the second window of 130 to 160, so the first prompt must show no
  // evidence and the second must show this line.
  Json transcript_ = Json::parse(R"({"segments": [{"start": 131, "end": 133, "text": "push now"}]})");
  std::vector<GameSession> sessions_ = game_sessions({Json{{"start_sec", 100}, {"end_sec", 195}, {"game_name", "Arena"}}});
  std::vector<std::string> strategies_ = {"rolling_window"};
  bool cancelled_ = false;
  std::vector<std::pair<double, std::string>> reports_;
  // Checks the status of each report and records the rest. Tests that need a refusal or a
  // cancellation put their own function into update.
  ProgressReporter progress_{[this](std::string_view status, double fraction, std::string_view message) -> Result<void> {
    EXPECT_EQ(status, "running");
    reports_.emplace_back(fraction, std::string(message));
    return {};
  }};
};

TEST_F(TimelineSummaryTest, WindowsCarryTheStoryAndReportTheirShare) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({scripted(window_answer(100, "one")), scripted(window_answer(130, "two")),
                                           scripted(window_answer(160, "three")),
                                           scripted(window_answer(190, "four"))})});
  const auto summary = summarize_rolling_timeline(inputs(stub));
  ASSERT_TRUE(summary) << summary.error();

  const Json& session = (*summary)["sessions"][0];
  EXPECT_EQ((*summary)["schema_version"], "local-rolling-v1");
  EXPECT_EQ(session["session_index"], 0);
  EXPECT_EQ(session["candidate_strategy"], "rolling_window");
  ASSERT_EQ(session["windows"].size(), 4u);
  // The 95 seconds split into three full windows of 30 and a rest of 5, so the last window ends at
  // the session's end, 195, and not at 220.
  const double bounds[][2] = {{100, 130}, {130, 160}, {160, 190}, {190, 195}};
  for (int w = 0; w < 4; ++w) {
    SCOPED_TRACE(w);
    // The scripted answers hold no end_sec, so these values come from the stage's own window
    // bounds.
    EXPECT_EQ(session["windows"][w]["end_sec"], bounds[w][1]);
    EXPECT_TRUE(fs::exists(window_file(1, w + 1)));
  }
  // Each answer replaces the running story, so the story of the last window is the one that
  // remains.
  EXPECT_EQ(session["rolling_summary"]["story_so_far"], "four");

  // The fraction is 0.45 + 0.11 * finished / 4: one finished window gives 0.45 + 0.0275 = 0.4775.
  // A window that starts does not count as finished, so it repeats the previous value.
  const std::vector<std::pair<double, std::string>> expected = {
      {0.45, "Summarizing gameplay timeline session 1 window 1 (1/4)"},
      {0.4775, "Summarized gameplay timeline windows 1/4"},
      {0.4775, "Summarizing gameplay timeline session 1 window 2 (2/4)"},
      {0.505, "Summarized gameplay timeline windows 2/4"},
      {0.505, "Summarizing gameplay timeline session 1 window 3 (3/4)"},
      {0.5325, "Summarized gameplay timeline windows 3/4"},
      {0.5325, "Summarizing gameplay timeline session 1 window 4 (4/4)"},
      {0.56, "Summarized gameplay timeline windows 4/4"}};
  ASSERT_EQ(reports_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared with a small tolerance, as the fractions are computed and may differ from the
    // literals in the last bits.
    EXPECT_DOUBLE_EQ(reports_[i].first, expected[i].first) << i;
    EXPECT_EQ(reports_[i].second, expected[i].second);
  }

  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first window has nothing before it, so its prompt carries the empty initial story, no
  // recent windows and no evidence. The keys are expected in alphabetical order, not in the order
  // window_answer lists them.
  const std::string first = user_text(requests[0]);
  EXPECT_NE(first.find("Summarize one rolling long-video window for Arena."), std::string::npos);
  EXPECT_NE(first.find(R"(Previous summary: {"confirmed_payoffs":[],"open_threads":[],"story_so_far":""} )"
                       "Recent windows: [] Current evidence: []."),
            std::string::npos)
      << first;
  // The window holds 30 frames, one per second, and every second one is sent.
  EXPECT_EQ(image_parts(requests[0]), 15u);
  const std::string second = user_text(requests[1]);
  // The second prompt receives both halves of the first answer: the story as the previous summary,
  // and the window's summary as the first recent window.
  EXPECT_NE(second.find(R"("story_so_far":"one"} Recent windows: [{"candidate_hints")"), std::string::npos);
  EXPECT_NE(second.find(R"("text":"push now")"), std::string::npos);
  // The last window (190..195) shows every second frame, and sees the three windows before it.
  EXPECT_EQ(image_parts(requests[3]), 3u);
  const std::string last = user_text(requests[3]);
  EXPECT_NE(last.find(R"("summary":"fight one")"), std::string::npos);
  EXPECT_NE(last.find(R"("summary":"fight three")"), std::string::npos);
  const Json schema = Json::parse(requests[0]["body"].get<std::string>())["response_format"]["schema"];
  EXPECT_EQ(schema, rolling_window_schema());
  // The request ids name the session and window.
  std::string log;
  // Joins all files below the log folder, so the check does not depend on how the log files are
  // named.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "logs")) {
    if (entry.is_regular_file()) log += (std::stringstream() << std::ifstream(entry.path()).rdbuf()).str();
  }
  EXPECT_NE(log.find("rolling_window_summary_session_001_window_004"), std::string::npos);
}

// Windows 1 to 3 have a stored file, each odd in its own way, and just window 4 is missing. One
// scripted answer is therefore enough.
TEST_F(TimelineSummaryTest, StoredAnswersAreTakenAsTheyStand) {
  ASSERT_TRUE(write_stage_json(window_file(1, 1), Json::object()));
  ASSERT_TRUE(write_stage_json(window_file(1, 2), Json{{"current_window_summary", nullptr},
                                                       {"updated_rolling_summary", "plain text story"}}));
  ASSERT_TRUE(write_stage_json(window_file(1, 3), window_answer(0, "three")));
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({scripted(window_answer(190, "four"))})});
  const auto summary = summarize_rolling_timeline(inputs(stub));
  ASSERT_TRUE(summary) << summary.error();
  const Json& windows = (*summary)["sessions"][0]["windows"];
  // An empty stored answer still yields a window, reduced to the bounds the stage knows: 100 to
  // 130. A null summary, as in window 2, ends the same way.
  EXPECT_EQ(windows[0], (Json{{"end_sec", 130.0}, {"start_sec", 100.0}}));
  EXPECT_EQ(windows[1], (Json{{"end_sec", 160.0}, {"start_sec", 130.0}}));
  EXPECT_EQ(windows[2]["start_sec"], 0);  // the model's own start stays
  // The stored answer has a start but no end, so the end is filled in beside the start of 0 that
  // was kept.
  EXPECT_EQ(windows[2]["end_sec"], 190.0);
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(read_json_if_present(window_file(1, 1)), Json::object());  // not rewritten

  // A string story from a stored answer is carried on as a JSON string.
  ASSERT_TRUE(write_stage_json(window_file(1, 3), Json::object()));
  // Makes the second run ask for window 4 again. Window 3 now holds an empty answer that brings no
  // story, so the one from window 2 is still the latest.
  fs::remove(window_file(1, 4));
  stub.set_script(Json::array({scripted(window_answer(190, "four"))}));
  ASSERT_TRUE(summarize_rolling_timeline(inputs(stub)));
  // The stub's list covers both runs, so the new request is the one at index 1.
  ASSERT_EQ(stub.requests().size(), 2u);
  EXPECT_NE(user_text(stub.requests()[1]).find(R"(Previous summary: "plain text story" Recent)"), std::string::npos);
}

// The strategy must equal rolling_window to the letter: a leading space or capitals leave the
// session out. Such a session still gets an entry, so the list keeps all five in order.
TEST_F(TimelineSummaryTest, OnlyExactRollingWindowSessionsAreSummarised) {
  sessions_ = game_sessions({Json{{"start_sec", 0}, {"end_sec", 90}}, Json{{"start_sec", 100}, {"end_sec", 130}},
                             Json{{"start_sec", 300}, {"end_sec", 300}}, Json{{"start_sec", 400}, {"end_sec", 460}},
                             Json{{"end_sec", 30}}});
  // Four strategies for five sessions: the last has none and falls back to sliding_window.
  strategies_ = {" rolling_window", "rolling_window", "rolling_window", "Rolling_Window"};
  // Gives the one window that would need the model a stored answer, so the stub needs no script
  // and must stay unused.
  ASSERT_TRUE(write_stage_json(window_file(2, 1), window_answer(100, "s")));
  StubServer stub({.script = "llm_stub.py"});
  const auto summary = summarize_rolling_timeline(inputs(stub));
  ASSERT_TRUE(summary) << summary.error();
  const Json& sessions = (*summary)["sessions"];
  ASSERT_EQ(sessions.size(), 5u);
  // A session left out has an empty object as its story, unlike the session without length below,
  // which was processed and keeps the initial story with its three keys.
  EXPECT_EQ(sessions[0], (Json{{"session_index", 0}, {"candidate_strategy", " rolling_window"},
                               {"session_start_sec", 0.0}, {"session_end_sec", 90.0},
                               {"windows", Json::array()}, {"rolling_summary", Json::object()}}));
  EXPECT_EQ(sessions[1]["windows"].size(), 1u);
  // A session without length keeps the initial story and its folder.
  EXPECT_EQ(sessions[2]["windows"], Json::array());
  EXPECT_EQ(sessions[2]["rolling_summary"],
            (Json{{"story_so_far", ""}, {"open_threads", Json::array()}, {"confirmed_payoffs", Json::array()}}));
  // The folder is made before the windows are counted out, so it exists even with none in it,
  // while sessions left out get no folder.
  EXPECT_TRUE(fs::is_directory(work() / "timeline-summary" / "session-003"));
  EXPECT_EQ(sessions[3]["candidate_strategy"], "Rolling_Window");
  EXPECT_EQ(sessions[4]["candidate_strategy"], "sliding_window");
  EXPECT_EQ(sessions[4]["session_start_sec"], 0.0);
  EXPECT_FALSE(fs::exists(work() / "timeline-summary" / "session-001"));
  EXPECT_FALSE(fs::exists(work() / "timeline-summary" / "session-004"));
  EXPECT_TRUE(stub.requests().empty());
  // A start and a finish for the single window, reported although its answer was stored. The total
  // of 1 counts just the windows of summarised sessions.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].second, "Summarizing gameplay timeline session 2 window 1 (1/1)");
}

TEST_F(TimelineSummaryTest, CancellationBetweenWindowsKeepsTheFinishedOnes) {
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({scripted(window_answer(100, "one"))})});
  progress_.update = [this](std::string_view, double, std::string_view message) -> Result<void> {
    // Matches the report of a finished window and not "Summarizing", so the flag is set after
    // window 1 is done and is seen before window 2 is asked for.
    if (message.starts_with("Summarized")) cancelled_ = true;
    return {};
  };
  EXPECT_EQ(summarize_rolling_timeline(inputs(stub)).error(), "cancelled");
  // The answer was stored before the finish was reported, which is what lets the next run reuse
  // it.
  EXPECT_TRUE(fs::exists(window_file(1, 1)));
  EXPECT_FALSE(fs::exists(window_file(1, 2)));

  // A refused progress update ends the stage with its text; the next run
  // reuses window 1.
  cancelled_ = false;
  progress_.update = [](std::string_view, double, std::string_view message) -> Result<void> {
    // Refuses the start report of window 2, which comes before its request. The space after the
    // number limits the match to window 2 itself, not window 20 or the like.
    if (message.find("window 2 ") != std::string_view::npos) return std::unexpected(std::string("task store gone"));
    return {};
  };
  EXPECT_EQ(summarize_rolling_timeline(inputs(stub)).error(), "task store gone");
  // Still the one request of the first run: window 1 came from its file and window 2 was stopped
  // before it asked.
  EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace qv::smart_clip
