/*
 * Takes sampled frames to a game per session, with a scripted stub answering in place of the
 * language model. Each session's frames are split into vote sets, a vote set with frames becomes
 * one detection request, and the votes are combined into one detection that must win clearly to
 * count as reliable. The stage test runs that whole path and depends on the JSON files one run
 * leaves for the next, so its steps must stay in order. The remaining tests call single steps
 * directly: vote tallying, genre fallback, verification, and cutting and merging sessions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "local_smart_clip/game/game_identification.h"
#include "local_smart_clip/game/game_sessions.h"
#include "local_smart_clip/game/game_verification.h"
#include "local_smart_clip/game/session_game_detection.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;
using test::StubOptions;
using test::StubServer;

// Creates the missing parent folders, so a test can write straight into a tree that does not exist
// yet. An existing file is replaced, which is how tests change a fixture halfway through.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One model answer that names a game. It is used in two ways: wrapped by scripted() as a stub
// reply, or handed directly to the vote functions as a finished vote. The tags stay empty, so tags
// seen in a result must have come from elsewhere.
Json game_answer(const std::string& slug, double confidence, const std::string& genre = "battle-royale") {
  return {{"is_game_video", true}, {"game_slug", slug}, {"genre", genre}, {"tags", Json::array()},
          {"reason", "hud"},       {"confidence", confidence}};
}

// One reply entry for the stub, with the answer given as JSON. Tests that need raw text write a
// "content" entry by hand instead. With repeat set, the same entry goes on answering further
// requests.
Json scripted(const Json& content, bool repeat = false) {
  Json entry = {{"content_json", content}};
  if (repeat) entry["repeat"] = true;
  return entry;
}

class GameDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = default_llm_request_services();
    // Retries would otherwise wait between attempts; the empty function keeps the retry tests
    // fast.
    services_.sleep = [](std::chrono::seconds) {};
    root_ = dir_.path() / "game-study-result";
    write(root_ / "games" / "fortnite" / "highlight-prompt.md", "x");
    write(root_ / "games" / "valorant" / "highlight-prompt.md", "x");
    // A folder without profile files. The prompt checked below lists just fortnite and valorant,
    // so such a folder must not become a supported slug.
    fs::create_directories(root_ / "games" / "not-a-profile");
    write(root_ / "genre-map.json", "{}");
    // Frames sit at 0 to 199 s and share one image file. A session that starts later than 199 s
    // therefore has no frames, which the stage test uses for its third session.
    for (int i = 0; i < 200; ++i) frames_.push_back({static_cast<double>(i), dir_.path() / "f.jpg"});
    write(dir_.path() / "f.jpg", "jpeg bytes");
  }

  test::ScratchDir dir_{"detect"};
  fs::path root_;
  std::vector<AnalysisFrame> frames_;
  LlmRequestServices services_;
};

// Two replies are refused before the third is taken: plain text, then a JSON array, which parses
// but is not an object. The accepted slug "Fortnite " is trimmed and lowercased, and the name and
// tags are filled in from the slug, since the answer carries no name and an empty tag list.
TEST_F(GameDetectionTest, RetriesAnswersWithoutAJsonObject) {
  StubServer stub({.script = "llm_stub.py",
                   .answers = Json::array({{{"content", "no json here"}}, scripted(Json::array({1})),
                                           scripted(game_answer("Fortnite ", 0.9))})});
  auto record = detect_game_in_frames(stub.base_url(), {frames_[0]}, root_, known_game_slugs(root_), services_);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["game_slug"], "fortnite");
  EXPECT_EQ((*record)["game_name"], "Fortnite");
  EXPECT_EQ((*record)["genre"], "battle-royale");
  EXPECT_EQ((*record)["tags"], Json({"fps", "building"}));
  // The JSON type matters as well as the value: the stage test stores 2.0 here and expects that
  // file to be refused.
  EXPECT_TRUE((*record)["game_detection_policy_version"].is_number_unsigned());
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json body = Json::parse(requests[i]["body"].get<std::string>());
    // The text is the last part of the user message, after the images, so it is read from the
    // back.
    const std::string text = body["messages"][1]["content"].back()["text"];
    // The first request must not carry the reminder; both retries must.
    EXPECT_EQ(text.ends_with("Reply again with only one JSON object."), i > 0);
    EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with(
        "You determine whether sampled frames come from game video content. Supported game_slug values (choose "
        "exactly one when is_game_video is true): fortnite, valorant. Supported primary genre values"));
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["max_tokens"], 1024);
  }
}

// Three ways to end without a game. Unusable text on all three attempts is an error, while a JSON
// null is a valid answer that gives an empty record. An answer whose is_game_video is not a real
// boolean true loses its game.
TEST_F(GameDetectionTest, InvalidThreeTimesNullAndNotAGame) {
  {
    StubServer stub({.script = "llm_stub.py", .answers = Json::array({{{"content", "x"}, {"repeat", true}}})});
    auto record = detect_game_in_frames(stub.base_url(), {}, root_, {}, services_);
    EXPECT_EQ(record.error(),
              "Local game detection returned invalid JSON after 3 attempts: Gemma response did not contain complete JSON");
  }
  {
    StubServer stub({.script = "llm_stub.py", .answers = Json::array({scripted(nullptr)})});
    auto record = detect_game_in_frames(stub.base_url(), {}, root_, {}, services_);
    ASSERT_TRUE(record);
    // The comparison is exact, so it also fixes that a null answer leaves no is_game_video, reason
    // or confidence key in the record.
    EXPECT_EQ(*record, (Json{{"game_name", ""}, {"game_slug", ""}, {"genre", ""}, {"tags", Json::array()},
                             {"game_detection_policy_version", 2}}));
  }
  {
    Json answer = game_answer("fortnite", 0.9);
    // The string "true" is not accepted as the boolean. Slug and genre are blanked despite a known
    // slug and confidence 0.9, yet the unknown key "notes" passes through.
    answer["is_game_video"] = "true";
    answer["notes"] = "kept";
    StubServer stub({.script = "llm_stub.py", .answers = Json::array({scripted(answer)})});
    auto record = detect_game_in_frames(stub.base_url(), {}, root_, known_game_slugs(root_), services_);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["game_slug"], "");
    EXPECT_EQ((*record)["genre"], "");
    EXPECT_EQ((*record)["notes"], "kept");
  }
}

// A name in summary.json is used as it stands, outer spaces included, unless it is blank. Without
// one the slug is turned into words. Each hyphen becomes one space, so "a--b" keeps two, and
// "pubg-mobile" gets its own spelling where plain capitalising would give "Pubg Mobile".
TEST_F(GameDetectionTest, DisplayNames) {
  write(root_ / "games" / "mlbb" / "summary.json", R"({"game_name": "  Mobile Legends  "})");
  write(root_ / "games" / "pubg-mobile" / "summary.json", R"({"game_name": "   "})");
  EXPECT_EQ(game_display_name(root_, "mlbb"), "  Mobile Legends  ");
  EXPECT_EQ(game_display_name(root_, "pubg-mobile"), "PUBG Mobile");
  EXPECT_EQ(game_display_name(root_, "a--b"), "A  B");
  EXPECT_EQ(game_display_name(root_, "apex-legends"), "Apex Legends");
  EXPECT_EQ(game_display_name(root_, ""), "");
}

// Frames are chosen with both session bounds included, then cut into five consecutive parts, one
// per vote. Short sessions repeat frames so that no part is empty.
TEST(GameVotes, FrameSetsPerVote) {
  std::vector<AnalysisFrame> frames;
  for (int i = 1; i <= 60; ++i) frames.push_back({static_cast<double>(i), "f"});
  auto times = [](const std::vector<AnalysisFrame>& set) {
    std::vector<double> out;
    for (const auto& f : set) out.push_back(f.time_sec);
    return out;
  };
  const auto three = session_vote_frames(frames, 1, 3);
  ASSERT_EQ(three.size(), 5u);
  // With 3 frames the parts start at index i * 3 / 5 rounded down, which is 0, 0, 1, 1, 2, and
  // hold one frame each.
  const std::vector<std::vector<double>> expected_three{{1}, {1}, {2}, {2}, {3}};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(times(three[i]), expected_three[i]);
  const auto twelve = session_vote_frames(frames, 1, 12);
  std::vector<std::size_t> sizes;
  for (const auto& set : twelve) sizes.push_back(set.size());
  // The sizes fit cuts at i * 12 / 5 rounded down: 0, 2, 4, 7, 9, 12. They add up to 12, so no
  // frame is lost or used twice.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 3, 2, 3}));
  const auto sixty = session_vote_frames(frames, 1, 60);
  // Each part has 12 frames here and is thinned to five, first and last included. In the second
  // part, 13 to 24 s, the offsets 0, 2, 5, 8, 11 give these times.
  EXPECT_EQ(times(sixty[1]), (std::vector<double>{13, 15, 18, 21, 24}));
  const auto none = session_vote_frames(frames, 100, 200);
  // A session without frames gives one empty set, not five and not zero. Progress totals rely on
  // this: such a session counts as one step.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());
}

// A winner needs enough lead and enough average confidence. Margin is the leader's votes minus the
// runner-up's; votes for no game are not a rival, so "a a a - -" has margin 3. With five votes a
// margin of 1 fails and 2 passes, while a single vote passes with margin 1. An average of exactly
// 0.75 passes and 0.7499 does not.
TEST(GameVotes, ReliabilityTable) {
  auto answers = [](std::vector<std::pair<std::string, double>> votes) {
    std::vector<Json> out;
    for (const auto& [key, confidence] : votes) {
      // An empty key stands for a vote that saw no game. It has no confidence field at all, so the
      // tally must cope with that.
      out.push_back(key.empty() ? Json{{"is_game_video", false}, {"game_slug", ""}, {"reason", "menu"}}
                                : game_answer(key, confidence, "fps"));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> votes;
    bool reliable;
    std::string slug;
    std::uint64_t margin;
  };
  const Case cases[] = {
      {"a a a b b", {{"a", 0.9}, {"a", 0.9}, {"a", 0.9}, {"b", 0.9}, {"b", 0.9}}, false, "", 1},
      {"a a a b -", {{"a", 0.8}, {"a", 0.8}, {"a", 0.8}, {"b", 0.9}, {"", 0}}, true, "a", 2},
      {"a a a - -", {{"a", 0.75}, {"a", 0.75}, {"a", 0.75}, {"", 0}, {"", 0}}, true, "a", 3},
      {"just under", {{"a", 0.7499}, {"a", 0.7499}, {"a", 0.7499}, {"", 0}, {"", 0}}, false, "", 3},
      {"a a b b c", {{"a", 0.8}, {"a", 0.8}, {"b", 0.9}, {"b", 0.9}, {"c", 0.9}}, false, "", 0},
      {"one of one", {{"a", 0.8}}, true, "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json detection = aggregate_session_votes(answers(c.votes));
    EXPECT_EQ(detection["game_profile_reliable"], c.reliable);
    EXPECT_EQ(detection["game_slug"], c.slug);
    EXPECT_EQ(detection["game_vote_margin"], c.margin);
    // An unreliable result loses its slug but keeps its margin, and the reason says why by an
    // added ending.
    if (!c.reliable) {
      EXPECT_TRUE(detection["reason"].get<std::string>().ends_with("; " + std::string(kVoteNotReliable)));
    }
  }
  // a and b have two votes each. b leads with confidence 0.9 against 0.8, although a was voted
  // first; c has 0.9 too but just one vote, so the count comes before confidence.
  const auto tie = tally_game_votes(answers({{"a", 0.8}, {"a", 0.8}, {"b", 0.9}, {"b", 0.9}, {"c", 0.9}}));
  EXPECT_EQ(tie.front().key, "b");
  Json third = aggregate_session_votes(
      {game_answer("a", 0.9, "fps"), game_answer("a", 0.7, "fps"), game_answer("a", 0.9, "fps")});
  // (0.9 + 0.7 + 0.9) / 3 is 0.83333..., stored rounded to four decimals. Without the rounding
  // this equality would fail.
  EXPECT_EQ(third["game_vote_average_confidence"], 0.8333);
  // When no vote names a game, the first vote is returned unchanged, without vote fields. The
  // marked reason shows which of the two came back.
  std::vector<Json> none = answers({{"", 0}, {"", 0}});
  none[0]["reason"] = "first";
  EXPECT_EQ(aggregate_session_votes(none), none[0]);
}

// The fallback gives up the game but keeps its genre: slug and name move to the detected_ keys,
// the genre supplies the new name, and the tags go. Verification compares a second answer with the
// detected game and withdraws the profile if they disagree or confidence is too low.
TEST(GameVerification, FallbackAndVerify) {
  Json detection = {{"game_slug", "pubg"}, {"game_name", "PUBG"}, {"genre", "battle-royale"}, {"tags", {"fps"}},
                    {"reason", "R"}};
  apply_genre_fallback(detection, kVoteNotReliable);
  EXPECT_EQ(detection, (Json{{"game_slug", ""}, {"game_name", "Battle Royale"}, {"genre", "battle-royale"},
                             {"tags", Json::array()}, {"reason", "R; " + std::string(kVoteNotReliable)},
                             {"detected_game_slug", "pubg"}, {"detected_game_name", "PUBG"},
                             {"game_profile_reliable", false}, {"game_profile_verified", false}}));
  // With no slug there is nothing to preserve, so no detected_ slug appears. The missing reason
  // counts as empty but the separator is still written, giving "; m".
  Json no_slug = {{"game_slug", ""}, {"genre", "FPS"}};
  apply_genre_fallback(no_slug, "m");
  EXPECT_FALSE(no_slug.contains("detected_game_slug"));
  EXPECT_EQ(no_slug["game_name"], "Generic");
  EXPECT_EQ(no_slug["reason"], "; m");

  struct Case {
    Json answer;
    bool verified;
    double confidence;
  };
  // Matching ignores case and outer spaces, and game_name is tried when the slug is empty. The
  // limit of 0.75 is inclusive. A missing confidence counts as 0.0, and an answer with neither
  // slug nor name fails even at 0.99.
  const Case cases[] = {
      {{{"game_slug", " Fortnite "}, {"confidence", 0.8}}, true, 0.8},
      {{{"game_slug", "fortnite"}, {"confidence", 0.75}}, true, 0.75},
      {{{"game_slug", "fortnite"}, {"confidence", 0.7499}}, false, 0.7499},
      {{{"game_slug", ""}, {"game_name", "FORTNITE"}, {"confidence", 0.9}}, true, 0.9},
      {{{"game_slug", "fortnite"}}, false, 0.0},
      {{{"game_slug", ""}, {"game_name", ""}, {"confidence", 0.99}}, false, 0.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    Json d = {{"game_slug", "fortnite"}, {"game_name", "Fortnite"}, {"genre", "battle-royale"},
              {"game_profile_reliable", true}};
    apply_game_verification(d, c.answer);
    EXPECT_EQ(d.value("game_profile_verified", false), c.verified);
    EXPECT_EQ(d["verification_confidence"], c.confidence);
    // The answer's slug is recorded exactly as received, so " Fortnite " keeps its spaces even
    // though the comparison ignored them.
    EXPECT_EQ(d["verification_game_slug"], c.answer.value("game_slug", Json()));
    // The record starts out reliable, so a failed check must actively turn the flag off.
    EXPECT_EQ(d["game_profile_reliable"], c.verified);
  }
}

// One stub and one work folder serve four runs: cancelled, resumed, repeated, and run again with
// altered files. The running request count is what proves reuse, so inserting a run or request
// changes each later number.
TEST_F(GameDetectionTest, StageResumesAfterCancelAndNeverReusesForeignFiles) {
  StubServer stub({.script = "llm_stub.py", .answers = Json::array({scripted(game_answer("valorant", 0.9, "x"), true)})});
  const std::vector<Json> sessions = {{{"start_sec", 0}, {"end_sec", 70}}, {{"start_sec", 100}, {"end_sec", 180}},
                                      {{"start_sec", 500}, {"end_sec", 600}}};
  const fs::path work = dir_.path() / "work";
  std::vector<std::pair<double, std::string>> reports;
  int allowed_reports = 7;  // the task is cancelled after the second vote of session 2
  ProgressReporter progress{[&](std::string_view, double fraction, std::string_view message) -> Result<void> {
    // The counter is tested before it drops, so 7 lets seven reports through and refuses the
    // eighth. It is captured by reference; raising it later reopens the same callback.
    if (allowed_reports-- <= 0) return std::unexpected(std::string("cancelled"));
    reports.emplace_back(fraction, std::string(message));
    return {};
  }};
  // The inputs hold plain pointers to the frames, sessions, progress and services, so these locals
  // must stay alive through the later runs as well.
  SessionGameDetectionInputs in{stub.base_url(), work, root_, &frames_, &sessions, &progress, &services_};
  EXPECT_EQ(detect_session_games(in).error(), "cancelled");
  EXPECT_EQ(stub.requests().size(), 8u);  // 5 votes of session 1, 3 of session 2 (the third was cancelled after)
  // Eleven steps: five votes for each of the first two sessions and one for the third, which has
  // no frames.
  EXPECT_EQ(reports[0].second, "Identifying game segments 1/11");
  // Step n reports 0.36 + 0.09 * n / 11, so the first report comes after one finished step, not at
  // zero.
  EXPECT_DOUBLE_EQ(reports[0].first, 0.36 + 0.09 / 11);

  allowed_reports = 1000;
  reports.clear();
  auto detections = detect_session_games(in);
  ASSERT_TRUE(detections) << detections.error();
  ASSERT_EQ(detections->size(), 3u);
  // Session 2's two remaining votes; session 3 has no frames: no request for it.
  EXPECT_EQ(stub.requests().size(), 10u);
  // Session 1 is taken whole from its stored file, so the first report already stands at five
  // steps.
  EXPECT_EQ(reports.front().second, "Identifying game segments 5/11");
  EXPECT_EQ(reports.back().second, "Identifying game segments 11/11");
  EXPECT_EQ((*detections)[0]["game_slug"], "valorant");
  EXPECT_EQ((*detections)[0]["game_profile_reliable"], true);
  EXPECT_EQ((*detections)[0]["game_vote_total"], 5);
  EXPECT_EQ((*detections)[2]["is_game_video"], false);
  EXPECT_FALSE((*detections)[2].contains("game_vote_total"));
  // Session and vote numbers in file names count from 1 and are padded to three digits.
  EXPECT_TRUE(fs::exists(work / "session-game-detections" / "session-001-segment-005.json"));

  // A finished stage is one file read.
  EXPECT_TRUE(detect_session_games(in));
  EXPECT_EQ(stub.requests().size(), 10u);

  // Stored files of another policy version, or made for other bounds, are not reused.
  fs::remove(work / "session-game-detections.json");
  fs::remove(work / "session-game-detections" / "session-001.json");
  Json stale = *read_json_if_present(work / "session-game-detections" / "session-001-segment-001.json");
  // 2.0 equals 2 as a number but is a float in JSON, so this file must count as foreign. Votes 2
  // to 5 stay valid.
  stale["game_detection_policy_version"] = 2.0;
  ASSERT_TRUE(write_stage_json(work / "session-game-detections" / "session-001-segment-001.json", stale));
  fs::remove(work / "session-game-detections" / "session-002.json");
  // Session 2 now starts at 90 s instead of 100 s. Its five vote files are still on disk, but they
  // were made for the old bounds.
  const std::vector<Json> moved = {sessions[0], {{"start_sec", 90}, {"end_sec", 180}}, sessions[2]};
  SessionGameDetectionInputs moved_in = in;
  moved_in.sessions = &moved;
  ASSERT_TRUE(detect_session_games(moved_in));
  // 10 earlier requests + 1 + 5 = 16. A lower number would mean a foreign file was reused.
  EXPECT_EQ(stub.requests().size(), 16u);  // vote 1 of session 1, all five of the moved session 2
}

TEST(GameSessions, NormaliseWalkMergeAndStrategies) {
  // Bounds are first clamped to 0..600, then a session needs at least 60 s. 100 to 159.9 is too
  // short and 100 to 160 just fits; -5 to 70 becomes 0 to 70; 550 to 700 shrinks to 50 s and is
  // dropped. A reversed pair and a text start are dropped too.
  const Json classifier = Json::parse(R"([{"start_sec": 100, "end_sec": 159.9}, {"start_sec": 100, "end_sec": 160},
      {"start_sec": -5, "end_sec": 70, "reason": 3}, {"start_sec": 550, "end_sec": 700}, {"start_sec": 9, "end_sec": 1},
      {"start_sec": "1", "end_sec": 90}])");
  const auto collected = collect_scene_sessions(classifier, 600);
  ASSERT_EQ(collected.size(), 2u);
  // Input order is kept: this session starts earlier but stays second. Its reason was a number, so
  // the default text replaces it.
  EXPECT_EQ(collected[1], (Json{{"start_sec", 0.0}, {"end_sec", 70.0}, {"reason", "Gameplay session"}}));

  auto walk = [](const char* text) {
    std::vector<Json> sessions = Json::parse(text);
    std::vector<std::pair<double, double>> out;
    for (const auto& s : remove_session_overlaps(sessions)) out.emplace_back(s["start_sec"], s["end_sec"]);
    return out;
  };
  // An overlapping session has its start moved to the previous end. 150 to 230 becomes 200 to 230,
  // and 30 s is too short to keep; 150 to 300 becomes 200 to 300 and stays.
  EXPECT_EQ(walk(R"([{"start_sec":0,"end_sec":200},{"start_sec":150,"end_sec":230}])"),
            (std::vector<std::pair<double, double>>{{0, 200}}));
  EXPECT_EQ(walk(R"([{"start_sec":0,"end_sec":200},{"start_sec":150,"end_sec":300}])"),
            (std::vector<std::pair<double, double>>{{0, 200}, {200, 300}}));

  const std::vector<Json> sessions = {{{"start_sec", 0}, {"end_sec", 100}, {"reason", "a"}},
                                      {{"start_sec", 100}, {"end_sec", 200}, {"reason", "b"}},
                                      {{"start_sec", 200}, {"end_sec", 300}, {"reason", "c"}}};
  // There are three sessions but two detections; the last detection also serves the third session.
  const std::vector<Json> detections = {{{"is_game_video", false}, {"game_name", "X"}},
                                        {{"is_game_video", true}, {"game_slug", "y"}, {"highlight_strategy_json", "s"}}};
  const auto merged = merge_game_sessions(sessions, detections, 300, "cpu");
  ASSERT_EQ(merged.sessions.size(), 3u);
  EXPECT_FALSE(merged.fallback);
  const std::vector<Json> merged_values = game_session_values(merged.sessions);
  EXPECT_EQ(merged_values[0]["is_game_video"], false);
  EXPECT_EQ(merged_values[2]["game_slug"], "y");
  EXPECT_EQ(merged_values[2]["session_index"], 2);
  // The detection gave the text "s" here. A value that is not an object is replaced by an empty
  // one, so readers can look up keys without checking.
  EXPECT_EQ(merged_values[2]["highlight_strategy_json"], Json::object());
  EXPECT_EQ(merged_values[0]["highlight_guidance"], nullptr);
  EXPECT_FALSE(merged_values[0].contains("fallback_session"));
  EXPECT_EQ(merged.summary["sessions"], Json(merged_values));
  // One game session is enough to make the whole summary a game video, while the summary's name
  // comes from the first session even though that one is not a game.
  EXPECT_EQ(merged.summary["is_game_video"], true);
  EXPECT_EQ(merged.summary["game_name"], "X");
  EXPECT_EQ(merged.summary["session_classifier"], "efficientnet_b0");

  // The single detection covers all three sessions and none is a game, so they are replaced by one
  // session over the full 300 s. The summary keeps the detected name "X"; the session itself is
  // named "generic".
  const auto fallback = merge_game_sessions(sessions, {{{"is_game_video", false}, {"game_name", "X"}}}, 300, "cpu");
  ASSERT_TRUE(fallback.fallback);
  EXPECT_EQ(game_session_json(fallback.sessions[0]),
            (Json{{"start_sec", 0.0}, {"end_sec", 300.0},
                  {"reason", "No game session detected; analyzing the full video with the generic fallback"},
                  {"game_name", "generic"}, {"game_slug", ""}, {"genre", "generic"}, {"tags", Json::array()},
                  {"confidence", 0.0}, {"is_game_video", false}, {"fallback_session", true}, {"session_index", 0},
                  {"highlight_strategy_json", Json::object()}, {"editing_methods_json", Json::object()}}));
  EXPECT_EQ(fallback.summary["fallback_reason"],
            "no game sessions detected; analyzing the full video with the generic fallback");
  EXPECT_EQ(fallback.summary["game_name"], "X");

  // The configured value is trimmed and lowercased, and an explicit strategy wins over the genre.
  // With "auto" just moba gets the rolling window; "mo ba" does not match, and null counts as no
  // genre. Empty and legacy values mean the sliding window, even for moba.
  const std::tuple<const char*, Json, const char*> strategies[] = {
      {" AUTO ", "MOBA", "rolling_window"},      {"auto", "mo ba", "sliding_window"},
      {"auto", "battle-royale", "sliding_window"}, {"Emotion_Anchor", "fps", "emotion_anchor"},
      {"", "moba", "sliding_window"},            {"LEGACY_GENERIC", "moba", "sliding_window"},
      {"auto", nullptr, "sliding_window"},
  };
  for (const auto& [configured, genre, expected] : strategies) {
    SCOPED_TRACE(configured);
    EXPECT_EQ(session_candidate_strategy(configured, genre), expected);
  }
}

// Read back through the record, a stored session gives the file's value
// again: a merged one keeps its nulls and detection texts, the fallback one
// its flag without them; its bounds are the marked times.
TEST(GameSessions, RecordReadsBackTheStageFilesValue) {
  const auto merged = merge_game_sessions({Json{{"start_sec", 0.5}, {"end_sec", 90}, {"reason", "r"}}},
                                          {Json{{"is_game_video", true}, {"confidence", 1}, {"highlight_guidance", "h"}}},
                                          90, "cpu");
  const auto fallback = merge_game_sessions({}, {}, 30, "cpu");
  for (const GameSession& session : {merged.sessions.at(0), fallback.sessions.at(0)}) {
    const Json value = game_session_json(session);
    const auto read = json::from_text<GameSession>(value.dump());
    ASSERT_TRUE(read) << read.error();
    // Comparing the dumped text is stricter than comparing values: 1 turning into 1.0 would be
    // noticed.
    EXPECT_EQ(game_session_json(*read).dump(), value.dump());
  }
  const Json value = game_session_json(merged.sessions[0]);
  EXPECT_EQ(value["confidence"].dump(), "1");  // the detection's number as it came
  EXPECT_EQ(value["game_name"], nullptr);
  EXPECT_EQ(value["highlight_guidance"], "h");
  EXPECT_EQ(value.size(), 16u);
  EXPECT_EQ(game_session_json(fallback.sessions[0]).size(), 13u);
  std::vector<std::string_view> timed;
  // Lists the fields marked as seconds. A new time field in the record must be added to the
  // expected list, in declaration order.
  for (const auto& field : record_spec(std::type_identity<GameSession>{}).fields)
    if (field.time == json::Time::sec) timed.push_back(field.key);
  EXPECT_EQ(timed, (std::vector<std::string_view>{"start_sec", "end_sec"}));
}

}  // namespace
}  // namespace qv::smart_clip
