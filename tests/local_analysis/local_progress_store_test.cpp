// The checkpoint store against real SQLite files: row transitions, the reuse
// test, adoption, the timestamp form and the checkpointed runner's texts.
#include "local_progress_store/local_progress_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <thread>

#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;
using qv::test::write_file;

// One progress row as stored. The two times are optional because a NULL there carries meaning: a
// running step has no finish. The other columns are plain strings, so raw_row expects them to be
// non-NULL.
struct Row {
  std::string status;
  std::optional<std::string> started_at, finished_at;
  std::string artifacts_json, metadata_json, error;
};

// Reads a row with plain SQLite, the way an outside tool would.
std::optional<Row> raw_row(const fs::path& db_path, const std::string& step) {
  sqlite3* db = nullptr;
  // Read-only, so that looking at a database can't create the file or change a row that a test is
  // about to check.
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "select status,started_at,finished_at,artifacts_json,metadata_json,error from progress where step=?1",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, step.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<Row> out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    // The NULL test must come first: sqlite3_column_text gives a null pointer for NULL, and a
    // std::string can't be built from that.
    auto text = [&](int c) -> std::optional<std::string> {
      if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
    };
    out = Row{*text(0), text(1), text(2), *text(3), *text(4), *text(5)};
  }
  // The statement has to be finalized before the close; sqlite3_close refuses with SQLITE_BUSY
  // while a statement is still open and would leave the connection behind.
  sqlite3_finalize(s);
  sqlite3_close(db);
  // Stays empty when no row has the key, which tests use to show that nothing was recorded.
  return out;
}

// Changes the database behind the store's back, for rows the store itself would not write. A
// failed ASSERT here leaves this helper but not the calling test, which runs on with the failure
// noted.
void raw_exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Gives each test its own database. The members are built in the order they are declared, and each
// needs the one before it: the folder, then the path, then the open store. The folders work/nested
// don't exist yet, so opening has to create them.
class StoreTest : public ::testing::Test {
 protected:
  ScratchDir dir{"progress-store"};
  fs::path db = dir.path() / "work" / "nested" / "smart-clip.sqlite3";
  LocalProgressStore store = open_progress_store(db).value();
};

TEST_F(StoreTest, CreatesFolderChainAndTableAndKeepsRowsOnReopen) {
  EXPECT_TRUE(fs::is_regular_file(db));
  ASSERT_TRUE(mark_step_running(store, "asr", "fp"));
  // The second open comes after a row was written, so a table that was dropped or recreated on
  // open would lose it.
  ASSERT_TRUE(open_progress_store(db));
  ASSERT_TRUE(raw_row(db, "asr"));
  EXPECT_EQ(raw_row(db, "asr")->status, "running");
  // Write-ahead logging: a step's row lands without a sync of the database.
  EXPECT_TRUE(fs::exists(db.string() + "-wal"));
}

TEST_F(StoreTest, OpenFailsWithOsTextWhenAFileBlocksTheFolder) {
  // A plain file where a folder is needed makes the folder creation fail with ENOTDIR, which is
  // error 20.
  write_file(dir.path() / "blocker", "x");
  auto r = open_progress_store(dir.path() / "blocker" / "smart-clip.sqlite3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(StoreTest, RowTransitionsKeepAndReplaceTheRightColumns) {
  const fs::path out = dir.path() / "a.json";
  write_file(out, "{}");

  // failed on a new key: started == finished, no artifacts.
  ASSERT_TRUE(mark_step_failed(store, "s", "fp1", "boom"));
  Row r = *raw_row(db, "s");
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.started_at, r.finished_at);
  EXPECT_EQ(r.artifacts_json, "[]");
  EXPECT_EQ(r.metadata_json, R"({"input_fingerprint":"fp1"})");
  EXPECT_EQ(r.error, "boom");

  // A new fingerprint on an existing row: the finish time and the error of the failed run must go,
  // or the row would look ended while it runs.
  ASSERT_TRUE(mark_step_running(store, "s", "fp2"));
  r = *raw_row(db, "s");
  EXPECT_EQ(r.status, "running");
  EXPECT_FALSE(r.finished_at);
  EXPECT_EQ(r.error, "");
  // Kept to show that completing and then failing the step leaves the start time of this run
  // alone.
  const auto started = r.started_at;

  // The caller's metadata tries to set input_fingerprint itself. The store's own value must win,
  // since the reuse test compares that key; the other key, zeta, is kept.
  ASSERT_TRUE(mark_step_completed(store, "s", "fp2", {out}, json::Value{{"zeta", 1}, {"input_fingerprint", "caller"}}));
  r = *raw_row(db, "s");
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.started_at, started);
  EXPECT_TRUE(r.finished_at);
  EXPECT_EQ(r.artifacts_json, json::Value(std::vector<std::string>{out.string()}).dump());
  EXPECT_EQ(r.metadata_json, R"({"input_fingerprint":"fp2","zeta":1})");

  // failed after completed keeps started_at and the artifacts.
  ASSERT_TRUE(mark_step_failed(store, "s", "fp3", "later"));
  r = *raw_row(db, "s");
  EXPECT_EQ(r.started_at, started);
  EXPECT_EQ(r.artifacts_json, json::Value(std::vector<std::string>{out.string()}).dump());
  EXPECT_EQ(r.error, "later");

  // running on a completed row clears finished_at, artifacts and error.
  ASSERT_TRUE(mark_step_completed(store, "s", "fp3", {out}, json::Value(5)));
  // Metadata that is not an object, here the number 5, has no keys to merge, so just the
  // fingerprint is stored.
  EXPECT_EQ(raw_row(db, "s")->metadata_json, R"({"input_fingerprint":"fp3"})");
  ASSERT_TRUE(mark_step_running(store, "s", "fp3"));
  r = *raw_row(db, "s");
  EXPECT_FALSE(r.finished_at);
  EXPECT_EQ(r.artifacts_json, "[]");
  EXPECT_EQ(r.error, "");
}

// Checks when a recorded step may be skipped. Rows are inserted with plain SQL so that broken
// ones, such as unreadable metadata or a numeric fingerprint, can be tried as well.
TEST_F(StoreTest, ReuseTest) {
  const fs::path a = dir.path() / "a.json";
  const fs::path b = dir.path() / "b.json";
  write_file(a, "{}");
  write_file(b, "{}");
  // The recorded artifact is a.json, while the cases expect b.json. The two lists are separate
  // conditions, so a case can break one and leave the other intact.
  const std::string art = json::Value(std::vector<std::string>{a.string()}).dump();
  struct Case {
    const char* name;
    std::string status, artifacts_json, metadata_json;
    std::vector<fs::path> expected;
    bool reusable;
  };
  // A row is reusable when its status is exactly "completed", its fingerprint is a string equal to
  // the wanted one, and both the recorded files and the expected files exist. Broken metadata
  // means not reusable rather than an error.
  const Case cases[] = {
      {"completed, same fingerprint, files there", "completed", art, R"({"input_fingerprint":"fp"})", {b}, true},
      {"other fingerprint", "completed", art, R"({"input_fingerprint":"other"})", {}, false},
      {"fingerprint is a number", "completed", art, R"({"input_fingerprint":7})", {}, false},
      {"metadata not JSON", "completed", art, "{oops", {}, false},
      {"status in other case", "Completed", art, R"({"input_fingerprint":"fp"})", {}, false},
      {"running", "running", "[]", R"({"input_fingerprint":"fp"})", {}, false},
      {"recorded file deleted", "completed", R"(["/nonexistent/x"])", R"({"input_fingerprint":"fp"})", {b}, false},
      {"expected output missing", "completed", art, R"({"input_fingerprint":"fp"})", {dir.path() / "no"}, false},
      {"artifacts not strings: only expected outputs decide", "completed", "[1,2]", R"({"input_fingerprint":"fp"})",
       {b}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the key 'k', so the row of the case before has to go first.
    raw_exec(db, "delete from progress");
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* s = nullptr;
    // The time columns are left unset, and two cases must still be reusable: the decision doesn't
    // depend on them.
    sqlite3_prepare_v2(h, "insert into progress(step,status,artifacts_json,metadata_json) values('k',?1,?2,?3)", -1, &s,
                       nullptr);
    sqlite3_bind_text(s, 1, c.status.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, c.artifacts_json.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, c.metadata_json.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(h);
    EXPECT_EQ(load_step_checkpoint(store, "k", "fp", c.expected), c.reusable);
  }
  // An unknown step answers no, even with an empty list of expected files that could not fail by
  // itself.
  EXPECT_FALSE(load_step_checkpoint(store, "no-such-step", "fp", {}));
  // This store is built directly on a path whose folder doesn't exist, without
  // open_progress_store. An unreadable database also means "run the step again".
  EXPECT_FALSE(load_step_checkpoint(LocalProgressStore(dir.path() / "missing" / "x.sqlite3"), "k", "fp", {}));
  // A key holding SQL text is only a key.
  EXPECT_FALSE(load_step_checkpoint(store, "k' or '1'='1", "fp", {}));
}

// Adoption marks a step as completed from files that are already there, without running it. The
// files are checked before the write, so one missing file means an error that names it and no row
// at all.
TEST_F(StoreTest, AdoptionRecordsOrNamesTheMissingOutput) {
  const fs::path a = dir.path() / "a.json";
  write_file(a, "{}");
  auto r = adopt_existing_step_outputs(store, "audio_extract", "fp", {a, dir.path() / "b.wav"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot complete checkpoint audio_extract: artifact is missing: " + (dir.path() / "b.wav").string());
  EXPECT_FALSE(raw_row(db, "audio_extract"));

  // With no outputs there is nothing to be missing, so adoption succeeds. The added "adopted" key
  // doesn't get in the way of later reuse.
  ASSERT_TRUE(adopt_existing_step_outputs(store, "empty", "fp", {}));
  EXPECT_EQ(raw_row(db, "empty")->artifacts_json, "[]");
  EXPECT_EQ(raw_row(db, "empty")->metadata_json, R"({"adopted":true,"input_fingerprint":"fp"})");
  EXPECT_TRUE(load_step_checkpoint(store, "empty", "fp", {}));
}

// The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 123456000 ns
// fits in six digits; 123456700 ns does not and gets nine, with its zeros kept.
TEST(CheckpointTimestamp, FractionDigitsAndOffset) {
  struct Case {
    std::uint32_t ns;
    const char* text;
  };
  const Case cases[] = {{0, "2025-03-01T10:20:30+00:00"},
                        {123000000, "2025-03-01T10:20:30.123+00:00"},
                        {123456000, "2025-03-01T10:20:30.123456+00:00"},
                        {123456700, "2025-03-01T10:20:30.123456700+00:00"},
                        {1, "2025-03-01T10:20:30.000000001+00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checkpoint_timestamp(1740824430, c.ns), c.text);
  }
  // The clock's value can't be known here, so only the form is checked, with the same four
  // fraction lengths.
  EXPECT_TRUE(std::regex_match(checkpoint_timestamp_now(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

TEST(CheckpointTimestamp, ReadsBackAsSecondsSinceTheEpoch) {
  EXPECT_EQ(checkpoint_timestamp_seconds(checkpoint_timestamp(1740824430, 0)), 1740824430.0);
  // Near this value neighbouring doubles are about 2.4e-7 apart, so the last digits of the
  // fraction can't come back exactly and a tolerance is needed.
  EXPECT_NEAR(*checkpoint_timestamp_seconds(checkpoint_timestamp(1740824430, 123456700)), 1740824430.1234567, 1e-6);
  // Another offset names the same instant; a leap day and the epoch itself.
  EXPECT_EQ(checkpoint_timestamp_seconds("2025-03-01T12:20:30+02:00"), 1740824430.0);
  // A negative offset is added to reach UTC: midnight at -00:30 is 00:30 UTC, 1800 seconds after
  // 1709164800.
  EXPECT_EQ(checkpoint_timestamp_seconds("2024-02-29T00:00:00-00:30"), 1709166600.0);
  EXPECT_EQ(checkpoint_timestamp_seconds("1970-01-01T00:00:00+00:00"), 0.0);
  // The reader accepts just the form the store writes. A missing offset, "Z", a date that doesn't
  // exist, a dot without digits, a trailing blank and a one-digit month each give no value.
  for (const char* bad : {"", "2025-03-01", "2025-03-01T10:20:30", "2025-03-01T10:20:30Z", "2025-02-30T10:20:30+00:00",
                          "2025-03-01T10:20:30.+00:00", "2025-03-01T10:20:30+00:00 ", "2025-3-01T10:20:30+00:00"}) {
    EXPECT_FALSE(checkpoint_timestamp_seconds(bad)) << bad;
  }
}

TEST_F(StoreTest, StepTimesComeInTheOrderTheStepsStartedWithTheirDurations) {
  // b is inserted before a although it started later, so insertion order can't pass for start
  // order. The last two rows can't give a duration: one has no finish, the other has a start that
  // is no timestamp.
  raw_exec(db, "insert into progress(step,status,started_at,finished_at) values"
               "('b','completed','2025-03-01T10:00:05.500+00:00','2025-03-01T10:00:07+00:00'),"
               "('a','failed','2025-03-01T10:00:00+00:00','2025-03-01T10:00:05.250+00:00'),"
               "('running','running','2025-03-01T10:00:08+00:00',null),"
               "('garbled','completed','yesterday','2025-03-01T10:00:09+00:00')");
  const auto times = read_step_times(store);
  // Rows without two readable times are left out instead of being listed with a made-up duration.
  // A failed step still counts, since it has both.
  ASSERT_EQ(times.size(), 2U);
  EXPECT_EQ(times[0].step, "a");
  EXPECT_EQ(times[0].status, "failed");
  EXPECT_DOUBLE_EQ(times[0].seconds(), 5.25);
  EXPECT_EQ(times[1].step, "b");
  // From 5.5 to 7 seconds past the minute; the fraction of the start is part of the sum.
  EXPECT_DOUBLE_EQ(times[1].seconds(), 1.5);
  EXPECT_TRUE(read_step_times(LocalProgressStore(dir.path() / "missing.sqlite3")).empty());
  // Reading times must not leave an empty database behind where there was none.
  EXPECT_FALSE(fs::exists(dir.path() / "missing.sqlite3"));

  // A step run through the store gets both times, the finish not before the start.
  ASSERT_TRUE(mark_step_running(store, "live", "fp"));
  ASSERT_TRUE(mark_step_completed(store, "live", "fp", {}, json::Value::object()));
  const auto after = read_step_times(store);
  ASSERT_EQ(after.size(), 3U);
  // Its start is the current time, later than the fixed dates above, so it sorts to the end.
  EXPECT_EQ(after.back().step, "live");
  // Zero is allowed, because both marks can fall on the same clock reading.
  EXPECT_GE(after.back().seconds(), 0.0);
}

TEST_F(StoreTest, RunnerRecordsMissingOutputAndWriterFailure) {
  const fs::path present = dir.path() / "manifest.json";
  const fs::path missing = dir.path() / "sessions.json";
  write_file(present, "{}");
  // The body succeeds, yet the step fails because one promised file isn't there afterwards. The
  // error returned and the error in the row must be the same text.
  auto r = run_derived_artifacts_step(store, "fp", {present, missing}, [] { return Result<int>(7); });
  ASSERT_FALSE(r);
  const std::string want = "Checkpoint derived_artifacts did not create artifact: " + missing.string();
  EXPECT_EQ(r.error(), want);
  EXPECT_EQ(raw_row(db, "derived_artifacts")->status, "failed");
  EXPECT_EQ(raw_row(db, "derived_artifacts")->error, want);

  // The output exists this time, so the failure comes from the body alone and its text is passed
  // on unchanged.
  auto bad = run_derived_artifacts_step(store, "fp", {present}, [] { return Result<int>(fail("writer broke")); });
  EXPECT_EQ(bad.error(), "writer broke");

  // The failed row with the same fingerprint doesn't block a new attempt, and the body's own
  // result is handed through to the caller.
  auto ok = run_derived_artifacts_step(store, "fp", {present}, [] { return Result<int>(7); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_TRUE(load_step_checkpoint(store, "derived_artifacts", "fp", {}));
}

TEST_F(StoreTest, RunnerReportsBothTextsWhenTheFailureCannotBeRecorded) {
  // Another connection holds the write lock for longer than the busy wait.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  // The lock is taken inside the body, after the runner has written its "running" row and before
  // it tries to record the failure. Taken any earlier, it would block the first write instead.
  auto r = run_checkpointed_step(store, "s", "fp", {}, [&]() -> Result<void> {
    sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr);
    return fail("body failed");
  });
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "body failed; failed to persist checkpoint: database is locked");
  // The failure could not be written, so the row still says "running". The reuse test rejects that
  // status, so the step isn't mistaken for a finished one.
  EXPECT_EQ(raw_row(db, "s")->status, "running");
}

TEST_F(StoreTest, ConcurrentWritersFromManyThreadsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share one store and write 160 times in total: 8 threads, 10 steps, two marks
    // each. t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string step = "clip/" + std::to_string(t) + "/" + std::to_string(i);
        EXPECT_TRUE(mark_step_running(store, step, "fp"));
        EXPECT_TRUE(mark_step_completed(store, step, "fp", {}, json::Value::object()));
      }
    });
  }
  // The threads use the fixture's store, so they must end before it is read below and destroyed;
  // destroying an unjoined std::thread would also end the program.
  for (auto& th : threads) th.join();
  EXPECT_TRUE(load_step_checkpoint(store, "clip/7/9", "fp", {}));
  EXPECT_TRUE(load_step_checkpoint(store, "clip/0/0", "fp", {}));
}

TEST_F(StoreTest, ForgetStepsRemovesKeysAndPrefixesOnly) {
  // The key ending in X starts with the same text but has no slash. It shows that a full key
  // removes just itself and that a prefix matches exactly as written, slash included.
  for (const char* k : {"single_clip_precision", "single_clip_precision/a/request", "single_clip_precisionX", "asr"}) {
    ASSERT_TRUE(mark_step_completed(store, k, "fp", {}, json::Value::object()));
  }
  ASSERT_TRUE(forget_steps(db, {"single_clip_precision"}, {"single_clip_precision/"}));
  EXPECT_FALSE(raw_row(db, "single_clip_precision"));
  EXPECT_FALSE(raw_row(db, "single_clip_precision/a/request"));
  EXPECT_TRUE(raw_row(db, "single_clip_precisionX"));
  EXPECT_TRUE(raw_row(db, "asr"));
  // Nothing to forget counts as success, and the missing database is not created for it.
  EXPECT_TRUE(forget_steps(dir.path() / "absent.sqlite3", {"x"}, {}));
  EXPECT_FALSE(fs::exists(dir.path() / "absent.sqlite3"));
}

}  // namespace
}  // namespace qv::app
