/*
 * Pins the exact results of the helpers that the smart-clip stages share: thinning evidence and
 * text to fit a request, estimating its token cost, per-thread model settings, stage files and
 * workers, transcript clipping, sort orders and time windows. Most checks are tables of small
 * inputs whose expected values fix rounding, edges and ties. The tests share state through the
 * calling thread's settings, so a test that installs settings must restore them before it ends, or
 * the check for defaults can fail. Files are written under scratch folders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "local_smart_clip/base/evidence_compression.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/request_sizing.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The digit at position i is i mod 10, so a cut at a wrong offset shows up as a break in the digit
// sequence.
std::string numbered(std::size_t n) {  // "0123456789012..." of n ASCII characters
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + i % 10));
  return out;
}

// Index i of k is i*(n-1)/(k-1) rounded down, so the first and last items are kept whenever k is
// at least 2. For 9 and 8 the step is 8/7: the seventh pick is 6.86, taken as 6, and the eighth is
// 8, which skips 7. A single pick takes the middle, and k of n or more returns every index once.
TEST(EvidenceCompression, SpreadIndices) {
  struct Case {
    std::size_t n, k;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {{0, 3, {}}, {5, 0, {}}, {5, 1, {2}}, {4, 4, {0, 1, 2, 3}}, {4, 9, {0, 1, 2, 3}},
                        {10, 4, {0, 3, 6, 9}}, {9, 8, {0, 1, 2, 3, 4, 5, 6, 8}},
                        {40, 15, {0, 2, 5, 8, 11, 13, 16, 19, 22, 25, 27, 30, 33, 36, 39}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.k));
    EXPECT_EQ(spread_indices(c.n, c.k), c.expected);
  }
}

// The marker counts towards the limit. Of 640 characters its 52 leave 588 for text, split two to
// one: 392 from the head and 196 from the tail, which starts at 804. Text already within the limit
// is returned unchanged, and a limit too small for the marker still yields the whole marker,
// longer than asked.
TEST(EvidenceCompression, CutTextMiddleKeepsCharactersWhole) {
  const std::string text = numbered(1000);
  const std::string cut = cut_text_middle(text, 640);
  EXPECT_EQ(cut, text.substr(0, 392) + std::string(kCompressionMarker) + text.substr(804));
  EXPECT_EQ(cut_text_middle(text, 1000), text);
  EXPECT_EQ(cut_text_middle(text, 10), kCompressionMarker);
  // Two-, three- and four-byte characters: 100 characters cut to 70 keep 12 + 6.
  const std::string wide = repeat("é€😀x", 25);  // 100 characters
  const std::string wide_cut = cut_text_middle(wide, 70);
  EXPECT_EQ(utf8_char_count(wide_cut), 70u);
  EXPECT_TRUE(wide_cut.starts_with("é€😀xé€😀xé€😀x"));
  EXPECT_TRUE(wide_cut.ends_with(std::string(kCompressionMarker) + "😀xé€😀x"));
}

TEST(EvidenceCompression, ShrinkThinsArraysAtEveryDepthAndCutsStrings) {
  Json value = {{"list", Json::array()}, {"name", numbered(100)}, {"short", numbered(80)}, {"n", 3}};
  // Each row repeats its own number, so the result shows which rows survived, while the row length
  // shows that inner arrays are thinned too.
  for (int i = 0; i < 10; ++i) value["list"].push_back(Json::array({i, i, i, i, i, i}));
  // Level 6 keeps four entries per array, spread as spread_indices does (10 rows give 0, 3, 6, 9),
  // and 80 characters per string. A string of exactly 80 is left alone, and numbers are not
  // touched.
  shrink_json_value(value, 6);
  EXPECT_EQ(value["list"], Json::parse("[[0,0,0,0],[3,3,3,3],[6,6,6,6],[9,9,9,9]]"));
  EXPECT_EQ(utf8_char_count(value["name"].get<std::string>()), 80u);
  EXPECT_EQ(value["short"], numbered(80));
  EXPECT_EQ(value["n"], 3);
}

// Each text is cut to four fifths of its length but not below 128 characters: 1000 becomes 800,
// while 150 would become 120 and stops at 128. There the marker leaves 76, split as 50 and 26. The
// return value tells whether anything got shorter, so a caller can see when trimming has nothing
// more to give.
TEST(EvidenceCompression, TrimTextParts) {
  Json parts = {{{"type", "text"}, {"text", numbered(1000)}},
                {{"type", "text"}, {"text", numbered(150)}},
                {{"type", "image_url"}, {"image_url", {{"url", "x"}}}},
                {{"type", "text"}, {"text", numbered(128)}}};
  EXPECT_TRUE(trim_text_parts(parts));
  EXPECT_EQ(utf8_char_count(parts[0]["text"].get<std::string>()), 800u);
  EXPECT_EQ(parts[1]["text"], numbered(50) + std::string(kCompressionMarker) + numbered(150).substr(124));
  EXPECT_EQ(parts[3]["text"], numbered(128));
  // A text already at the floor and a "text" that is not a string both count as unchanged.
  Json short_parts = {{{"text", numbered(128)}}, {{"text", 5}}};
  EXPECT_FALSE(trim_text_parts(short_parts));
}

// ASCII text costs 8 plus one token per three characters, rounded up: four characters give 8 + 2,
// and 300 give 8 + 100.
TEST(RequestSizing, TokenEstimates) {
  EXPECT_EQ(text_token_cost(""), 8u);
  EXPECT_EQ(text_token_cost("abc"), 9u);
  EXPECT_EQ(text_token_cost("abcd"), 10u);
  EXPECT_EQ(text_token_cost(std::string(300, 'a')), 108u);
  EXPECT_EQ(text_token_cost("é"), 9u);
  EXPECT_EQ(text_token_cost("€"), 9u);  // three bytes, one character

  Json schema = {{"k", std::string(142, 'a')}};  // compact text of 150 ASCII characters
  ASSERT_EQ(schema.dump().size(), 150u);
  Json parts = {{{"type", "text"}, {"text", std::string(600, 'b')}},
                {{"type", "image_url"}, {"image_url", {{"url", "data:"}}}},
                {{"type", "image_url"}, {"text", "also text"}}};
  // The sum is 64 fixed, 108 for the system text, 208 for the 600 characters, 512 for each of the
  // two images and 58 for the schema. The last part is costed as an image and its "text" adds
  // nothing.
  EXPECT_EQ(estimate_request_tokens(std::string(300, 'a'), parts, schema, 512), 1462u);
  // A non-string "text" is costed by the part's compact JSON.
  Json number_text = {{{"text", 5}}};  // {"text":5}: 10 characters
  // The terms are the fixed 64, 12 for the ten characters of the part, 8 for the empty system text
  // and 9 for the schema "{}".
  EXPECT_EQ(estimate_request_tokens("", number_text, Json::object(), 512), 64u + 12 + 8 + 9);
}

// Text outside the JSON spans must come back byte for byte. A bracketed span that does not parse
// is not skipped whole: the scan goes on inside it, which is how the object within "[words ...]"
// is found. Closers inside strings do not end a span. The last case keeps "b" before "a", although
// a fresh dump would sort the keys.
TEST(RequestSizing, CompactEmbeddedJson) {
  struct Case {
    const char* name;
    std::string text;
    int level;
    std::string expected;
  };
  const Case cases[] = {
      {"array compacted, unclosed brace left", "see [1, 2,  3] and {broken", 1, "see [1,2,3] and {broken"},
      {"no brackets", "plain words", 1, "plain words"},
      {"non-JSON span skipped, nested object found", "[words { \"a\" : 1 } here]", 1, "[words {\"a\":1} here]"},
      {"brackets in strings", "x {\"a\": \"[}\\\"]\"} y", 1, "x {\"a\":\"[}\\\"]\"} y"},
      {"mismatched closer", "[ {\"a\": 1 ] {\"b\" : 2}", 1, "[ {\"a\": 1 ] {\"b\":2}"},
      {"thinned at the level", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", 6, "[1,4,7,10]"},
      {"already compact stays", "{\"b\":1,\"a\":2}", 1, "{\"b\":1,\"a\":2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact_embedded_json(c.text, c.level), c.expected);
  }
}

TEST(RequestSizing, LogFields) {
  // The limit is 400 characters before the dots, so a text of exactly 400 gets none.
  EXPECT_EQ(log_excerpt(std::string(1000, 'x')), std::string(400, 'x') + "...");
  EXPECT_EQ(log_excerpt(std::string(400, 'x')), std::string(400, 'x'));
  EXPECT_EQ(log_excerpt(" \n\t "), "<empty>");
  EXPECT_EQ(log_excerpt("  a\n\n b\tc  "), "a b c");
  Json many = Json::object();
  // Twenty keys go in from t down to a. They are listed sorted and cut off after twelve, at l.
  for (char c = 't'; c >= 'a'; --c) many[std::string(1, c)] = 1;
  EXPECT_EQ(json_shape(many), "object(keys=a,b,c,d,e,f,g,h,i,j,k,l)");
  EXPECT_EQ(json_shape(Json::object()), "object(keys=)");
  EXPECT_EQ(json_shape(Json::array()), "array(len=0)");
  EXPECT_EQ(json_shape(Json(1.5)), "number");
  EXPECT_EQ(json_shape(Json()), "null");
}

// Settings belong to one thread. Installing returns the previous values, which the caller hands
// back to restore them; the first check therefore relies on earlier tests having left the defaults
// in place.
TEST(LlmSettings, InstallRestoreAndWorkers) {
  const LlmRequestSettings defaults = snapshot_llm_settings();
  EXPECT_EQ(defaults, LlmRequestSettings{});
  // The key is trimmed, and a model id of blanks counts as not set instead of as an empty name.
  const auto before = install_llm_settings(" key ", "   ", "task-a", 40000, 60, 2);
  EXPECT_EQ(before, defaults);
  const LlmRequestSettings a = snapshot_llm_settings();
  EXPECT_EQ(a.api_key, "key");
  EXPECT_FALSE(a.model_id.has_value());
  {
    LlmRequestSettings b = a;
    b.task_id = "task-b";
    ScopedLlmSettings scope(b);
    EXPECT_EQ(snapshot_llm_settings().task_id, "task-b");
    // A plain new thread starts from the defaults even while this thread has task-b installed, so
    // settings must be carried over to workers explicitly.
    std::thread([] { EXPECT_EQ(snapshot_llm_settings(), LlmRequestSettings{}); }).join();
  }
  EXPECT_EQ(snapshot_llm_settings(), a);
  try {
    LlmRequestSettings c;
    c.model_id = "qwen";
    ScopedLlmSettings scope(c);
    // Leaving the scope by exception must restore the outer settings just as a normal exit does.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(snapshot_llm_settings(), a);
  restore_llm_settings(before);
  EXPECT_EQ(snapshot_llm_settings(), defaults);
}

TEST(StageFiles, WriterLayoutAndLenientReader) {
  test::ScratchDir dir("stage");
  const fs::path nested = dir.path() / "session-game-detections" / "session-001.json";
  // Nothing here creates the session-game-detections folder, so the writer has to make missing
  // parents itself.
  ASSERT_TRUE(write_stage_json(nested, Json::parse(R"({"b": 1, "a": [true], "x": 12.0, "e": {}, "f": []})")));
  std::ifstream in(nested, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The exact bytes matter: keys sorted, two-space indent, empty containers on one line, 12.0
  // keeping its fraction and no newline at the end. The 2-byte size of empty.json checks the
  // missing newline again.
  EXPECT_EQ(bytes, "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1,\n  \"e\": {},\n  \"f\": [],\n  \"x\": 12.0\n}");
  ASSERT_TRUE(write_stage_json(dir.path() / "empty.json", Json::object()));
  EXPECT_EQ(fs::file_size(dir.path() / "empty.json"), 2u);
  EXPECT_EQ(read_json_if_present(nested), Json::parse(R"({"b": 1, "a": [true], "x": 12.0, "e": {}, "f": []})"));
  // An empty file, a truncated one and one with text after the value all read as absent, the same
  // as a missing file, so callers cannot tell these cases apart.
  for (const char* content : {"", "{", "{} x"}) {
    std::ofstream(dir.path() / "bad.json", std::ios::binary | std::ios::trunc) << content;
    EXPECT_FALSE(read_json_if_present(dir.path() / "bad.json").has_value()) << content;
  }
  EXPECT_FALSE(read_json_if_present(dir.path() / "missing.json").has_value());
  // A file where a folder should be: the OS text alone.
  std::ofstream(dir.path() / "file") << "x";
  auto failed = write_stage_json(dir.path() / "file" / "x.json", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

TEST(StageFiles, ScriptBatchProgressAndCancelledReports) {
  std::vector<std::pair<double, std::string>> seen;
  // The callback captures the list by reference, so it must not outlive this test body.
  ProgressReporter reporter{[&](std::string_view status, double fraction, std::string_view message) -> Result<void> {
    EXPECT_EQ(status, "running");
    seen.emplace_back(fraction, std::string(message));
    return {};
  }};
  // The 3 already counted plus the 2 reported now give 5 of 10 in the message.
  ASSERT_TRUE(report_script_batch_progress({&reporter, 3, 10}, 2));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_DOUBLE_EQ(seen[0].first, 0.825);
  EXPECT_EQ(seen[0].second, "Scoring highlight candidates 5/10");
  ProgressReporter cancelled{[](std::string_view, double, std::string_view) -> Result<void> {
    return std::unexpected(std::string("cancelled"));
  }};
  // The reporter's error comes back unchanged, which lets a callback stop a stage by returning
  // one.
  EXPECT_EQ(report_stage_progress(cancelled, 0.5, "x").error(), "cancelled");
}

// Results come back in the order the workers were started, not the order they finish. The first
// worker sees model-x although a plain thread would see defaults, so starting a worker must copy
// the caller's settings. An exception inside a worker becomes the fixed kWorkerPanicked text
// instead of ending the process, and among several failures the earliest started one is reported.
TEST(StageFiles, WorkersJoinInStartOrderAndCarrySettings) {
  install_llm_settings(std::nullopt, "model-x", "task-w", std::nullopt, 10, 0);
  {
    StageWorkers workers;
    workers.start([]() -> Result<Json> { return Json(snapshot_llm_settings().model_id.value_or("none")); });
    workers.start([]() -> Result<Json> { return Json(2); });
    auto all = workers.join_all();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<Json>{"model-x", 2}));
  }
  struct Case {
    const char* name;
    std::vector<int> kinds;  // 0 value, 1 error text, 2 throw
    std::string expected;
  };
  const Case cases[] = {{"value then panic", {0, 2}, std::string(kWorkerPanicked)},
                        {"error then panic", {1, 2}, "first failed"},
                        {"panic then error", {2, 1}, std::string(kWorkerPanicked)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageWorkers workers;
    for (int kind : c.kinds) {
      // The kind is captured by value because the loop variable may be gone by the time the worker
      // runs.
      workers.start([kind]() -> Result<Json> {
        if (kind == 2) throw std::runtime_error("boom");
        if (kind == 1) return std::unexpected(std::string("first failed"));
        return Json(1);
      });
    }
    EXPECT_EQ(workers.join_all().error(), c.expected);
  }
  // Later tests run on this same thread, so model-x must not stay installed.
  restore_llm_settings({});
}

// Five words over ten seconds make two seconds per word, which gives the expected shares in the
// loader test.
Json five_word_segment() { return {{"start", 10}, {"end", 20}, {"text", " w1 w2 w3 w4 w5 "}}; }

// A segment without word times has its words shared out evenly over its length. From 15 on, half
// of it is covered: 0.5 * 5 = 2.5, rounded down to 2, so the text starts at w3. A segment gives
// one record per range it overlaps; ranges meeting at 12 split the words without repeating one,
// and touching at an edge, as 20 to 30 does, is no overlap.
TEST(TranscriptLoader, ClipsTextsWordsAndConfidence) {
  const Json transcript = {{"segments", Json::array({five_word_segment()})}};
  struct Case {
    const char* name;
    std::vector<TimeRange> ranges;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"tail share", {{15, 30}}, {"w3 w4 w5"}},
      {"head share", {{10, 12}}, {"w1"}},
      {"wholly inside", {{0, 100}}, {"w1 w2 w3 w4 w5"}},
      {"two ranges in range order", {{0, 12}, {12, 30}}, {"w1", "w2 w3 w4 w5"}},
      {"no overlap", {{20, 30}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = load_transcript_segments(transcript, c.ranges);
    ASSERT_EQ(records.size(), c.texts.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["text"], c.texts[i]);
  }
  // Times are clipped to the range, and without source data the words are an empty array while
  // confidence is left out altogether.
  const auto clipped = load_transcript_segments(transcript, {{15, 30}});
  EXPECT_EQ(clipped[0]["start_sec"], 15.0);
  EXPECT_EQ(clipped[0]["end_sec"], 20.0);
  EXPECT_EQ(clipped[0]["words"], Json::array());
  EXPECT_FALSE(clipped[0].contains("confidence"));

  // With word times, the text is rebuilt from the words that overlap 15 to 20, and "ignored" is
  // not used. "hi" has its start moved from 14.5 to 15, and "edge" ends exactly at 15 and is left
  // out. A null "word" drops the entry; "text" is used just where "word" is absent. Confidence 1.7
  // is clamped to 1.0, but the word's probability 1.3 passes through.
  Json with_words = {{"start", 10},
                     {"end", 20},
                     {"text", "ignored"},
                     {"confidence", 1.7},
                     {"words", Json::array({{{"start", 14.5}, {"end", 15.5}, {"word", " hi "}, {"probability", 1.3}},
                                            {{"start", 14.0}, {"end", 15.0}, {"word", "edge"}},
                                            {{"start", 16}, {"end", 17}, {"word", nullptr}, {"text", "dropped"}},
                                            {{"start", 17}, {"end", 18}, {"text", "fallback"}}})}};
  const auto records = load_transcript_segments({{"segments", {with_words}}}, {{15, 20}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["text"], "hi fallback");
  EXPECT_EQ(records[0]["confidence"], 1.0);
  EXPECT_EQ(records[0]["words"][0], (Json{{"word", "hi"}, {"start", 15.0}, {"end", 15.5}, {"probability", 1.3}}));

  const Json odd = {{"segments", Json::array({{{"start", 1}}, {{"start", 12.34567}, {"end", 13}, {"text", "one"},
                                                                 {"confidence", "0.5"}}})}};
  // The range covers about a quarter of this segment, yet its single word is kept. The start is
  // rounded to three decimals, and a confidence given as a string is left out.
  const auto rounded = load_transcript_segments(odd, {{0, 12.5}});
  ASSERT_EQ(rounded.size(), 1u);  // the segment without an end never overlaps
  EXPECT_EQ(rounded[0]["start_sec"], 12.346);
  EXPECT_EQ(rounded[0]["text"], "one");
  EXPECT_FALSE(rounded[0].contains("confidence"));
  EXPECT_TRUE(load_transcript_segments({{"segments", "x"}}, {{0, 1}}).empty());
}

TEST(Orderings, AnchorsFramesAndCollectors) {
  // Two steps tie at 0.4 and must keep their input order, 1 before 3, behind the higher score. The
  // frame list below does the same with its two changes of 12.0.
  std::vector<AnchorStep> steps{{1, 0.4, {}}, {2, 0.7, {}}, {3, 0.4, {}}};
  sort_anchor_steps_by_score(steps);
  EXPECT_EQ((std::vector<double>{steps[0].time_sec, steps[1].time_sec, steps[2].time_sec}),
            (std::vector<double>{2, 1, 3}));
  std::vector<FrameChange> changes{{0, 12.0}, {1, 30.0}, {2, 12.0}};
  sort_frames_by_visual_change(changes);
  EXPECT_EQ(changes, (std::vector<FrameChange>{{1, 30.0}, {0, 12.0}, {2, 12.0}}));
  // In a run the later of two equal peaks wins, so time 3 is taken over time 2, and an empty run
  // adds no entry.
  const auto peaks = strongest_step_per_run({{{1, 0.3, {}}, {2, 0.6, {}}, {3, 0.6, {}}}, {}, {{4, 0.5, {}}}});
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].time_sec, 3);
  EXPECT_EQ(peaks[1].time_sec, 4);
  std::vector<AnalysisFrame> frames;
  for (int t = 9; t <= 14; ++t) frames.push_back({static_cast<double>(t), "f" + std::to_string(t)});
  // The window is not returned whole: the frame at 11 lies inside and is left out, and so is the
  // one at 13.
  const auto window = collect_window_frames(frames, 10, 13);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0].time_sec, 10);
  EXPECT_EQ(window[1].time_sec, 12);
  // Index 4 is past the three frames given and is skipped, leaving the frame for index 0.
  const auto picked = frames_at_indices({4, 0}, std::vector<AnalysisFrame>(frames.begin(), frames.begin() + 3));
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].time_sec, 9);
  const Json transcript = {{"segments", Json::array({{{"start", 5}, {"end", 10.5}, {"text", "a"}},
                                                     {{"start", 19.9}, {"end", 25}},
                                                     {{"start", 20}, {"end", 22}, {"text", "c"}},
                                                     {{"start", 8}, {"end", 10}, {"text", "d"}},
                                                     {{"text", "e"}}})}};
  // Both edges are exclusive: the segment starting at 20 and the one ending at 10 are out, as is
  // the one without times. The segment at 19.9 overlaps but has no text, so segment_texts returns
  // one entry for two segments.
  const auto overlapping = segments_overlapping_window(transcript, 10, 20);
  ASSERT_EQ(overlapping.size(), 2u);
  EXPECT_EQ(segment_texts(overlapping), std::vector<std::string>{"a"});
  EXPECT_EQ(last_three_values({1, 2, 3, 4, 5}), (std::vector<Json>{3, 4, 5}));
  EXPECT_EQ(last_three_values({1, 2}), (std::vector<Json>{1, 2}));
}

TEST(Orderings, HighlightListsUseTotalOrderAndStableTies) {
  auto starts = [](const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.value("id", "?"));
    return out;
  };
  std::vector<Json> items = Json::parse(R"([{"id":"a","start_sec":5},{"id":"b","start_sec":"7.5"},
      {"id":"c","start_sec":-0.0},{"id":"d"},{"id":"e","start_sec":12},{"id":"f","start_sec":12.0},{"id":"g","start_sec":0}])");
  // A string or missing start counts as 0, so b, d and g tie and keep their input order. Negative
  // zero sorts before them, which puts c first.
  sort_by_start_sec(items);
  EXPECT_EQ(starts(items), (std::vector<std::string>{"c", "b", "d", "g", "a", "e", "f"}));

  std::vector<Json> events = Json::parse(R"([{"id":"x","start_sec":5,"end_sec":9},{"id":"y","start_sec":5,"end_sec":7},
      {"id":"z","start_sec":4,"end_sec":20},{"id":"n","start_sec":-0.0,"end_sec":2},{"id":"p","start_sec":0,"end_sec":1}])");
  // Here -0.0 and 0 count as the same start, unlike in sort_by_start_sec, so the end decides and p
  // (end 1) comes before n (end 2). Equal starts of 5 put y, ending at 7, before x.
  sort_by_start_then_end_sec(events);
  EXPECT_EQ(starts(events), (std::vector<std::string>{"p", "n", "z", "y", "x"}));

  std::vector<Json> highlights = Json::parse(R"([{"id":"h7","highlight_score":0.7},{"id":"s9","score":0.9},
      {"id":"c8","confidence":0.8},{"id":"none"},{"id":"text","highlight_score":"0.99","confidence":0.75},
      {"id":"neg0","score":-0.0},{"id":"pos0","score":0}])");
  // The rank is the first number found among highlight_score, score and confidence, so the string
  // "0.99" is passed over for 0.75. No number at all ranks as 0, tied with pos0 in input order,
  // and -0.0 comes last.
  sort_by_rank_score_desc(highlights);
  EXPECT_EQ(starts(highlights), (std::vector<std::string>{"s9", "c8", "text", "h7", "none", "pos0", "neg0"}));
  EXPECT_TRUE(total_order_less(-0.0, 0.0));
  EXPECT_TRUE(total_order_less(-std::numeric_limits<double>::infinity(), -1.0));
  // Placing NaN above ordinary numbers gives every value a fixed place; with plain < a NaN would
  // break the ordering that sorting relies on.
  EXPECT_TRUE(total_order_less(1.0, std::numeric_limits<double>::quiet_NaN()));
}

TEST(TimeRangeRecord, WindowsAreReadLenientlyAndMarkedAsTimes) {
  struct Case {
    const char* json;
    double start_fallback;
    double start, end;
  } cases[] = {
      {R"({"start_sec": 2, "end_sec": 5})", 0, 2, 5},       // integers count as numbers
      {R"({"start_sec": 2.5})", 0, 2.5, 2.5},                // no end: the start
      {R"({"end_sec": 5})", 0, 0, 5},                        // no start: the fallback
      {R"({"start_sec": "2", "end_sec": null})", 0, 0, 0},   // not numbers
      {R"({})", 7, 7, 7},
      {R"([1, 2])", 3, 3, 3},                                // no object
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const TimeRange r = time_range_of(Json::parse(c.json), c.start_fallback);
    EXPECT_EQ(r.start_sec, c.start);
    EXPECT_EQ(r.end_sec, c.end);
  }
  // The end is taken from the fallback on its own, so the result may run backwards, here 4 to 3;
  // nothing reorders it.
  const TimeRange own = time_range_or(Json::parse(R"({"start_sec": 4, "end_sec": true})"), {1, 3});
  EXPECT_EQ(own.start_sec, 4);
  EXPECT_EQ(own.end_sec, 3);  // each member its own fallback

  Json value = {{"type", "kill"}};
  // The two members are added beside those already there, and a whole number is written as a
  // double, 2.0.
  set_time_range(value, {1.25, 2});
  EXPECT_EQ(value.dump(), R"({"end_sec":2.0,"start_sec":1.25,"type":"kill"})");
  EXPECT_EQ(time_range_json({1.25, 2}).dump(), R"({"end_sec":2.0,"start_sec":1.25})");
  // The record layer knows both members as seconds on the timeline.
  const auto& spec = record_spec(std::type_identity<TimeRange>{});
  ASSERT_EQ(spec.fields.size(), 2u);
  for (const auto& field : spec.fields) EXPECT_EQ(field.time, json::Time::sec) << field.key;
  // The record writer keeps the fields in their declared order, start first, whereas dump() above
  // sorts the keys and puts the end first.
  EXPECT_EQ(json::to_compact(TimeRange{1.25, 2}), R"({"start_sec":1.25,"end_sec":2.0})");
}

}  // namespace
}  // namespace qv::smart_clip
