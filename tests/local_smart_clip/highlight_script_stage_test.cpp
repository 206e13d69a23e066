// The highlight-script stage with a scripted batch scorer: batch files and
// their reuse, progress per batch or chunk, worker failures, the threshold,
// the overlap merge and the cut.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "local_smart_clip/scripts/highlight_script_stage.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

Json J(const char* text) { return Json::parse(text); }
// The text must be a JSON array; its elements become the separate values that the stage functions
// take.
std::vector<Json> list(const char* text) { return J(text).get<std::vector<Json>>(); }
// Session values read through the session record, as a stage file is.
std::vector<GameSession> game_sessions(const std::vector<Json>& values) {
  return *json::from_value<std::vector<GameSession>>(Json(values));
}

// Five candidates of session 0 at 100 s apart; the scorer answers one highlight
// covering its candidate with the score 0.8.
struct StageFixture {
  // The reporter and the scorer hold a pointer to this fixture, and inputs.progress points at its
  // reporter. The fixture must therefore stay in place and outlive every stage call made with
  // them.
  test::ScratchDir dir{"highlight-script"};
  HighlightScriptInputs inputs;
  std::vector<std::string> progress;
  ProgressReporter reporter{[this](std::string_view, double, std::string_view message) -> Result<void> {
    progress.emplace_back(message);
    return {};
  }};
  // With a parallelism above 1 the scorer runs on several threads at once, so labels is only
  // appended to under this lock. The tests read it after the stage has returned.
  std::mutex mutex;
  std::vector<std::string> labels;

  StageFixture() {
    inputs.work_dir = dir.path();
    inputs.sessions = game_sessions(list(R"([{"game_name": "g"}])"));
    // The ranges are 0 to 20, 100 to 120 and so on up to 400 to 420. None overlap, so the merge
    // leaves five highlights.
    for (int i = 0; i < 5; ++i)
      inputs.candidates.push_back({.start_sec = 100.0 * i, .end_sec = 100.0 * i + 20, .session_index = 0});
    inputs.progress = &reporter;
  }

  HighlightBatchScorer scorer() {
    return [this](const HighlightBatchRequest& request) -> Result<Json> {
      {
        std::lock_guard lock(mutex);
        labels.push_back(request.label);
      }
      // The labels show one batch per candidate here, so the first candidate is the whole batch;
      // at() throws if a batch is empty.
      const HighlightCandidate& c = request.candidates.at(0);
      return Json{{"summary", "s"},
                  {"highlights", Json::array({Json{{"start_sec", c.start_sec}, {"end_sec", c.end_sec},
                                                   {"highlight_score", 0.8}, {"title", "Round win 1v2"}}})}};
    };
  }
};

TEST(HighlightScriptStage, ChunksOfWorkersWriteNumberedBatchFilesAndRerunsAskNothing) {
  StageFixture f;
  f.inputs.parallelism = 2;
  const Result<Json> script = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(script.has_value()) << script.error();
  // Two workers split five batches into chunks of 2, 2 and 1, and progress is reported once per
  // chunk.
  EXPECT_EQ(f.progress, (std::vector<std::string>{"Scoring highlight candidates 2/5", "Scoring highlight candidates 4/5",
                                                  "Scoring highlight candidates 5/5"}));
  // Compared as a set, because workers of one chunk may append their labels in either order.
  EXPECT_EQ(std::set<std::string>(f.labels.begin(), f.labels.end()),
            (std::set<std::string>{"highlight_script_session_001_batch_001", "highlight_script_session_001_batch_002",
                                   "highlight_script_session_001_batch_003", "highlight_script_session_001_batch_004",
                                   "highlight_script_session_001_batch_005"}));
  for (int b = 1; b <= 5; ++b)
    EXPECT_TRUE(fs::exists(f.dir.path() / "highlight-script-batches" /
                           ("session-001-batch-00" + std::to_string(b) + ".json")));
  EXPECT_EQ((*script)["highlights"].size(), 5U);
  // The five batch summaries "s" are joined with spaces.
  EXPECT_EQ((*script)["summary"], "s s s s s");
  // The raw section counts sessions from 1, while a highlight's session_index, checked below,
  // counts from 0.
  EXPECT_EQ((*script)["raw"]["sessions"][0]["session_index"], 1);
  EXPECT_EQ((*script)["raw"]["sessions"][0]["script"]["raw_batches"].size(), 5U);
  EXPECT_EQ((*script)["highlights"][0]["session_index"], 0);

  // Rerun, one after another: nothing is asked, progress is still reported.
  f.labels.clear();
  f.progress.clear();
  // Without workers, progress comes once per batch, five times instead of three. The result must
  // still equal the parallel one, now built from the batch files alone.
  f.inputs.parallelism = 1;
  const Result<Json> again = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(f.labels.empty());
  EXPECT_EQ(f.progress.size(), 5U);
  EXPECT_EQ(*again, *script);
}

TEST(HighlightScriptStage, UnusableBatchFilesAreAskedAgainAndReplaced) {
  StageFixture f;
  f.inputs.candidates.resize(1);
  const fs::path file = f.dir.path() / "highlight-script-batches" / "session-001-batch-001.json";
  fs::create_directories(file.parent_path());
  // The file parses as JSON, but highlights is not a list, so it cannot serve as an answer and the
  // scorer is asked once.
  std::ofstream(file) << R"({"highlights": "none"})";
  ASSERT_TRUE(generate_highlight_script(f.inputs, f.scorer()).has_value());
  EXPECT_EQ(f.labels.size(), 1U);
  // A bare array is accepted as a batch as well. It has no summary, so the session's summary is
  // empty, and the text entry is kept in raw_batches although it is no highlight.
  std::ofstream(file) << R"([{"start_sec": 0, "end_sec": 10, "highlight_score": 0.9}, "text"])";
  f.labels.clear();
  const Result<Json> script = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(f.labels.empty());
  EXPECT_EQ((*script)["summary"], "");
  EXPECT_EQ((*script)["raw"]["sessions"][0]["script"]["raw_batches"][0][1], "text");
}

TEST(HighlightScriptStage, FailuresEndTheStage) {
  struct Case {
    const char* name;
    std::size_t parallelism;
    bool throws;
    const char* error;
  };
  const Case cases[] = {{"worker throws", 2, true, "Parallel pipeline worker panicked"},
                        {"worker fails", 2, false, "Local Gemma pipeline stage failed: HTTP 500: boom"},
                        {"sequential fails", 1, false, "Local Gemma pipeline stage failed: HTTP 500: boom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageFixture f;
    f.inputs.parallelism = c.parallelism;
    // Atomic because workers of one chunk count at the same time.
    std::atomic<int> calls = 0;
    const HighlightBatchScorer ok = f.scorer();
    const Result<Json> out = generate_highlight_script(f.inputs, [&](const HighlightBatchRequest& r) -> Result<Json> {
      ++calls;
      // The third batch fails. With two workers it shares its chunk with the fourth, so four calls
      // are made and only the first chunk has been reported. In sequence it is the third call,
      // after two reports.
      if (r.label.ends_with("003")) {
        // An exception loses its own text and becomes the fixed worker message, whereas a returned
        // error is passed on word for word.
        if (c.throws) throw std::runtime_error("boom");
        return std::unexpected(std::string("Local Gemma pipeline stage failed: HTTP 500: boom"));
      }
      return ok(r);
    });
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(calls.load(), c.parallelism == 2 ? 4 : 3);  // the chunk of the failure still ran whole
    EXPECT_EQ(f.progress.size(), c.parallelism == 2 ? 1U : 2U);
  }
  StageFixture cancelled;
  // A reporter that returns an error stops the stage with that error. Progress comes after
  // scoring, so one batch has been asked by then.
  cancelled.reporter.update = [](std::string_view, double, std::string_view) -> Result<void> {
    return std::unexpected(std::string("cancelled"));
  };
  const Result<Json> out = generate_highlight_script(cancelled.inputs, cancelled.scorer());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "cancelled");
  EXPECT_EQ(cancelled.labels.size(), 1U);
}

TEST(HighlightScriptStage, NoSessionsAndEmptySessions) {
  StageFixture f;
  // The candidates stay in the inputs, but without a session nothing is scored; the label count of
  // 5 at the end covers the second run only.
  f.inputs.sessions.clear();
  const Result<Json> none = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, J(R"({"highlights": [], "raw": {"sessions": []}, "summary": ""})"));
  EXPECT_TRUE(fs::is_directory(f.dir.path() / "highlight-script-batches"));
  f.inputs.sessions = game_sessions(list(R"([{"game_name": "a"}, {"game_name": "b"}])"));
  // All candidates move to the second session, so file names and labels say 002 while the first
  // session has none.
  for (HighlightCandidate& c : f.inputs.candidates) c.session_index = 1;
  const Result<Json> second_only = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(second_only.has_value());
  // A session without candidates keeps its place in the raw section, with empty lists.
  EXPECT_EQ((*second_only)["raw"]["sessions"][0], J(R"({"session_index": 1, "script": {"highlights": [],
                                                        "raw_batches": []}})"));
  EXPECT_TRUE(fs::exists(f.dir.path() / "highlight-script-batches" / "session-002-batch-005.json"));
  // The first label can be checked by position because the default parallelism scores in sequence.
  EXPECT_TRUE(f.labels.size() == 5U && f.labels[0] == "highlight_script_session_002_batch_001");
}

TEST(HighlightScriptStage, ThresholdMergeAndCut) {
  const std::pair<const char*, double> thresholds[] = {
      {"", 0.4}, {"  Sliding_Window ", 0.4}, {"AUTO", 0.4}, {"legacy_generic", 0.4}, {"rolling_window", 0.65}};
  // Case and surrounding spaces do not matter, and an empty strategy gets the lower threshold too.
  for (const auto& [strategy, threshold] : thresholds) {
    SCOPED_TRACE(strategy);
    EXPECT_EQ(highlight_score_threshold(strategy), threshold);
  }

  struct Merge {
    const char* name;
    // Highlights in order of start, as the merge expects them.
    const char* sorted;
    const char* merged;
  };
  const Merge merges[] = {
      {"equal scores keep the first",
       R"([{"start_sec": 10, "end_sec": 40, "highlight_score": 0.7, "title": "a"},
           {"start_sec": 30, "end_sec": 60, "highlight_score": 0.7, "title": "b"}])",
       R"([{"start_sec": 10.0, "end_sec": 60.0, "highlight_score": 0.7, "title": "a", "time_range": "0:10-1:00",
            "reason": "", "evidence_summary": ""}])"},
      {"touching stay apart", R"([{"start_sec": 10, "end_sec": 40}, {"start_sec": 40, "end_sec": 60}])",
       R"([{"start_sec": 10, "end_sec": 40}, {"start_sec": 40, "end_sec": 60}])"},
      {"a chain collapses, the higher score wins",
       R"([{"start_sec": 0, "end_sec": 20, "highlight_score": 0.8, "confidence": 0.5, "reason": "Clutch on B"},
           {"start_sec": 15, "end_sec": 30, "highlight_score": 0.7, "confidence": 0.9, "reason": "Team wipe"},
           {"start_sec": 25, "end_sec": 50, "highlight_score": 0.9, "reason": " Clutch on B; Team wipe "}])",
       R"([{"start_sec": 0.0, "end_sec": 50.0, "highlight_score": 0.9, "confidence": 0.9,
            "reason": "Clutch on B; Team wipe", "evidence_summary": "", "time_range": "0:00-0:50"}])"},
  };
  // In the chain, the first two merge to 0 to 30 s with score 0.8, confidence 0.9 and both reasons
  // joined by "; ". The third starts at 25, inside that range, and raises the score to 0.9. Its
  // reason, once trimmed, equals the joined text and is not added again. Merged entries get a new
  // time_range and empty text fields, while entries that merge with nothing stay as they were.
  for (const Merge& m : merges) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(Json(merge_overlapping_highlights(list(m.sorted))), J(m.merged));
  }

  // The strong entries come first, so the list is already sorted by score.
  const auto scored = [](std::size_t n, std::size_t strong) {
    std::vector<Json> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Json{{"highlight_score", i < strong ? 0.9 : 0.5}});
    return out;
  };
  // Each row is total, strong, kept. Fifteen with three strong are cut to ten, twelve strong ones
  // are all kept, and nine are below the limit.
  const std::tuple<std::size_t, std::size_t, std::size_t> cuts[] = {{15, 3, 10}, {15, 12, 12}, {9, 0, 9}};
  for (const auto& [n, strong, kept] : cuts) {
    std::vector<Json> list_ = scored(n, strong);
    cut_session_highlights(list_);
    EXPECT_EQ(list_.size(), kept);
  }
}

// A clip that ends inside a spoken word ends after it, within the next clip's
// start and the source's end; a word that runs on more than 2 s past the cut
// is a timing fault and moves nothing.
TEST(HighlightScriptStage, AnEndInsideAWordMovesToTheWordsEnd) {
  // The second segment also has a word with only a start and one whose start is text. Neither has
  // a usable range, so neither may move a clip; the third segment has no words.
  const Json transcript = J(R"({"segments": [
      {"start": 7.0, "end": 10.4, "text": "let's go!", "words": [
        {"word": "let's", "start": 8.6, "end": 9.26}, {"word": "go!", "start": 9.3, "end": 10.4}]},
      {"start": 20.0, "end": 30.0, "text": "long", "words": [
        {"word": "hmm", "start": 20.5, "end": 29.0}, {"start": 21.0}, {"word": "odd", "start": "x", "end": 40}]},
      {"start": 50.0, "end": 52.0, "text": "no timings"}]})");
  struct Case {
    const char* name;
    const char* clips;
    // Length of the source in seconds; 0 means unknown and sets no limit.
    double duration;
    const char* ended;
  } const cases[] = {
      {"inside a word", R"([{"start_sec": 0, "end_sec": 9.0, "time_range": "0:00-0:09"}])", 60,
       R"([{"start_sec": 0, "end_sec": 9.26, "time_range": "0:00-0:09"}])"},
      {"the next word too", R"([{"start_sec": 0, "end_sec": 9.5}])", 60, R"([{"start_sec": 0, "end_sec": 10.4}])"},
      {"between words", R"([{"start_sec": 0, "end_sec": 9.28}])", 60, R"([{"start_sec": 0, "end_sec": 9.28}])"},
      {"at a word's start or end",
       R"([{"start_sec": 0, "end_sec": 8.6}, {"start_sec": 9, "end_sec": 10.4}])", 60,
       R"([{"start_sec": 0, "end_sec": 8.6}, {"start_sec": 9, "end_sec": 10.4}])"},
      {"up to the next clip", R"([{"start_sec": 0, "end_sec": 9.0}, {"start_sec": 9.1, "end_sec": 15}])", 60,
       R"([{"start_sec": 0, "end_sec": 9.1}, {"start_sec": 9.1, "end_sec": 15}])"},
      {"up to the source's end", R"([{"start_sec": 0, "end_sec": 9.0}])", 9.2,
       R"([{"start_sec": 0, "end_sec": 9.2}])"},
      {"no duration known", R"([{"start_sec": 0, "end_sec": 9.0}])", 0, R"([{"start_sec": 0, "end_sec": 9.26}])"},
      {"a word running on 6.5 s past the cut", R"([{"start_sec": 15, "end_sec": 22.5}])", 60,
       R"([{"start_sec": 15, "end_sec": 22.5}])"},
      {"a word ending 2 s past the cut", R"([{"start_sec": 15, "end_sec": 27}])", 60,
       R"([{"start_sec": 15, "end_sec": 29}])"},
      {"words without times", R"([{"start_sec": 45, "end_sec": 51}])", 60, R"([{"start_sec": 45, "end_sec": 51}])"},
  };
  // The word "let's" runs from 8.6 to 9.26, so an end at 9.0 moves to 9.26 unless the next clip at
  // 9.1 or the source's end at 9.2 comes first. An end exactly on a word's start or end is not
  // inside it. For "hmm", ending at 29, a cut at 27 is 2 s away and moves, one at 22.5 is not
  // moved. The time_range text is left as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> clips = list(c.clips);
    end_after_cut_words(clips, transcript, c.duration);
    EXPECT_EQ(Json(clips), J(c.ended));
  }
  // Segments that are not a list count as no words, and the clip keeps its end.
  std::vector<Json> clips = list(R"([{"start_sec": 0, "end_sec": 9.0}])");
  end_after_cut_words(clips, J(R"({"segments": "none"})"), 60);
  EXPECT_EQ(Json(clips), J(R"([{"start_sec": 0, "end_sec": 9.0}])"));

  // In the stage: the first candidate (0 to 20 s) holds its clip's end at
  // 20 s, inside a word that ends at 20.6 s.
  StageFixture f;
  // Beyond the last candidate's end at 420 s, so the source's end limits nothing here.
  f.inputs.source_duration_sec = 500;
  f.inputs.transcript = J(R"({"segments": [{"start": 18, "end": 21, "text": "nice one",
      "words": [{"word": "nice", "start": 18.2, "end": 18.9}, {"word": "one", "start": 19.5, "end": 20.6}]}]})");
  const Result<Json> script = generate_highlight_script(f.inputs, f.scorer());
  ASSERT_TRUE(script.has_value()) << script.error();
  // Without this flag the loop would pass even if no highlight started at 0.
  bool found = false;
  for (const Json& h : (*script)["highlights"]) {
    if (h["start_sec"] != 0) continue;
    found = true;
    EXPECT_EQ(h["end_sec"], 20.6) << h;
  }
  EXPECT_TRUE(found) << (*script)["highlights"];
}

}  // namespace
}  // namespace qv::smart_clip
