// The highlight batch request: the golden request body against the
// language-model stub, frames per context size, and the event-timeline
// context merge.
#include <gtest/gtest.h>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/requests/highlight_batch_request.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

Json J(const char* text) { return Json::parse(text); }
std::vector<Json> list(const char* text) { return J(text).get<std::vector<Json>>(); }
// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  // The result is unwrapped without a check, so the literals passed in must fit the session
  // record. Keys that are left out take the record's defaults.
  return *json::from_value<std::vector<GameSession>>(Json(values));
}
std::vector<HighlightCandidate> candidates(const char* text) {
  return *json::from_text<std::vector<HighlightCandidate>>(text);
}

// 80 JPEG frames, one per second from 0 s.
class HighlightBatchRequestTest : public ::testing::Test {
 protected:
  // Needs ffmpeg on the path. Numbering starts at 0, so the number in a file name is also the
  // frame's second: f012.jpg is at 12 s.
  void SetUp() override {
    const auto made = platform::run_process(
        {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=1",
                  "-frames:v", "80", "-start_number", "0", (dir_.path() / "f%03d.jpg").string()}});
    ASSERT_TRUE(made && made->status.success());
    char name[16];
    for (int i = 0; i < 80; ++i) {
      std::snprintf(name, sizeof name, "f%03d.jpg", i);
      frames_.push_back({static_cast<double>(i), dir_.path() / name});
    }
  }
  // The language-model settings are shared by the whole process. Without this reset, a context
  // size set here would reach the next test.
  void TearDown() override { restore_llm_settings({}); }

  // A complete request except for the endpoint, which a test that sends it must set. Frames,
  // transcript and timeline are pointers into the fixture, so the request must not outlive the
  // test.
  HighlightBatchRequest request(std::vector<HighlightCandidate> candidates) {
    HighlightBatchRequest r;
    r.label = "highlight_script_session_001_batch_001";
    r.game_name = "Arena";
    r.sessions = game_sessions(
        list(R"([{"game_name": "Arena", "highlight_guidance": "g", "highlight_strategy_json": {"k": 1}}])"));
    r.candidates = std::move(candidates);
    r.frames = &frames_;
    r.transcript = &transcript_;
    r.event_timeline = &timeline_;
    r.session_strategy = "sliding_window";
    r.source_duration_sec = 80;
    r.highlight_guidance = "Prefer clutches.\nKeep it short.";
    return r;
  }

  test::ScratchDir dir_{"highlight-batch"};
  std::vector<AnalysisFrame> frames_;
  // Both segments touch the 12.5 to 40 s candidate. The first is trimmed to "nice"; the second is
  // blank and must leave no trace in the evidence.
  Json transcript_ = J(R"({"segments": [{"start": 11, "end": 13, "text": " nice "}, {"start": 30, "end": 31,
                                                                                    "text": "   "}]})");
  Json timeline_ = J(R"({"candidates": [{"candidate": {"start_sec": 10, "end_sec": 50},
                                         "events": [{"start_sec": 12, "end_sec": 14, "event_type": " knock "}]}]})");
};

// Fixes the request as it is sent, from sampling values to the order of the message parts.
// Changing a prompt or the schema is expected to break it, and the numbers then have to be updated
// on purpose.
TEST_F(HighlightBatchRequestTest, GoldenRequestBody) {
  test::StubServer stub({.script = "llm_stub.py",
                         .answers = Json::array({{{"status", 200},
                                                  {"content_json", J(R"({"summary": "s", "highlights": []})")}}})});
  install_llm_settings(std::nullopt, std::nullopt, "task", 131072, 60, 0);  // room for the whole evidence
  HighlightBatchRequest r = request(candidates(R"([{"start_sec": 12.5, "end_sec": 40, "session_index": 0}])"));
  const std::string endpoint = stub.base_url() + "/v1";
  r.endpoint = endpoint;
  const Result<Json> answer = score_highlight_batch(r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, J(R"({"summary": "s", "highlights": []})"));

  ASSERT_EQ(stub.requests().size(), 1U);
  const Json body = Json::parse(stub.requests()[0]["body"].get<std::string>());
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 2048);
  // The system prompt is checked by its length in bytes, so nearly any edit to its wording shows
  // up here.
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 1006U);
  EXPECT_EQ(body["response_format"]["schema"], highlight_batch_answer_schema());
  // The start of the dumped schema also fixes its key order, which a comparison of JSON values
  // would not see.
  EXPECT_EQ(highlight_batch_answer_schema().dump().substr(0, 32), R"({"properties":{"highlights":{"it)");
  EXPECT_EQ(highlight_batch_answer_schema()["properties"]["highlights"]["items"]["required"].size(), 11U);

  const Json& content = body["messages"][1]["content"];
  EXPECT_EQ(content[0]["text"],
            "Visual evidence for candidate 1 (12.500s-40.000s). Score only events visible inside this window.");
  const std::string stamps = content[1]["text"];
  EXPECT_TRUE(stamps.starts_with("Attached frame timestamps in order: 1")) << stamps;
  // Times are separated by commas, so commas plus one gives the number of frames. The window holds
  // 13 to 40 s, 28 frames, and every second one makes 14.
  EXPECT_EQ(std::count(stamps.begin(), stamps.end(), ',') + 1, 14) << stamps;  // every second frame, 13 s .. 39 s
  EXPECT_EQ(content[2]["type"], "image_url");
  // "/9j/" is how the first three bytes of a JPEG look in base64, so this shows that real image
  // data was attached.
  EXPECT_TRUE(content[2]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));

  const std::string main_text = content.back()["text"];
  const std::string head = "Game: Arena\nLearned highlight prompt:\nPrefer clutches.\nKeep it short.\n\n"
                           "Structured highlight strategy and evidence:\n";
  ASSERT_TRUE(main_text.starts_with(head));
  // The rules are the last line of the text and contain no line break, as checked below, so the
  // last break marks where they begin. What lies between the head and that break is the evidence
  // JSON.
  const std::size_t rules_at = main_text.rfind('\n') + 1;
  EXPECT_EQ(main_text.substr(rules_at), highlight_scoring_rules());
  const std::string_view rules = highlight_scoring_rules();
  EXPECT_EQ(std::count(rules.begin(), rules.end(), '.'), 28);  // one full stop per sentence
  EXPECT_EQ(rules.find('\n'), std::string_view::npos);
  const Json evidence = Json::parse(main_text.substr(head.size(), rules_at - 1 - head.size()));
  EXPECT_EQ(evidence["batch_asr_text"], "nice");
  EXPECT_EQ(evidence["highlight_strategy_json"], J(R"({"k": 1})"));
  // The session in the evidence carries neither its guidance nor its strategy, as these are sent
  // once elsewhere in the text. The other fields show the record's defaults.
  EXPECT_EQ(evidence["sessions"], J(R"([{"confidence": 0.0, "end_sec": 0.0, "game_name": "Arena", "game_slug": "",
      "genre": "generic", "is_game_video": false, "reason": "", "session_index": 0, "start_sec": 0.0, "tags": []}])"));
  EXPECT_EQ(evidence["event_timeline_context"][0]["event_type"], "knock");
  EXPECT_EQ(evidence["candidate_strategy"], "sliding_window");
}

// The candidate spans all 80 frames, so the context size sets the count and not the window: 15
// frames at 8192 tokens, up to 30 at 131072.
TEST_F(HighlightBatchRequestTest, FramesPerCandidateFollowTheContextSize) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {{8192, 15}, {40000, 18}, {49152, 22}, {131072, 30}};
  for (const auto& [context, frames] : cases) {
    SCOPED_TRACE(context);
    install_llm_settings(std::nullopt, std::nullopt, std::nullopt, context, 60, 0);
    const Result<LlmRequestParts> parts = build_highlight_batch_request(request(candidates(R"([{"start_sec": 0,
                                                                                        "end_sec": 79}])")));
    ASSERT_TRUE(parts.has_value()) << parts.error();
    const std::string stamps = parts->user_parts[1]["text"];
    EXPECT_EQ(static_cast<std::size_t>(std::count(stamps.begin(), stamps.end(), ',')) + 1, frames);
  }
  // Without candidates just the main text is left, with no visual parts.
  const Result<LlmRequestParts> none = build_highlight_batch_request(request({}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->user_parts.size(), 1U);
  // The frames end at 79 s, so this window has none. Its heading and an empty time list are still
  // sent, and with the main text that makes three parts.
  const Result<LlmRequestParts> empty_window =
      build_highlight_batch_request(request(candidates(R"([{"start_sec": 200, "end_sec": 210}])")));
  ASSERT_TRUE(empty_window.has_value());
  EXPECT_EQ(empty_window->user_parts[1]["text"], "Attached frame timestamps in order: ");
  EXPECT_EQ(empty_window->user_parts.size(), 3U);
}

TEST(HighlightBatchEvidence, EventTimelineContextMergesRepeatsAndKeepsOverlappingEvents) {
  // The two kill events must vanish: one has no length, the other has a text as its end. The last
  // three events of the first entry have a blank or missing type, which becomes "other", and their
  // starts all round to 14.000, so they count as one event.
  const Json timeline = J(R"({"candidates": [
    {"candidate": {"start_sec": 10, "end_sec": 20}, "events": [
      {"start_sec": 5, "end_sec": 10, "event_type": "setup"},
      {"start_sec": 12, "end_sec": 12, "event_type": "kill"},
      {"start_sec": 12, "end_sec": "13", "event_type": "kill"},
      {"start_sec": 14.00001, "end_sec": 15, "event_type": "", "confidence": 0.5, "visual_evidence": "a"},
      {"start_sec": 14.0004, "end_sec": 15, "event_type": "  ", "confidence": 0.5, "visual_evidence": "b"},
      {"start_sec": 14, "end_sec": 15, "confidence": 0.9, "visual_evidence": "", "asr_evidence": "c"}]},
    {"events": [{"start_sec": 11, "end_sec": 12, "event_type": "loot"},
                {"start_sec": 60, "end_sec": 70, "event_type": "far"}]}]})");
  // The result is in time order, not input order: setup at 5 s, loot at 11 s, other at 14 s. "far"
  // lies outside the candidate and is dropped.
  const Json context = event_timeline_context(timeline, candidates(R"([{"start_sec": 10, "end_sec": 20}])"));
  ASSERT_EQ(context.size(), 3U);
  EXPECT_EQ(context[0]["event_type"], "setup");  // only touches the candidate
  EXPECT_EQ(context[0]["candidate_start_sec"], 10);
  EXPECT_EQ(context[1]["event_type"], "loot");
  // The second timeline entry names no candidate, so its events carry null here and are still
  // kept.
  EXPECT_EQ(context[1]["candidate_start_sec"], nullptr);
  EXPECT_EQ(context[2]["event_type"], "other");
  // A merge keeps the highest confidence and the first text that is not empty: "a" stays although
  // "b" follows, and "c" fills the speech evidence the earlier two lacked.
  EXPECT_EQ(context[2]["confidence"], 0.9);
  EXPECT_EQ(context[2]["visual_evidence"], "a");
  EXPECT_EQ(context[2]["asr_evidence"], "c");
  // Events are kept for overlapping a candidate, so without candidates the context is an empty
  // array, not null.
  EXPECT_EQ(event_timeline_context(timeline, {}), Json::array());
}

}  // namespace
}  // namespace qv::smart_clip
