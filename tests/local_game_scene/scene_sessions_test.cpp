#include "local_game_scene/scene_sessions.h"

#include <gtest/gtest.h>

namespace qv::game_scene {
namespace {

// Frame results at `step_sec` spacing with labels from a string of T and F.
std::vector<Json> results(std::string_view labels, double step_sec = 3.0, double t0 = 0.0) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    out.push_back(Json{{"index", i}, {"timestamp_sec", t0 + step_sec * static_cast<double>(i)},
                       {"is_game_scene", labels[i] == 'T'}, {"score", labels[i] == 'T' ? 0.9 : 0.1}});
  }
  return out;
}

std::string labels_of(const std::vector<Json>& r) {
  std::string out;
  for (const auto& j : r) out += j["is_game_scene"].get<bool>() ? 'T' : 'F';
  return out;
}

std::vector<std::pair<double, double>> spans(const std::vector<Json>& sessions) {
  std::vector<std::pair<double, double>> out;
  for (const auto& s : sessions) out.emplace_back(s["start_sec"].get<double>(), s["end_sec"].get<double>());
  return out;
}

TEST(GameSceneSessions, SmoothingTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"TTTTTFFTTTTT", "TTTTTTTTTTTT"},  // interior run of two flips
      {"TTTFFFTT", "TTTTTTTT"},
      {"TTFFFTT", "TTTTTTT"},            // short runs everywhere: all decided on the old labels
      {"TTTTTFFFFFTTTTT", "TTTTTFFFFFTTTTT"},  // five is too long to flip
      {"FFFTT", "FFFTT"},                // the last run keeps its label
      {"TFTFT", "TTFTT"},                // neighbouring short runs both flip
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    auto r = results(in);
    smooth_labels(r);
    EXPECT_EQ(labels_of(r), expected);
  }
  // A flipped result keeps its score; a mistyped label reads as false.
  auto r = results("TTTTFTTTT");
  r[0]["is_game_scene"] = "yes";
  smooth_labels(r);
  EXPECT_EQ(r[4]["score"], 0.1);
  EXPECT_EQ(labels_of(r), "FFFFTTTTT");
}

TEST(GameSceneSessions, FrameStepIsTheMedianSpacing) {
  EXPECT_EQ(estimate_frame_step(results("TTTT", 3.0), 100.0), 3.0);
  EXPECT_EQ(estimate_frame_step(results("T"), 42.0), 42.0);
  EXPECT_EQ(estimate_frame_step(results("TTT", 0.5), 100.0), 1.0);
  auto uneven = results("TTTT", 3.0);
  uneven[3]["timestamp_sec"] = 100.0;  // gaps 3, 3, 94: the median is 3
  EXPECT_EQ(estimate_frame_step(uneven, 100.0), 3.0);
}

TEST(GameSceneSessions, VotingTable) {
  struct Case {
    const char* name;
    std::vector<Json> results;
    double step;
    std::vector<std::pair<double, double>> expected;
  };
  // One result per 3 s puts five in each 15 s window.
  const Case cases[] = {
      {"3 of 5 is gameplay", results("TTTFF"), 3.0, {{0.0, 15.0}}},
      {"2 of 5 is not", results("TTFFF"), 3.0, {}},
      {"2 of 4 is not (3 needed)", results("TTFF", 3.75), 3.75, {}},
      {"8 results need 4", results("TTTFFFFF", 1.875), 1.875, {}},
      {"4 of 8 is enough", results("TTTTFFFF", 1.875), 1.875, {{0.0, 15.0}}},
      {"a window without results splits", [] {
         auto r = results("TTTTT");
         auto later = results("TTTTT", 3.0, 30.0);
         r.insert(r.end(), later.begin(), later.end());
         return r;
       }(), 3.0, {{0.0, 15.0}, {30.0, 45.0}}},
      {"a losing window closes", results("TTTTTFFFFFTTTTT"), 3.0, {{0.0, 15.0}, {30.0, 45.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans(vote_sessions(c.results, c.step)), c.expected);
  }
  // The last window ends at most one step after the last frame: 21 + 3.
  EXPECT_EQ(spans(vote_sessions(results("TTTTTTTT"), 3.0)), (std::vector<std::pair<double, double>>{{0.0, 24.0}}));
}

TEST(GameSceneSessions, ClampMergeFilterTable) {
  const auto sessions = [](std::vector<std::pair<double, double>> list) {
    std::vector<Json> out;
    for (auto [s, e] : list) out.push_back(Json{{"start_sec", s}, {"end_sec", e}, {"reason", "r"}});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> in;
    double duration;
    std::vector<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {"80 s gap merges", {{0, 70}, {150, 220}}, 500, {{0, 220}}},
      {"exactly 90 s merges", {{0, 70}, {160, 230}}, 500, {{0, 230}}},
      {"100 s gap stays apart", {{0, 70}, {170, 240}}, 500, {{0, 70}, {170, 240}}},
      {"lone 45 s dropped", {{0, 45}}, 500, {}},
      {"two 45 s 30 s apart merge", {{0, 45}, {75, 120}}, 500, {{0, 120}}},
      {"clamped to the duration", {{-5, 130}}, 100, {{0, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans(clamp_merge_filter(sessions(c.in), c.duration)), c.expected);
  }
}

}  // namespace
}  // namespace qv::game_scene
