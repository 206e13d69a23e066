/*
 * Checks the text block written for a highlight: a title line with the score in brackets, then an
 * optional description and quotes under time ranges. A table runs the formatter on a highlight, an
 * optional segment and a position, and compares the whole block, so line breaks count as well. The
 * checks after it cover the title length limit, reversed ranges and the joining of several blocks.
 */
#include <gtest/gtest.h>

#include "clip_export/highlight_text.h"

namespace qv::clip_export {
namespace {

TEST(HighlightText, BlocksOfTheTable) {
  struct Case {
    const char* name;
    Json highlight;
    Json segment;  // null: none
    std::size_t index;
    std::string block;
  };
  // Scores from 0 to 1 are taken as fractions: 0.856 gives 86 and 1 gives 100. Others are only
  // rounded, halves away from zero, so 1.5 gives 2 and -0.5 gives -1. Times are rounded before
  // they are split: 3599.6 becomes 3600 and prints as 1:00:00.
  const Case cases[] = {
      {"title and score", {{"title", " Baron steal "}, {"score", 0.856}}, nullptr, 0, "Baron steal\u301086\u3011"},
      {"type title", {{"highlight_type", "team_fight"}, {"score", 7}}, nullptr, 0, "Team fight highlight\u30107\u3011"},
      {"unknown type", {{"highlight_type", "first_blood"}, {"score", 1}}, nullptr, 0, "first blood\u3010100\u3011"},
      {"type case kept", {{"highlight_type", "Ace"}, {"score", 1.5}}, nullptr, 0, "Ace\u30102\u3011"},
      {"negative score", {{"score", -0.5}}, nullptr, 0, "Highlight 001\u3010-1\u3011"},
      {"nothing at position 3", Json::object(), nullptr, 3, "Highlight 004\u30100\u3011"},
      {"description", {{"description", "River fight"}, {"start_sec", 65}, {"end_sec", 80}}, nullptr, 0,
       "Highlight 001\u30100\u3011\nRiver fight\n\n[1:05-1:20]\nRiver fight"},
      {"times alone", {{"start_sec", 65}, {"end_sec", 80}}, nullptr, 0, "Highlight 001\u30100\u3011"},
      {"timeline quote", {{"title", "T"}, {"timeline", {{{"start_sec", 3599.6}, {"end_sec", 3725}, {"transcript", "go go"}}}}},
       nullptr, 0, "T\u30100\u3011\n[1:00:00-1:02:05]\ngo go"},
      {"timeline items without range",
       {{"title", "T"}, {"timeline", {{{"start_sec", 10}, {"end_sec", 10}, {"event", "x"}}, {{"start_sec", 10}, {"event", "x"}}}}},
       nullptr, 0, "T\u30100\u3011"},
      {"caption action", {{"title", "T"}}, {{"editing_actions", {{{"start_sec", 5}, {"action_type", "Caption"}, {"text", "GG"}}}}},
       0, "T\u30100\u3011\n[0:05-0:05]\nGG"},
      {"quote equal to notes", {{"title", "T"}},
       {{"editing_actions", {{{"start_sec", 5}, {"end_sec", 9}, {"notes", "hi"}, {"transcript", "hi"}}}}}, 0,
       "T\u30100\u3011\n[0:05-0:09]\nhi"},
      {"event not read from actions", {{"title", "T"}},
       {{"editing_actions", {{{"start_sec", 9}, {"end_sec", 5}, {"event", "x"}}}}}, 0, "T\u30100\u3011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null segment in the table is passed as a null pointer, which means no segment, and not as
    // a pointer to a null value.
    EXPECT_EQ(format_highlight_text(c.highlight, c.segment.is_null() ? nullptr : &c.segment, c.index), c.block);
  }
  // A reason of 60 characters can serve as the title; at 61 the numbered title is used instead.
  // The reason is also quoted, under 0:00-0:00 since no times are given.
  const std::string reason61(61, 'r');
  EXPECT_EQ(format_highlight_text({{"reason", reason61}}, nullptr, 0), "Highlight 001\u30100\u3011\n" + reason61 + "\n\n[0:00-0:00]\n" + reason61);
  const std::string reason60(60, 'r');
  EXPECT_EQ(format_highlight_text({{"reason", reason60}}, nullptr, 0), reason60 + "\u30100\u3011\n" + reason60 + "\n\n[0:00-0:00]\n" + reason60);
  // An action with text is kept even when its end lies before its start, and the range is printed
  // as given.
  const Json action_backwards = {{"editing_actions", {{{"start_sec", 9}, {"end_sec", 5}, {"text", "x"}}}}};
  EXPECT_EQ(format_highlight_text({{"title", "T"}}, &action_backwards, 0), "T\u30100\u3011\n[0:09-0:05]\nx");
  // Blocks are joined by one blank line with none after the last, so an empty list gives empty
  // text.
  EXPECT_EQ(format_highlights_text(Json::array({{{"title", "A"}}, {{"title", "B"}}})),
            "A\u30100\u3011\n\nB\u30100\u3011");
  EXPECT_EQ(format_highlights_text(Json::array()), "");
}

}  // namespace
}  // namespace qv::clip_export
