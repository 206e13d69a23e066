// A precision answer fitted to its clip: key-moment gate, region gate and
// aliases, boxes, ordered segments and the checks record.
#include <gtest/gtest.h>

#include "local_smart_clip/precision/precision_fitting.h"

namespace qv::smart_clip {
namespace {

// Feeds JSON literals through fit_precision_answer_to_clip and compares what it leaves behind. The
// function rewrites the answer in place, so each test parses a fresh answer and then reads the
// fitted copy. Nearly all cases share one ten-second clip, and a few pass their own bounds to
// reach a clip at zero, a clip without an end, or a start of the wrong number type. Most
// expectations compare whole objects or arrays, so a stray, missing or unrounded member fails as
// surely as a wrong one.
Json J(const char* text) { return Json::parse(text); }

// The start is not zero, so source and local times can't be confused unnoticed: source 15000 has
// to come out as local 5000.
const Json kClip = J(R"({"source_start_ms": 10000, "source_end_ms": 20000})");

// Returns the changed copy, because the function under test reports its result only through its
// first argument.
Json fitted(const char* answer, const Json& clip = kClip) {
  Json a = J(answer);
  fit_precision_answer_to_clip(a, clip);
  return a;
}

// Both clip ends are inclusive, so 10000 and 20000 pass while 9999 and 20001 give null. The
// confidence limit of 0.7 is inclusive too, but is applied to the raw number: 0.69996 is refused
// although it would round to 0.7.
TEST(PrecisionFitting, KeyMomentGate) {
  struct Case {
    const char* name;
    const char* moment;
    const char* expected;
  };
  // A missing label falls back to the given type, or to "Key moment" when there is no type either,
  // while an empty label is kept. Unknown members such as "x" are dropped. In the "above one" case
  // 15000.4 becomes 15000, confidence 1.5 becomes 1.0, and the box width is cut from 0.5 to 0.1
  // because x is 0.9. A box starting at x = 1 has no width left, so only the box goes and the
  // moment stays.
  const Case cases[] = {
      {"at the start", R"({"source_time_ms": 10000, "confidence": 0.9, "type": "knock"})",
       R"({"type": "knock", "label": "knock", "source_time_ms": 10000, "local_time_ms": 0, "confidence": 0.9,
           "evidence": []})"},
      {"at the end", R"({"source_time_ms": 20000, "confidence": 0.7, "label": "", "evidence": ["e"], "x": 1})",
       R"({"type": "key_moment", "label": "", "source_time_ms": 20000, "local_time_ms": 10000, "confidence": 0.7,
           "evidence": ["e"]})"},
      {"one ms after", R"({"source_time_ms": 20001, "confidence": 0.9})", "null"},
      {"one ms before", R"({"source_time_ms": 9999, "confidence": 0.9})", "null"},
      {"gate before rounding", R"({"source_time_ms": 15000, "confidence": 0.69996})", "null"},
      {"above one", R"({"source_time_ms": 15000.4, "confidence": 1.5, "bbox": {"x": 0.9, "y": 0.5, "width": 0.5,
           "height": 0.2}})",
       R"({"type": "key_moment", "label": "Key moment", "source_time_ms": 15000, "local_time_ms": 5000,
           "confidence": 1.0, "evidence": [], "bbox": {"x": 0.9, "y": 0.5, "width": 0.1, "height": 0.2}})"},
      {"text confidence", R"({"source_time_ms": 15000, "confidence": "0.9"})", "null"},
      {"no time in a later clip", R"({"confidence": 0.9})", "null"},
      {"box clamped away", R"({"source_time_ms": 15000, "confidence": 0.9, "bbox": {"x": 1, "y": 0.2, "width": 0.3,
           "height": 0.3}})",
       R"({"type": "key_moment", "label": "Key moment", "source_time_ms": 15000, "local_time_ms": 5000,
           "confidence": 0.9, "evidence": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = Json::object();
    answer["key_moment"] = J(c.moment);
    fit_precision_answer_to_clip(answer, kClip);
    EXPECT_EQ(answer["key_moment"], J(c.expected));
    // The flag is expected even where the moment was refused, so null together with a true flag
    // means the moment was answered for and none qualified.
    EXPECT_TRUE(answer["checks"]["key_moment_checked"]);
  }
  // A missing time reads as 0, which lies inside a clip starting at 0. The same omission is
  // refused in kClip, where 0 is before the start.
  EXPECT_EQ(fitted(R"({"key_moment": {"confidence": 0.9}})", J(R"({"source_start_ms": 0, "source_end_ms": 5000})"))
                ["key_moment"]["source_time_ms"],
            0);
  // An answer without a key moment doesn't gain a null one, and a value that is not an object
  // passes through unchanged.
  EXPECT_FALSE(fitted("{}").contains("key_moment"));
  EXPECT_EQ(fitted(R"({"key_moment": "x"})")["key_moment"], "x");
}

TEST(PrecisionFitting, LayoutRegionsThroughAliases) {
  // A null facecam doesn't block its alias webcam, and minimap and targets are read as map and
  // target. The webcam confidence 0.69996 is kept and written as 0.7, unlike a key moment with
  // that value, while 0.5 is dropped. The middle target goes because its box is an array; its
  // neighbours keep their order.
  const Json answer = fitted(R"({"visual_layout": {
      "facecam": null, "webcam": {"bbox": {"x": 0.7, "y": 0, "width": 0.3, "height": 0.2}, "confidence": 0.69996,
                                  "evidence": "cam"},
      "minimap": {"bbox": {"x": 0, "y": 0, "width": 0.2, "height": 0.2}, "confidence": 0.5},
      "gameplay_checked": true,
      "targets": [{"bbox": {"x": 0.1, "y": 0.1, "width": 0.1, "height": 0.1}, "confidence": 0.8},
                  {"bbox": [0, 0, 1, 1], "confidence": 0.9},
                  {"bbox": {"x": 0.3, "y": 0.3, "width": 0.1, "height": 0.1}, "confidence": 0.9}]},
    "visual_regions": {"facecam": "ignored"}, "reaction_checked": false, "other": 1})");
  // The layout wins over the visual_regions already in the answer, so the "ignored" text is gone.
  // Each kept region carries the bounds of the whole clip.
  EXPECT_EQ(answer["visual_regions"], J(R"({
      "facecam": [{"bbox": {"x": 0.7, "y": 0.0, "width": 0.3, "height": 0.2}, "confidence": 0.7, "evidence": "cam",
                   "source_start_ms": 10000, "source_end_ms": 20000}],
      "gameplay": [], "map": [],
      "target": [{"bbox": {"x": 0.1, "y": 0.1, "width": 0.1, "height": 0.1}, "confidence": 0.8, "evidence": "",
                  "source_start_ms": 10000, "source_end_ms": 20000},
                 {"bbox": {"x": 0.3, "y": 0.3, "width": 0.1, "height": 0.1}, "confidence": 0.9, "evidence": "",
                  "source_start_ms": 10000, "source_end_ms": 20000}]})"));
  // The record is rebuilt rather than copied: reaction_checked was answered false and comes out
  // true. The key moment flag stays false because the answer has no such member.
  EXPECT_EQ(answer["checks"], J(R"({"key_moment_checked": false, "beats_checked": true, "facecam_checked": true,
      "gameplay_checked": true, "map_checked": true, "target_checked": true, "motion_checked": true,
      "reaction_checked": true})"));
  EXPECT_FALSE(answer.contains("visual_layout"));
  EXPECT_FALSE(answer.contains("reaction_checked"));
  EXPECT_EQ(answer["other"], 1);
  EXPECT_EQ(answer["beats"], Json::array());

  // With no layout, visual_regions itself is the source and its aliases work too. A single object
  // becomes a list of one, and the unanswered facecam stays unchecked.
  const Json from_regions = fitted(R"({"visual_regions": {"target_roi": {"bbox": {"x": 0, "y": 0, "width": 1,
      "height": 1}, "confidence": 1}}})");
  EXPECT_EQ(from_regions["visual_regions"]["target"].size(), 1U);
  EXPECT_FALSE(from_regions["checks"]["facecam_checked"]);
  EXPECT_FALSE(normalize_precision_bbox(J(R"({"x": 0.1, "y": 0.1, "width": 0.2})")).has_value());
}

TEST(PrecisionFitting, SegmentsAreHeldToTheClipAndOrdered) {
  const Json answer = fitted(R"({"reaction_windows": [
      {"source_start_ms": 15000, "source_end_ms": 16000, "kind": "laugh"},
      {"source_start_ms": 9500, "source_end_ms": 11000},
      {"source_start_ms": 15000, "source_end_ms": 17000, "kind": "shout"},
      {"source_start_ms": 5000, "source_end_ms": 9000}],
    "motion_profile": "none"})");
  // The window 9500-11000 is cut to 10000-11000 and moves to the front, and 5000-9000 is dropped
  // as wholly before the clip. The two that start at 15000 stay in order of their ends. Missing
  // confidence and kind become 0.0 and "gameplay".
  EXPECT_EQ(answer["reaction_windows"], J(R"([
      {"source_start_ms": 10000, "source_end_ms": 11000, "local_start_ms": 0, "local_end_ms": 1000,
       "confidence": 0.0, "kind": "gameplay"},
      {"source_start_ms": 15000, "source_end_ms": 16000, "local_start_ms": 5000, "local_end_ms": 6000,
       "confidence": 0.0, "kind": "laugh"},
      {"source_start_ms": 15000, "source_end_ms": 17000, "local_start_ms": 5000, "local_end_ms": 7000,
       "confidence": 0.0, "kind": "shout"}])"));
  EXPECT_EQ(answer["motion_profile"], Json::array());

  // Without an end the clip is one instant: only a key moment exactly there survives.
  const Json point = fitted(R"({"key_moment": {"source_time_ms": 1000, "confidence": 0.9},
      "reaction_windows": [{"source_start_ms": 0, "source_end_ms": 5000}],
      "visual_layout": {"map": {"bbox": {"x": 0, "y": 0, "width": 1, "height": 1}, "confidence": 1}}})",
                            J(R"({"source_start_ms": 1000})"));
  EXPECT_EQ(point["key_moment"]["local_time_ms"], 0);
  // Held to 1000-1000 the window is empty and is dropped. The region has no interval of its own to
  // clamp, so it survives with both bounds at 1000.
  EXPECT_EQ(point["reaction_windows"], Json::array());
  EXPECT_EQ(point["visual_regions"]["map"][0]["source_end_ms"], 1000);
  // A start written as a floating-point number is not taken.
  EXPECT_EQ(fitted(R"({"key_moment": {"source_time_ms": 500, "confidence": 0.9}})",
                   J(R"({"source_start_ms": 1000.0, "source_end_ms": 2000})"))["key_moment"]["local_time_ms"],
            500);
}

}  // namespace
}  // namespace qv::smart_clip
