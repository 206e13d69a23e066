// Clip-window caption entries and the reel's caption track.
#include "local_analysis/clip_captions.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using json = nlohmann::json;
// Checks how recognised speech becomes captions, in two stages. First, times relative to an audio
// window are moved to source time and cut to the clip; then the clips' words are grouped into
// lines and laid out on the reel's timeline, where the highlights follow one another. The stages
// are tested apart, the second on hand-written transcripts. This frame serves the first: the
// window starts at 9.65 s and the clip runs from 10 to 20 s, so the first 350 ms of a window lie
// before the clip.
const WindowFrame kFrame{9.65, 10.0, 20.0};

TEST(WindowCaptionEntries, CutToTheClip) {
  // 0.0 to 1.0 s in the window is 9.65 to 10.65 s in the source. The start is cut to 10000 ms,
  // which leaves local times 0 to 650.
  const auto e = map_window_segment(json::parse(R"({"start":0.0,"end":1.0,"text":"a b"})"), kFrame);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["source_start_ms"], 10000);
  EXPECT_EQ((*e)["source_end_ms"], 10650);
  EXPECT_EQ((*e)["local_start_ms"], 0);
  EXPECT_EQ((*e)["local_end_ms"], 650);
  EXPECT_EQ((*e)["granularity"], "segment");

  // 9.75 to 9.95 s ends before the clip starts, so there is no entry.
  EXPECT_FALSE(map_window_word(json::parse(R"({"word":"x","start":0.1,"end":0.3})"), kFrame));
  // 9.85 to 10.25 s crosses the clip's start and is cut there, not dropped. The word is trimmed
  // and its probability is kept as the confidence.
  EXPECT_EQ(*map_window_word(json::parse(R"({"word":" x ","start":0.2,"end":0.6,"probability":0.5})"), kFrame),
            json::parse(R"({"confidence":0.5,"source_end_ms":10250,"source_start_ms":10000,"word":"x"})"));
  // A "word" that is not text drops the word, even with a good "text" beside it.
  EXPECT_FALSE(map_window_word(json::parse(R"({"word":5,"text":"x","start":1,"end":2})"), kFrame));
  // A time given as text is refused and not parsed.
  EXPECT_FALSE(map_window_segment(json::parse(R"({"start":"1.0","end":2})"), kFrame));

  // Ten words over 9.65..12.65 s without timings, cut at 10 s: the first word goes.
  const auto ten = map_window_segment(json::parse(R"({"start":0,"end":3,"text":"w0 w1 w2 w3 w4 w5 w6 w7 w8 w9"})"), kFrame);
  EXPECT_EQ((*ten)["text"], "w1 w2 w3 w4 w5 w6 w7 w8 w9");
  // Only the last 0.1 s of the segment lies in this clip, yet its single word is kept, so the text
  // does not become empty.
  const auto one = map_window_segment(json::parse(R"({"start":0,"end":3,"text":"single"})"), {0.0, 2.9, 20.0});
  EXPECT_EQ((*one)["text"], "single");
  // The blanks before punctuation marks are removed.
  EXPECT_EQ((*map_window_segment(json::parse(R"({"start":1,"end":2,"text":"hello , world !"})"), kFrame))["text"],
            "hello, world!");

  struct Conf {
    const char* segment;
    json want;
  };
  // A confidence is held within 0 to 1 and rounded to four decimals. Without one on the segment,
  // the words' probabilities are averaged: (0.8 + 0.9) / 2 = 0.85, where the third word has none
  // and is not counted.
  const Conf confs[] = {
      {R"({"start":1,"end":2,"confidence":1.3})", 1.0},
      {R"({"start":1,"end":2,"confidence":-0.2})", 0.0},
      {R"({"start":1,"end":2,"confidence":0.123456})", 0.1235},
      {R"({"start":1,"end":2,"words":[{"word":"a","start":1,"end":1.5,"probability":0.8},
          {"word":"b","start":1.5,"end":2,"probability":0.9},{"word":"c","start":1.6,"end":1.9}]})", 0.85},
      {R"({"start":1,"end":2})", nullptr},
  };
  for (const auto& c : confs) {
    SCOPED_TRACE(c.segment);
    const auto entry = map_window_segment(json::parse(c.segment), kFrame);
    ASSERT_TRUE(entry);
    // Null stands for a missing key: with no figure to go by, none is written.
    if (c.want.is_null()) {
      EXPECT_FALSE(entry->contains("confidence"));
    } else {
      EXPECT_DOUBLE_EQ((*entry)["confidence"].get<double>(), c.want.get<double>());
    }
  }

  // The empty text is kept. The second segment starts at 39.65 s, past the clip, and takes no
  // number, so the third becomes 002. The third's only word lies at 49.65 s and is dropped, which
  // leaves an entry without words.
  const auto entries = collect_window_caption_entries(
      json::parse(R"([{"start":1,"end":2,"text":""},{"start":30,"end":31,"text":"out"},{"start":3,"end":4,"text":"x",
                      "words":[{"word":"far","start":40,"end":41}]}])"),
      kFrame);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["segment_id"], "refined-asr-001");
  EXPECT_EQ(entries[0]["text"], "");
  EXPECT_EQ(entries[1]["segment_id"], "refined-asr-002");
  EXPECT_FALSE(entries[1].contains("words"));
  EXPECT_EQ(entries[1]["granularity"], "segment");
}

json word(const std::string& text, std::uint64_t start, std::uint64_t end) {
  return {{"word", text}, {"source_start_ms", start}, {"source_end_ms", end}};
}

// The texts of the track's lines for one clip transcript entry of `words`
// in a highlight from 0 to 60 s.
std::vector<std::string> lines_of(const json& words) {
  const json doc = {{"clips", {{{"clip_id", "c"}, {"transcript", {{{"words", words}}}}}}}};
  const auto tracks = build_clip_caption_tracks(doc, {json{{"highlight_id", "c"}, {"start_sec", 0}, {"end_sec", 60}}});
  std::vector<std::string> out;
  // With no usable words there is no track at all, so tracks[0] must not be read.
  if (tracks.empty()) return out;
  for (const auto& item : tracks[0]["items"]) out.push_back(item["text"]);
  return out;
}

TEST(CaptionTrack, GroupingRules) {
  json six = json::array();
  for (int i = 0; i < 6; ++i) six.push_back(word("w" + std::to_string(i), 100 * i, 100 * i + 90));
  // The gaps are only 10 ms; it is the count that closes the line after five words.
  EXPECT_EQ(lines_of(six), (std::vector<std::string>{"w0 w1 w2 w3 w4", "w5"}));
  // The line stays open after the first two commas and closes after the third word's.
  EXPECT_EQ(lines_of(json::array({word("a,", 0, 100), word("b,", 100, 200), word("c,", 200, 300), word("d", 300, 400)})),
            (std::vector<std::string>{"a, b, c,", "d"}));
  // A full stop closes the line at once, even after a single word.
  EXPECT_EQ(lines_of(json::array({word("Stop.", 0, 100), word("go", 100, 200)})),
            (std::vector<std::string>{"Stop.", "go"}));
  // These two lines pin the pause that parts words: 520 - 100 = 420 ms splits, 419 ms does not.
  EXPECT_EQ(lines_of(json::array({word("a", 0, 100), word("b", 520, 600)})), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of(json::array({word("a", 0, 100), word("b", 519, 600)})), (std::vector<std::string>{"a b"}));
  // The pause is only 100 ms, so it is length that splits here: together the words would run from
  // 0 to 2201 ms.
  EXPECT_EQ(lines_of(json::array({word("a", 0, 100), word("b", 200, 2201)})), (std::vector<std::string>{"a", "b"}));
  // "aaaaaaaaaa bbbbbbbbbb cccccccc" is 30 characters; one more closes first.
  EXPECT_EQ(lines_of(json::array({word("aaaaaaaaaa", 0, 10), word("bbbbbbbbbb", 10, 20), word("cccccccc", 20, 30)})),
            (std::vector<std::string>{"aaaaaaaaaa bbbbbbbbbb cccccccc"}));
  EXPECT_EQ(lines_of(json::array({word("aaaaaaaaaa", 0, 10), word("bbbbbbbbbb", 10, 20), word("ccccccccc", 20, 30)})),
            (std::vector<std::string>{"aaaaaaaaaa bbbbbbbbbb", "ccccccccc"}));
  // Words of a script written without blanks are not parted by one.
  EXPECT_EQ(lines_of(json::array({word("你好", 0, 100), word("世界。", 100, 200), word("我用", 300, 400),
                                  word("Python", 400, 500), word("写", 500, 600)})),
            (std::vector<std::string>{"你好世界。", "我用Python写"}));
  EXPECT_EQ(lines_of(json::array({word("今日は", 0, 100), word("いい", 100, 200), word("天気", 200, 300)})),
            (std::vector<std::string>{"今日はいい天気"}));
  // Float or text times drop the word.
  EXPECT_TRUE(lines_of(json::array({json{{"word", "x"}, {"source_start_ms", 1200.5}, {"source_end_ms", 1300}}})).empty());
}

TEST(CaptionTrack, TimelineOffsetsIdsAndFallback) {
  const json doc = json::parse(R"({"clips":[
    {"clip_id":"a","transcript":[{"words":[{"word":"early","source_start_ms":9800,"source_end_ms":10300}]}]},
    {"clip_id":"b","transcript":[{"confidence":0.7,"words":[{"word":"hi","source_start_ms":31200,"source_end_ms":31600}]},
                                 {"text":"fallback line","words":[{"word":"gone","source_start_ms":1,"source_end_ms":2}]}]}]})");
  // The first highlight lasts 4.5 s, so the second one's captions start from 4500 ms on the reel.
  const std::vector<json> highlights = {json::parse(R"({"id":"a","start_sec":10.0,"end_sec":14.5})"),
                                        json::parse(R"({"id":"b","start_sec":30.0,"end_sec":33.0})")};
  const auto tracks = build_clip_caption_tracks(doc, highlights);
  ASSERT_EQ(tracks.size(), 1u);
  const json& items = tracks[0]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"], "caption-001-001");
  EXPECT_EQ(items[0]["startMs"], 0);  // cut to the highlight's start
  EXPECT_EQ(items[0]["endMs"], 300);
  EXPECT_EQ(items[0]["confidence"], nullptr);
  EXPECT_EQ(items[1]["id"], "caption-002-001");
  // 31200 - 30000 + 4500 = 5700: source time, less the highlight's start, plus the length of what
  // comes before it.
  EXPECT_EQ(items[1]["startMs"], 5700);
  EXPECT_EQ(items[1]["endMs"], 6100);
  EXPECT_EQ(items[1]["timestampMs"], 5700);
  EXPECT_EQ(items[1]["words"], json::parse(R"([{"endMs":6100,"startMs":5700,"text":"hi"}])"));
  // The words carry no confidence, so the figure of their transcript entry is used.
  EXPECT_EQ(items[1]["confidence"], 0.7);
  // No local or source times: from the highlight's start for 1200 ms.
  EXPECT_EQ(items[2]["text"], "fallback line");
  EXPECT_EQ(items[2]["startMs"], 4500);
  EXPECT_EQ(items[2]["endMs"], 5700);
  // The entry's only word, at 1 to 2 ms, lies outside the highlight, so the line is made from the
  // entry's text and has no word times.
  EXPECT_FALSE(items[2].contains("words"));
  EXPECT_EQ(tracks[0]["id"], "main-captions");
  EXPECT_TRUE(tracks[0]["presetId"].is_string());

  // A highlight without "end_sec" has no window: no line, no offset.
  EXPECT_TRUE(build_clip_caption_tracks(doc, {json::parse(R"({"id":"b","start_sec":30.0})")}).empty());
  // Matching falls back to the position; past the end there is no clip.
  EXPECT_EQ(match_highlight_clip(doc["clips"], json{{"highlight_id", "zzz"}}, 1), &doc["clips"][1]);
  EXPECT_EQ(match_highlight_clip(doc["clips"], json{{"highlight_id", "zzz"}}, 2), nullptr);
}

}  // namespace
}  // namespace qv::app
