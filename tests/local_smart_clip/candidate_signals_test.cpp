// Window measures and scoring of the highlight candidates: evidence window
// length, audio energy, keywords, reason texts, the weighted score and the
// timeline hints.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/candidate_keywords.h"
#include "local_smart_clip/evidence/candidate_scoring.h"
#include "local_smart_clip/evidence/window_evidence.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  // The conversion result is dereferenced without a branch, so callers must pass values that
  // convert to sessions.
  return *json::from_value<std::vector<GameSession>>(Json(values));
}
namespace fs = std::filesystem;

// Builds a 44-byte header in which the RIFF mark is the one part filled in, followed by the
// samples. No sample rate is stored, and the expectations below count 16000 samples as one second.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  std::string bytes(44, '\0');
  bytes.replace(0, 4, "RIFF");
  for (std::int16_t s : samples) {
    // Low byte first, as 16-bit WAV data requires. For example -12000 is 0xD120 and is stored as
    // 20 D1.
    bytes.push_back(static_cast<char>(s & 0xFF));
    bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

LlmRequestSettings with_context(std::optional<std::uint64_t> context, std::optional<std::string> model = {}) {
  LlmRequestSettings s;
  s.context_tokens = context;
  s.model_id = std::move(model);
  return s;
}

// In each row the frame budget is half the window, as in 44 seconds and 22 frames. An explicit
// context size needs no model. Without one a known model supplies the length, and an unknown model
// gives the same 30 seconds as no settings at all.
TEST(CandidateSignals, WindowLengthAndFrameBudgetFollowTheContext) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> context;
    std::optional<std::string> model;
    double window;
    std::size_t frames;
  } cases[] = {
      {"small override", 16000, {}, 30, 15},   {"large override", 100000, {}, 60, 30},
      {"49152 is 44 not 45", 49152, {}, 44, 22}, {"40000", 40000, {}, 36, 18},
      {"profile of qwen", {}, "qwen3.6-35b-a3b", 60, 30}, {"unknown model", {}, "other-model", 30, 15},
      {"no settings", {}, {}, 30, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two functions under test take no arguments, so the settings must be in force before the
    // calls. Constructing the object inside the loop gives each row its own settings.
    ScopedLlmSettings scoped(with_context(c.context, c.model));
    EXPECT_EQ(llm_window_seconds(), c.window);
    EXPECT_EQ(llm_frame_budget(), c.frames);
  }
}

TEST(CandidateSignals, AudioEnergyIsTheWindowRmsOverTwelveThousand) {
  test::ScratchDir dir("energy");
  const fs::path loud = dir.path() / "loud.wav";
  const fs::path medium = dir.path() / "medium.wav";
  const fs::path header_only = dir.path() / "empty.wav";
  write_wav(loud, std::vector<std::int16_t>(16000 * 12, 24000));
  write_wav(medium, std::vector<std::int16_t>(16000 * 12, 6000));
  write_wav(header_only, {});
  // The files hold 12 seconds. The windows are one inside, one running past the end, one wholly
  // past the end, one empty and one reversed; the last three must measure 0.
  const std::vector<TimeRange> windows = {{10.0, 10.5}, {11.0, 20.0}, {13.0, 14.0}, {5.0, 5.0}, {6.0, 4.0}};
  // 24000 over 12000 is 2 and is held to 1, while 6000 over 12000 stays 0.5.
  EXPECT_EQ(window_audio_energy(loud, windows), (std::vector<double>{1, 1, 0, 0, 0}));
  EXPECT_EQ(window_audio_energy(medium, windows), (std::vector<double>{0.5, 0.5, 0, 0, 0}));
  // A file without samples and a missing file both still give one zero per window, so the result
  // keeps lining up with the windows by index.
  EXPECT_EQ(window_audio_energy(header_only, windows), std::vector<double>(5, 0.0));
  EXPECT_EQ(window_audio_energy(dir.path() / "missing.wav", windows), std::vector<double>(5, 0.0));

  // Loud only in the second half: a window over both halves averages them,
  // one running past the audio divides by the samples that exist.
  std::vector<std::int16_t> half(32000, 0);
  // Negative samples show that the measure squares them: -12000 counts as full energy, the same as
  // 12000.
  std::fill(half.begin() + 16000, half.end(), -12000);
  const fs::path stepped = dir.path() / "stepped.wav";
  write_wav(stepped, half);
  const auto energy = window_audio_energy(stepped, {{0.0, 2.0}, {1.0, 9.0}, {-3.0, 1.0}});
  // Half the samples have relative level 1 and half 0, so the mean square is 0.5 and the result is
  // its root, about 0.707. A plain average of levels would give 0.5.
  EXPECT_DOUBLE_EQ(energy[0], std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(energy[1], 1.0);
  // A start before zero is accepted, and what remains of that window is the silent first second.
  EXPECT_DOUBLE_EQ(energy[2], 0.0);
  // The same energy of 0.5 gives 0.0 right after 0.9 but 0.5 right after another 0.5, so a spike
  // depends on more than the window's own energy.
  EXPECT_EQ(energy_spikes({0.2, 0.9, 0.5, 0.5}), (std::vector<double>{0.2, 1.0, 0.0, 0.5}));
}

// A keyword counts at most once however often it occurs, but a keyword listed twice counts twice:
// "kill-kill" with two entries gives 2, not 4. Letters and digits beside a match block it, while
// an underscore does not. Chinese terms match inside running text. A blocked match does not end
// the search, so "killer then kill" still scores.
TEST(CandidateSignals, KeywordHits) {
  struct Case {
    const char* text;
    std::vector<std::string> keywords;
    std::size_t hits;
  } cases[] = {
      {"Knocked him, KILL!", {"kill", "killed", "knock", "knocked"}, 2},
      {"what a kill_streak", {"kill"}, 1},
      {"what a killstreak", {"kill"}, 0},
      {"kill-kill", {"kill", "kill"}, 2},
      {"他一个人击杀了三个", {"击杀"}, 1},
      {"ÄRGER und Ärger", {" ärger "}, 1},
      {"anything", {"", "  "}, 0},
      {"2kill kill2 kill", {"kill"}, 1},
      {"killer then kill", {"kill"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_keyword_hits(c.text, c.keywords), c.hits);
  }
}

TEST(CandidateSignals, ProfileTermsAndNegativeSignal) {
  const Json strategy = Json::parse(R"({
    "candidate_rules": {"asr_keywords": ["clutch", " Wait ", "let's go", 5, true, "  "],
                        "negative_keywords": ["lobby"]},
    "negative_signals": ["lobby", "menu"]})");
  // Entries are trimmed but keep their case, numbers and booleans become text, and blank entries
  // are dropped.
  EXPECT_EQ(strategy_rule_list({json_at(strategy, {"candidate_rules", "asr_keywords"})}),
            (std::vector<std::string>{"clutch", "Wait", "let's go", "5", "true"}));
  // The whole entry is compared, ignoring case. "Let's" goes, while "let's go" and "waiting" stay
  // because they merely contain or extend a stop word.
  EXPECT_EQ(remove_stop_keywords({"clutch", "Wait", "let's go", "Let's", "I'M", "waiting"}),
            (std::vector<std::string>{"clutch", "let's go", "waiting"}));
  CandidateSignals s;
  add_text_signals(s, "clutch! let's go", &strategy);
  // Both terms in the text are profile keywords, and two hits bring the signal to its full 1.0.
  EXPECT_EQ(s.strategy_keyword, 1.0);
  EXPECT_EQ(window_negative_signal("back in the lobby", &strategy), 1.0);  // listed twice: two hits
  // One hit is worth 0.5. The terms come from both the rule list and the top-level list, which is
  // why a word present in both weighs double.
  EXPECT_EQ(window_negative_signal("open the menu", &strategy), 0.5);
  EXPECT_EQ(window_negative_signal("lobby menu", nullptr), 0.0);
}

TEST(CandidateSignals, WindowTextJoinsOverlappingSegments) {
  const Json transcript = Json::parse(R"({"segments": [
    {"start": 5, "end": 10.5, "text": "a"}, {"start": 8, "end": 10, "text": "touching"},
    {"start": 12, "end": 13, "text": 7}, {"start": 12, "end": 13},
    {"start": 19.9, "end": 25, "text": "b"}, {"start": 20, "end": 22, "text": "after"},
    {"start": 0, "end": 30, "text": ""}]})");
  // Segments that merely touch 10 or 20 are left out, and missing or numeric texts add nothing.
  // The empty text of the last segment still joins, which leaves the trailing space.
  EXPECT_EQ(window_asr_text(transcript, 10, 20), "a b ");
  EXPECT_EQ(window_asr_text(Json::object(), 10, 20), "");
}

TEST(CandidateSignals, ReasonTexts) {
  const Json named = Json::parse(R"({"name": " Clutch moment "})");
  const Json blank = Json::parse(R"({"name": "  "})");
  CandidateSignals s;
  s.audio_energy = 0.5;
  s.visual_change = 0.11;
  s.asr_keyword = 0.1;
  // A signal of 0.11 is named and one of 0.1 is not, so the limit is strict. The template name is
  // inserted untrimmed, but a blank name drops the whole template part.
  EXPECT_EQ(candidate_reason_text(s, "sliding_window", &named),
            "generic highlight signals: audio_energy, visual_change; template:  Clutch moment ; strategy: "
            "sliding_window");
  EXPECT_EQ(candidate_reason_text(CandidateSignals{}, "emotion_anchor", &blank),
            "generic highlight signals: ; strategy: emotion_anchor");
}

// Owns the inputs of one scoring call. Measure lists a test leaves empty contribute nothing to the
// score, so a test fills in just the signals it is about.
struct ScoringFixture {
  std::vector<std::string> strategies;
  std::vector<GameSession> sessions;
  Json transcript = Json::object();
  std::vector<double> energies, spikes, visual;
  Json timeline = Json::object();
  std::vector<AnalysisFrame> frames;

  std::optional<Json> score(std::size_t session = 0, double start = 20, double end = 50) {
    // Energies, spikes and visual values are pointers of one type passed by position, so swapping
    // them would still compile. The pointers refer to the fixture's members, which must stay alive
    // during the call.
    ScoringContext context{&strategies, &sessions, &transcript, &energies, &spikes, &visual, 30, 15, &timeline,
                           &frames, {}};
    const auto candidate = score_candidate_window(context, 0, session, start, end);
    return candidate ? std::optional<Json>(candidate_json(*candidate)) : std::nullopt;  // as the stage file holds it
  }
};

// Visual change weighs 0.3 and audio energy 0.2: 0.25 * 0.2 is exactly the floor of 0.05 and
// passes, while 0.2495 * 0.2 is 0.0499 and yields no candidate. Scores carry four decimals, hence
// 0.1333.
TEST(CandidateSignals, WeightedScoreAndItsFloor) {
  struct Case {
    const char* name;
    double energy, spike, visual;
    const char* text;
    std::optional<double> score;
  } cases[] = {
      {"visual only", 0, 0, 1.0, "", 0.3},
      {"exactly the floor", 0.25, 0, 0, "", 0.05},
      {"just below", 0.2495, 0, 0, "", std::nullopt},
      {"negative clamps to 0", 0.5, 0, 0, "lobby lobby", std::nullopt},
      {"keywords", 0, 0, 0, "Knocked him, KILL!", 0.1333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScoringFixture f;
    f.strategies = {"sliding_window"};
    f.sessions = game_sessions({Json::parse(R"({"highlight_strategy_json": {"negative_signals": ["lobby", "lobby"]}})")});
    // The segment at 25 to 30 lies inside the default window of 20 to 50, so its text feeds the
    // keyword and negative signals.
    f.transcript = Json{{"segments", {{{"start", 25}, {"end", 30}, {"text", c.text}}}}};
    f.energies = {c.energy};
    f.spikes = {c.spike};
    f.visual = {c.visual};
    const auto candidate = f.score();
    ASSERT_EQ(candidate.has_value(), c.score.has_value());
    if (c.score) {
      EXPECT_DOUBLE_EQ((*candidate)["score"].get<double>(), *c.score);
    }
  }
  ScoringFixture f;
  // An absent game name becomes "generic", but an explicit null is passed through as null. The
  // strategy list is left empty here, and the reason then names sliding_window.
  f.sessions = game_sessions({Json::object(), Json{{"game_name", nullptr}}});
  f.visual = {1.0};
  const auto generic = f.score(0);
  const auto named_null = f.score(1);
  EXPECT_EQ((*generic)["game_name"], "generic");
  EXPECT_EQ((*generic)["tags"], Json::array());
  EXPECT_TRUE((*named_null)["game_name"].is_null());
  EXPECT_EQ((*generic)["reason"], "generic highlight signals: visual_change; strategy: sliding_window");
  EXPECT_FALSE((*generic)["signals"].contains("timeline_potential"));
  EXPECT_EQ((*generic)["signals"]["window_step_seconds"], 15.0);
  EXPECT_FALSE(f.score(2).has_value());  // no such session
}

TEST(CandidateSignals, TimelineHintsOfRollingWindowSessions) {
  // Session indexes may be written as floating point. Session 0 is listed twice, and the potential
  // of 1.0 in its second entry must not displace the 0.95 expected below.
  const Json timeline = Json::parse(R"({"sessions": [
    {"session_index": 1.0, "windows": [{"start_sec": 0, "end_sec": 60, "highlight_potential": 0.1}]},
    {"session_index": 0, "windows": [
      {"start_sec": 0, "end_sec": 60, "summary": "window one", "highlight_potential": 0.3,
       "candidate_hints": [{"start_sec": 30, "end_sec": 40, "potential": 1.7, "type": "fight", "reason": "first"},
                           {"start_sec": 40, "end_sec": 50, "potential": 0.5, "reason": "same overlap"},
                           {"start_sec": 50, "end_sec": 70, "potential": 0.95, "type": "touch"}]}]},
    {"session_index": 0, "windows": [{"start_sec": 0, "end_sec": 60, "highlight_potential": 1.0}]}]})");
  ScoringFixture f;
  // Strategies are looked up by session index, so session 0 uses the timeline and session 1 does
  // not.
  f.strategies = {"rolling_window", "sliding_window"};
  f.sessions = {GameSession{}, GameSession{}};
  f.timeline = timeline;
  f.visual = {2.0 / 3.0};  // weighted 0.2
  // Window 30..40: the first hint (potential 1.7 -> 1) beats the window
  // potential of the same entry, which overlaps as much but comes last.
  auto c = f.score(0, 30, 40);
  // The hint's potential replaces the lower weighted score instead of being blended with it, and
  // the weighted 0.2 stays visible among the signals.
  EXPECT_EQ((*c)["score"], 1.0);
  EXPECT_EQ((*c)["signals"]["weighted_score"], 0.2);
  EXPECT_EQ((*c)["signals"]["timeline_potential"], 1.0);
  EXPECT_EQ((*c)["signals"]["timeline_hint_type"], 1.0);
  EXPECT_TRUE((*c)["reason"].get<std::string>().ends_with("; strategy: rolling_window; timeline_hint: first"));
  // Window 50..60: the hint 50..70 and the window's own potential both
  // overlap by 10; the listed hint comes first.
  c = f.score(0, 50, 60);
  EXPECT_EQ((*c)["score"], 0.95);
  // Window 70..90: the hint 50..70 only touches it; no hint.
  c = f.score(0, 70, 90);
  EXPECT_FALSE((*c)["signals"].contains("timeline_potential"));
  // Sliding-window sessions ignore the summary.
  f.timeline["sessions"][0]["session_index"] = 1;
  c = f.score(1, 30, 40);
  EXPECT_EQ((*c)["score"], 0.2);
}

}  // namespace
}  // namespace qv::smart_clip
