// Precision answer items read into clip-record beats, motion segments and
// reaction windows.
#include <gtest/gtest.h>

#include "local_smart_clip/precision/precision_items.h"

namespace qv::smart_clip {
namespace {

// Turns single answer items into beats, motion segments and reaction windows, and checks the JSON
// written back from them. A reader returns an empty optional for an item that can't be used, and
// the tests treat that as a dropped item. Motion segments and reaction windows are read
// independently, but beats share a context that carries the end of the last kept beat, so their
// order in the answer affects the result.
Json J(const char* text) { return Json::parse(text); }

// One context serves the whole list, since that is how a beat learns where the one before it
// ended; a fresh context per item would let beats overlap. The index passed on is the position in
// the answer, counted over dropped items as well.
Json read_beats(const char* answered) {
  PrecisionBeatContext context{10000, 20000, 10000};
  Json out = Json::array();
  const Json items = J(answered);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto beat = read_precision_beat(context, i, items[i])) out.push_back(precision_item_json(*beat));
  return out;
}

TEST(PrecisionItems, IntervalsAreHeldToTheClip) {
  struct Case {
    const char* name;
    const char* item;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> interval;
  };
  // The half in 12000.5 rounds up to 12001. A negative start and an end of 1e30 are held to the
  // clip without wrapping or overflowing. A text start is refused, not read as zero, which would
  // have given 10000-13000.
  const Case cases[] = {
      {"starts before", R"({"source_start_ms": 9000, "source_end_ms": 12000})", {{10000, 12000}}},
      {"wholly before", R"({"source_start_ms": 5000, "source_end_ms": 9000})", std::nullopt},
      {"empty", R"({"source_start_ms": 12000, "source_end_ms": 12000})", std::nullopt},
      {"real start", R"({"source_start_ms": 12000.5, "source_end_ms": 13000})", {{12001, 13000}}},
      {"negative start", R"({"source_start_ms": -50, "source_end_ms": 13000})", {{10000, 13000}}},
      {"text start", R"({"source_start_ms": "12000", "source_end_ms": 13000})", std::nullopt},
      {"past the end", R"({"source_start_ms": 19000, "source_end_ms": 1e30})", {{19000, 20000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_item_to_clip(10000, 20000, J(c.item)), c.interval);
  }
}

// The second beat starts at 12000, inside the first, so it is moved to 15000 and keeps its end at
// 18000. The third ends at 14000, before that point, and has nothing left. The role is
// lower-cased, but the label taken from it keeps its spelling "SETUP".
TEST(PrecisionItems, BeatsFollowTheAnswerWithoutOverlap) {
  EXPECT_EQ(read_beats(R"([{"source_start_ms": 10000, "source_end_ms": 15000, "role": "payoff", "extra": 1},
                           {"source_start_ms": 12000, "source_end_ms": 18000, "role": "SETUP", "confidence": 1.7},
                           {"source_start_ms": 13000, "source_end_ms": 14000}])"),
            J(R"([{"beat_id": "beat-001", "role": "payoff", "label": "payoff", "confidence": 0.0, "extra": 1,
                   "source_start_ms": 10000, "source_end_ms": 15000, "local_start_ms": 0, "local_end_ms": 5000},
                  {"beat_id": "beat-002", "role": "setup", "label": "SETUP", "confidence": 1.0,
                   "source_start_ms": 15000, "source_end_ms": 18000, "local_start_ms": 5000,
                   "local_end_ms": 8000}])"));
  // Beats are not sorted by time: once 15000-18000 is taken, the earlier 10000-12000 that follows
  // it is lost.
  EXPECT_EQ(read_beats(R"([{"source_start_ms": 15000, "source_end_ms": 18000},
                           {"source_start_ms": 10000, "source_end_ms": 12000}])").size(), 1U);
  struct Case {
    const char* item;
    const char* role;
    const char* label;
    double confidence;
  };
  // Roles are not trimmed, so " setup" is unknown and becomes "context" while the label keeps the
  // raw text. A missing role also labels the beat "context", but an empty role or an empty label
  // gives "beat". Confidence is held at zero, rounded to four places (0.123456 to 0.1235), and
  // read as 0 when it is text.
  const Case cases[] = {
      {R"({"role": " setup"})", "context", " setup", 0},         {R"({})", "context", "context", 0},
      {R"({"role": ""})", "context", "beat", 0},                  {R"({"role": "action", "label": ""})", "action", "beat", 0},
      {R"({"confidence": -0.2})", "context", "context", 0},       {R"({"confidence": 0.123456})", "context", "context", 0.1235},
      {R"({"confidence": "0.9"})", "context", "context", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Json item = J(c.item);
    // Without a usable interval the item would be dropped before its role, label or confidence
    // could be seen.
    item["source_start_ms"] = 11000;
    item["source_end_ms"] = 12000;
    const Json beats = read_beats(("[" + item.dump() + "]").c_str());
    // Stops the test here if the beat was dropped, because the lines below index the first
    // element.
    ASSERT_EQ(beats.size(), 1U);
    EXPECT_EQ(beats[0]["role"], c.role);
    EXPECT_EQ(beats[0]["label"], c.label);
    EXPECT_EQ(beats[0]["confidence"], c.confidence);
  }
}

TEST(PrecisionItems, MotionSegmentsAndReactionWindows) {
  const PrecisionSegmentContext clip{10000, 20000};
  // Calling value() throws on an empty optional, so a segment refused by mistake fails the test
  // instead of comparing as null.
  const auto motion = [&](const char* item) { return precision_item_json(read_motion_segment(clip, J(item)).value()); };
  EXPECT_EQ(motion(R"({"source_start_ms": 12000, "source_end_ms": 16000,
                      "intensity": 0.66666, "confidence": 0.9, "evidence": "pan"})"),
            J(R"({"source_start_ms": 12000, "source_end_ms": 16000, "local_start_ms": 2000, "local_end_ms": 6000,
                  "intensity": 0.6667, "confidence": 0.9, "direction": "mixed", "evidence": "pan"})"));
  // Only a missing direction becomes "mixed"; an empty one is kept, unlike an empty beat label.
  EXPECT_EQ(motion(R"({"source_start_ms": 11000, "source_end_ms": 13000, "direction": ""})")["direction"], "");
  const Json window = precision_item_json(
      read_reaction_window(clip, J(R"({"source_start_ms": 11000, "source_end_ms": 13000, "x": [1]})")).value());
  EXPECT_EQ(window["kind"], "gameplay");
  EXPECT_EQ(window["x"], J("[1]"));
  EXPECT_FALSE(window.contains("direction"));
  // An item with no end is refused rather than stretched to the end of the clip.
  EXPECT_FALSE(read_reaction_window(clip, J(R"({"source_start_ms": 11000})")).has_value());
}

}  // namespace
}  // namespace qv::smart_clip
