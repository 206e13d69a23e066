/*
 * Drives TaskStore against real folders and compares what the store answers, what it holds in
 * memory (memory_of) and what lies on disk (file_of). Opening a second store on the same
 * environment stands for a restart, so tests damage, replace or age files between two open_store
 * calls. The first part covers loading, saving, setters and key protection. The later tests fill a
 * small disk, run setters from several threads and kill a saving child process, then check that
 * the file still agrees with the store or at least parses.
 */
#include "task_store/task_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "quorvane_test/small_disk.h"
#include "task_store/document_files.h"
#include "store_env.h"

namespace fs = std::filesystem;
using qv::AppConfig;
using qv::ClipTask;
using qv::StoreData;
using qv::app::TaskStore;
using TempEnv = qv::test::StoreEnv;

namespace {

// Builds a running task with fixed fields, so a test names just what it varies. The one-character
// updatedAt lets the setter test tell a renewed ten-digit time from the starting value by its
// length.
ClipTask make_task(std::string id, std::string created_at = "1700000000", double progress = 0.0) {
  ClipTask t;
  t.localId = std::move(id);
  t.userId = "anonymous";
  t.serverUrl = "https://service.example";
  t.sourceVideoPath = "/videos/source.mp4";
  t.previewVideoPath = "/tmp/preview.mp4";
  t.status = "running";
  t.progress = progress;
  t.message = "Working";
  t.createdAt = std::move(created_at);
  t.updatedAt = "1";
  return t;
}

// Puts the protection key inside the environment's own folder, so tests share no key, and one of
// them can delete and restore protect.key to lose and regain access to a sealed value.
qv::platform::ProtectOptions test_protection(const TempEnv& env) {
  qv::platform::ProtectOptions options;
  options.key_folder = env.app_dir();
  options.use_secret_service = false;
  return options;
}

// Each call loads state.json anew with the same key folder. Anything a second store knows must
// therefore have come through the disk.
std::unique_ptr<TaskStore> open_store(const TempEnv& env) {
  return TaskStore::load_state_file(env.app_dir() / "state.json", test_protection(env));
}

// Copies the data inside an update_data callback, so the copy is taken under the store's lock.
// update_data itself saves nothing, which makes this usable for seeing memory that is ahead of the
// file.
StoreData memory_of(TaskStore& store) {
  StoreData copy;
  EXPECT_TRUE(store.update_data([&](StoreData& d) { copy = d; }));
  return copy;
}

// Parses the file without going through a store, so a protected provider key comes back as its
// sealed text. A file that doesn't parse fails the test and yields empty data, so the caller's
// later checks still run.
StoreData file_of(const TempEnv& env) {
  auto data = qv::read_store_data(qv::test::read_file(env.app_dir() / "state.json"));
  EXPECT_TRUE(data.has_value()) << data.error();
  return data.value_or(StoreData{});
}

std::vector<std::string> ids_of(const std::vector<ClipTask>& tasks) {
  std::vector<std::string> ids;
  for (const ClipTask& t : tasks) ids.push_back(t.localId);
  return ids;
}

// Looks at the entry itself and not at a link's target. A link to a device thus counts as the
// link, and a dangling link still counts as present.
bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The mask keeps the set-user-id, set-group-id and sticky bits along with the permissions, so
// comparing with 0600 or 0700 also proves those bits are off. After a failed stat the zeroed
// struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(TaskStore, FirstStartCreatesAPrivateStateFileOnFirstInsert) {
  TempEnv env;
  auto store = open_store(env);
  EXPECT_TRUE(store->list_tasks().empty());
  EXPECT_EQ(store->config_snapshot(), std::nullopt);
  EXPECT_FALSE(fs::exists(env.app_dir())) << "loading never writes";

  ASSERT_TRUE(store->insert_task(make_task("a")));
  const std::string text = qv::test::read_file(env.app_dir() / "state.json");
  // rfind with position 0 can match just at the start, so this is a prefix test. It pins key
  // order, two-space indentation and the explicit null for a missing config.
  EXPECT_EQ(text.rfind("{\n  \"config\": null,\n  \"tasks\": [\n    {\n      \"localId\": \"a\",", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(mode_of(env.app_dir() / "state.json"), 0600u);
  EXPECT_EQ(mode_of(env.app_dir()), 0700u);
  // The exact listing also proves that the save left no temporary file behind; the reserve is the
  // one companion expected.
  EXPECT_EQ(qv::test::entries(env.app_dir()), (std::vector<std::string>{"state.json", "state.json.reserve"}));
}

TEST(TaskStore, AnExistingLooseFolderIsMadePrivateOnSave) {
  TempEnv env;
  fs::create_directories(env.app_dir());
  ::chmod(env.app_dir().c_str(), 0755);
  auto store = open_store(env);
  ASSERT_TRUE(store->insert_task(make_task("a")));
  EXPECT_EQ(mode_of(env.app_dir()), 0700u);
}

TEST(TaskStore, UnparsableStateFilesAreQuarantinedWithoutLosingEarlierCopies) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"half written", "{\n  \"config\": null,\n  \"tasks\": [\n    {\n      \"localId\": \"a\",",
       "EOF while parsing an object at line 5 column 21"},
      {"not UTF-8", "{\"config\":null,\"tasks\":[]}\xFF\xFE", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path state = env.app_dir() / "state.json";
    qv::test::write_file(state, c.bytes);
    // The capture has to surround the load, because the message is printed while the store opens
    // and not at the first use.
    testing::internal::CaptureStderr();
    auto store = open_store(env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to parse Quorvane state file " + state.string() + ": " + c.error + "\n");
    EXPECT_TRUE(store->list_tasks().empty());
    EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json.corrupt"), c.bytes);
    ASSERT_TRUE(store->insert_task(make_task("fresh")));
    EXPECT_EQ(ids_of(file_of(env).tasks), std::vector<std::string>{"fresh"});

    // A second bad file moves in front; the first copy is kept, not replaced.
    qv::test::write_file(state, "second bad file");
    testing::internal::CaptureStderr();
    auto again = open_store(env);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json.corrupt"), "second bad file");
    EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json.corrupt.1"), c.bytes);
  }
}

TEST(TaskStore, AnUnreadableStateFileIsSetAsideSilently) {
  TempEnv env;
  fs::create_directories(env.app_dir() / "state.json");  // a folder where the file should be
  testing::internal::CaptureStderr();
  auto store = open_store(env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(store->list_tasks().empty());
  // The folder is moved aside as it is, which frees the name. Without that, the insert below could
  // not put a regular file there.
  EXPECT_TRUE(fs::is_directory(env.app_dir() / "state.json.corrupt"));
  ASSERT_TRUE(store->insert_task(make_task("a")));
  EXPECT_TRUE(fs::is_regular_file(env.app_dir() / "state.json"));
}

TEST(TaskStore, LoadingRemovesOnlyStaleTemporariesOfInterruptedSaves) {
  TempEnv env;
  const fs::path dir = env.app_dir();
  for (const char* name : {"state.json.0123456789abcdef.tmp", "state.json.fedcba9876543210.tmp", "state.json.tmp",
                           "other.json.0123456789abcdef.tmp"}) {
    qv::test::write_file(dir / name, "partial");
  }
  // Removal needs both a matching name and age. The first file has both and goes. The fedcba one
  // keeps its fresh time and stays, since a save may still be writing it. The other two are just
  // as old but stay because of their names: one lacks the hexadecimal part, the other belongs to a
  // different document.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"state.json.0123456789abcdef.tmp", "state.json.tmp", "other.json.0123456789abcdef.tmp"}) {
    fs::last_write_time(dir / name, old);
  }
  auto store = open_store(env);
  EXPECT_EQ(qv::test::entries(dir), (std::vector<std::string>{"other.json.0123456789abcdef.tmp",
                                                              "state.json.fedcba9876543210.tmp", "state.json.tmp"}));
}

TEST(TaskStore, ListingIsNewestFirstByCreatedAtText) {
  TempEnv env;
  auto store = open_store(env);
  // createdAt is compared as text, so "999999999" sorts as newest: its first character 9 is above
  // the 1 of every ten-digit value here. The two equal times keep the order in which they were
  // inserted.
  for (const auto& [id, created] : std::vector<std::pair<std::string, std::string>>{
           {"old", "1600000000"}, {"tie-1", "1700000000"}, {"nine-digit", "999999999"},
           {"tie-2", "1700000000"}, {"new", "1800000000"}}) {
    ASSERT_TRUE(store->insert_task(make_task(id, created)));
  }
  EXPECT_EQ(ids_of(store->list_tasks()),
            (std::vector<std::string>{"nine-digit", "new", "tie-1", "tie-2", "old"}));

  // Inserting a known localId replaces the task in its place.
  ClipTask replaced = make_task("tie-1", "1700000000");
  replaced.message = "replaced";
  ASSERT_TRUE(store->insert_task(replaced));
  const StoreData file = file_of(env);
  // The file keeps insertion order; sorting happens for the listing alone. The replaced task stays
  // at index 1 and does not move to the end.
  EXPECT_EQ(ids_of(file.tasks), (std::vector<std::string>{"old", "tie-1", "nine-digit", "tie-2", "new"}));
  EXPECT_EQ(file.tasks[1].message, "replaced");
  EXPECT_EQ(store->find_task("tie-1")->message, "replaced");
  EXPECT_EQ(store->find_task("missing"), std::nullopt);
}

TEST(TaskStore, RemoveTask) {
  TempEnv env;
  auto store = open_store(env);
  // An unknown id is a success that holds no task, not an error, so value() is legal here and the
  // optional inside it is what's empty.
  ASSERT_EQ(store->remove_task("nobody").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(env.app_dir())) << "removing nothing writes nothing";

  ASSERT_TRUE(store->insert_task(make_task("a")));
  ASSERT_TRUE(store->insert_task(make_task("b")));
  ASSERT_TRUE(store->insert_task(make_task("c")));
  EXPECT_EQ(store->remove_task("b").value()->localId, "b");
  EXPECT_EQ(ids_of(file_of(env).tasks), (std::vector<std::string>{"a", "c"}));

  // A failed save puts the task back, at the end of the stored order.
  fs::remove(env.app_dir() / "state.json");
  // A folder now stands where the save must put its file, which makes the save fail with EISDIR,
  // number 21. Memory held a, c; taking a out leaves c, and putting it back after the failure
  // gives c, a.
  qv::test::write_file(env.app_dir() / "state.json/blocker", "x");
  EXPECT_EQ(store->remove_task("a").error(), "Is a directory (os error 21)");
  EXPECT_EQ(ids_of(memory_of(*store).tasks), (std::vector<std::string>{"c", "a"}));
}

TEST(TaskStore, Setters) {
  using Setter = std::function<qv::Result<std::optional<ClipTask>>(TaskStore&, const std::string&)>;
  struct Case {
    const char* name;
    double progress;
    // The setters take different arguments, so each case wraps its call in this common shape of
    // store and id.
    Setter setter;
    std::function<void(ClipTask&)> expect;  // turns the stored task into the expected one
  };
  // Marking a task failed keeps a valid progress such as 0.4 but turns -1 and NaN into 0. In the
  // edit path case the lone byte FF, invalid in UTF-8, is stored as the replacement character EF
  // BF BD. A failed render keeps the status completed and its progress of 0.92; the message and
  // error alone tell of the failure.
  const Case cases[] = {
      {"stopping for deletion", 0.5,
       [](TaskStore& s, const std::string& id) { return s.mark_task_stopping_for_deletion(id); },
       [](ClipTask& t) { t.message = "Stopping task before deletion"; }},
      {"failed keeps 0.4", 0.4, [](TaskStore& s, const std::string& id) { return s.mark_task_failed(id, "boom"); },
       [](ClipTask& t) { t.status = "failed", t.message = "Task failed", t.error = "boom"; }},
      {"failed raises -1 to 0", -1.0,
       [](TaskStore& s, const std::string& id) { return s.mark_task_failed(id, "boom"); },
       [](ClipTask& t) { t.status = "failed", t.progress = 0, t.message = "Task failed", t.error = "boom"; }},
      {"failed turns NaN into 0", std::nan(""),
       [](TaskStore& s, const std::string& id) { return s.mark_task_failed(id, "boom"); },
       [](ClipTask& t) { t.status = "failed", t.progress = 0, t.message = "Task failed", t.error = "boom"; }},
      {"resuming", 0.3, [](TaskStore& s, const std::string& id) { return s.mark_task_resuming(id); },
       [](ClipTask& t) { t.status = "queued", t.message = "Preparing to resume task", t.error.reset(); }},
      {"edit paths", 0.3,
       [](TaskStore& s, const std::string& id) { return s.set_task_edit_paths(id, "/e/edit-project.json", "/e/\xFF.json"); },
       [](ClipTask& t) { t.editProjectPath = "/e/edit-project.json", t.editedVideoSpecPath = "/e/\xEF\xBF\xBD.json"; }},
      {"render complete, task", 0.92,
       [](TaskStore& s, const std::string& id) { return s.mark_task_render_complete(id, "/out.mp4", std::nullopt, "/spec.json"); },
       [](ClipTask& t) {
         // With no clip id the render belongs to the whole task, so its videoSpecPath is replaced.
         t.status = "completed", t.progress = 1.0, t.message = "Local render complete";
         t.finalVideoPath = "/out.mp4", t.videoSpecPath = "/spec.json", t.error.reset();
       }},
      {"render complete, clip", 0.92,
       [](TaskStore& s, const std::string& id) { return s.mark_task_render_complete(id, "/out.mp4", "c1", "/spec.json"); },
       [](ClipTask& t) {
         // With a clip id, videoSpecPath is not in the expected changes: the task must still hold
         // /old-spec.json, while finalVideoPath is set in both cases.
         t.status = "completed", t.progress = 1.0, t.message = "Local render complete";
         t.finalVideoPath = "/out.mp4", t.error.reset();
       }},
      {"render failed", 0.92, [](TaskStore& s, const std::string& id) { return s.mark_task_render_failed(id, "bad"); },
       [](ClipTask& t) { t.status = "completed", t.message = "Local render failed", t.error = "bad"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    auto store = open_store(env);
    ClipTask task = make_task("t", "1700000000", c.progress);
    // The old error and spec path are there to be cleared, replaced or kept. With empty fields a
    // setter that forgot to reset the error would pass unnoticed.
    task.error = "old error";
    task.videoSpecPath = "/old-spec.json";
    ASSERT_TRUE(store->insert_task(task));

    EXPECT_EQ(c.setter(*store, "missing").value(), std::nullopt);
    auto changed = c.setter(*store, "t");
    ASSERT_TRUE(changed.has_value()) << changed.error();
    ASSERT_TRUE(changed->has_value());
    EXPECT_EQ((*changed)->updatedAt.size(), 10u) << "updatedAt renewed";
    ClipTask expected = task;
    c.expect(expected);
    // The new time can't be predicted, so it is taken from the answer. The two whole-task
    // comparisons that follow then catch a change to any other field, in the returned copy and in
    // the file.
    expected.updatedAt = (*changed)->updatedAt;
    EXPECT_EQ(**changed, expected);
    EXPECT_EQ(file_of(env).tasks.at(0), expected);
  }
}

TEST(TaskStore, NonFiniteProgressNeverReachesTheFile) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(store->insert_task(make_task("nan", "1", std::nan(""))));
  ASSERT_TRUE(store->insert_task(make_task("inf", "2", INFINITY)));
  const StoreData file = file_of(env);
  ASSERT_EQ(file.tasks.size(), 2u);
  EXPECT_EQ(file.tasks[0].progress, 0.0);
  EXPECT_EQ(file.tasks[1].progress, 0.0);
  // Cleaning must reach memory as well. A NaN left there would differ from the file's 0, and JSON
  // has no way to write NaN or infinity.
  EXPECT_EQ(memory_of(*store), file);
}

// A progress-only save writes when no save landed lately, is held in memory
// right after one, and the next save of any kind (here a failure) carries it.
TEST(TaskStore, ProgressSavesRightAfterASaveAreHeldUntilTheNextSave) {
  TempEnv env;
  auto store = open_store(env);
  const auto set_progress = [&](double progress) {
    ASSERT_TRUE(store->update_data([&](StoreData& d) { d.tasks.at(0).progress = progress; }));
  };
  // The task goes in through update_data because insert_task would save at once, and the following
  // progress save would then fall within the hold.
  ASSERT_TRUE(store->update_data([](StoreData& d) { d.tasks.push_back(make_task("a", "1", 0.1)); }));
  ASSERT_TRUE(store->save_progress_state());  // nothing landed yet: written
  EXPECT_EQ(file_of(env).tasks.at(0).progress, 0.1);

  // Taken before the save, so the time measured below is never shorter than the time since the
  // save really landed. If it is under the interval, the progress save was surely made within the
  // hold.
  const auto landed = std::chrono::steady_clock::now();
  ASSERT_TRUE(store->save_state_file());
  set_progress(0.4);
  ASSERT_TRUE(store->save_progress_state());
  if (std::chrono::steady_clock::now() - landed >= TaskStore::kProgressSaveInterval) {
    GTEST_SKIP() << "the machine took longer than the hold between two calls";
  }
  EXPECT_EQ(file_of(env).tasks.at(0).progress, 0.1);
  EXPECT_EQ(memory_of(*store).tasks.at(0).progress, 0.4);

  ASSERT_TRUE(store->mark_task_failed("a", "boom"));
  const ClipTask stored = file_of(env).tasks.at(0);
  EXPECT_EQ(stored.status, "failed");
  EXPECT_EQ(stored.progress, 0.4);
}

// Counts the innermost empty object as a level: depth 1 gives {}, depth 3 gives {"h":{"h":{}}}.
qv::json::Value nested_object(int depth) {
  qv::json::Value v = qv::json::Value::object();
  for (int i = 1; i < depth; ++i) v = qv::json::Value{{"h", std::move(v)}};
  return v;
}

TEST(TaskStore, StoresOnlyWhatItsReaderTakesBack) {
  TempEnv env;
  auto store = open_store(env);
  ClipTask fits = make_task("fits");
  // The levels above are the root object, the tasks array and the task object, so 125 levels here
  // make 128 in the file, the deepest that is accepted.
  fits.serverUploadHeaders = nested_object(125);  // three levels above it in the file
  ASSERT_TRUE(store->insert_task(fits));
  // 126 is the first depth refused. 128 would fit the file's total if the three outer levels were
  // not counted, so it shows that they are.
  for (int depth : {126, 128, 129}) {
    SCOPED_TRACE(depth);
    ClipTask deep = make_task("deep");
    deep.serverUploadHeaders = nested_object(depth);
    EXPECT_EQ(store->insert_task(deep).error(), "serverUploadHeaders of task deep nests deeper than 125 levels");
  }
  // Changed in place by another subsystem: the save refuses, the file stays readable.
  ASSERT_TRUE(store->update_data([](StoreData& d) { d.tasks[0].serverUploadHeaders = nested_object(126); }));
  EXPECT_EQ(store->save_state_file().error(), "serverUploadHeaders of task fits nests deeper than 125 levels");
  auto reopened = open_store(env);
  ASSERT_EQ(reopened->list_tasks().size(), 1u);
  EXPECT_EQ(reopened->list_tasks()[0], fits);
  EXPECT_FALSE(fs::exists(env.app_dir() / "state.json.corrupt"));
}

TEST(TaskStore, PoisonedLocksAnswerTheirTexts) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(store->insert_task(make_task("a")));
  // The exception passes through to the caller and leaves the lock poisoned for good. From then on
  // calls that return a Result answer with an error, while the plain reads below, which have no
  // place for one, throw PoisonedError.
  EXPECT_THROW((void)store->update_data([](StoreData&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  EXPECT_EQ(store->insert_task(make_task("b")).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(store->mark_task_failed("a", "x").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(store->save_state_file().error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(store->update_data([](StoreData&) {}).error(), "poisoned lock: another task failed inside");
  for (const auto& read : std::vector<std::function<void()>>{[&] { (void)store->list_tasks(); },
                                                             [&] { (void)store->find_task("a"); },
                                                             [&] { (void)store->config_snapshot(); }}) {
    try {
      read();
      ADD_FAILURE() << "a read of a poisoned store must not answer";
    } catch (const qv::PoisonedError& e) {
      EXPECT_STREQ(e.what(), "store poisoned");
    }
  }
}

TEST(TaskStore, ProviderApiKeyIsProtectedAtRest) {
  TempEnv env;
  AppConfig config = qv::default_app_config();
  config.userId = "u";
  config.serverUrl = "https://s";
  config.providerApiKey = "sk-clear-secret-123";
  {
    auto store = open_store(env);
    ASSERT_TRUE(store->replace_config(config));
  }
  const std::string text = qv::test::read_file(env.app_dir() / "state.json");
  // Searches the raw text of the whole file, so the key would be found in whatever field it had
  // leaked into.
  EXPECT_EQ(text.find("sk-clear-secret-123"), std::string::npos);
  EXPECT_NE(text.find("\"providerApiKey\": \"qvprot:v1:"), std::string::npos);
  EXPECT_EQ(open_store(env)->config_snapshot(), config);

  // A key found in clear (an older file) is read and written protected next time.
  std::string clear = qv::write_store_data_pretty(StoreData{config, {}});
  qv::test::write_file(env.app_dir() / "state.json", clear);
  auto store = open_store(env);
  EXPECT_EQ(store->config_snapshot()->providerApiKey, "sk-clear-secret-123");
  // Saving any change rewrites the whole document, so inserting a task is enough to get the clear
  // key sealed on disk.
  ASSERT_TRUE(store->insert_task(make_task("a")));
  EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json").find("sk-clear-secret-123"), std::string::npos);
  // The save swaps the protected text in only while writing: memory keeps the clear key.
  EXPECT_EQ(store->config_snapshot()->providerApiKey, "sk-clear-secret-123");
}

TEST(TaskStore, SpecialFilesInPlaceOfTheStateFileAreSetAsideAsDamaged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // A plain read would never finish on the first two: opening a fifo waits for a writer, and
  // /dev/zero has no end. The third is one byte over the size limit.
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"runaway size", [](const fs::path& p) {
         // The unnamed stream is destroyed at the end of this statement, so the brace is written
         // and the file closed before it is resized.
         std::ofstream(p) << "{";
         fs::resize_file(p, qv::app::kMaxDocumentBytes + 1);  // sparse: no real disk use
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    fs::create_directories(env.app_dir());
    const fs::path state = env.app_dir() / "state.json";
    c.make(state);
    testing::internal::CaptureStderr();
    auto store = open_store(env);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->list_tasks().empty());
    EXPECT_NE(err.find("failed to parse Quorvane state file"), std::string::npos) << err;
    EXPECT_FALSE(exists_no_follow(state));
    EXPECT_TRUE(exists_no_follow(env.app_dir() / "state.json.corrupt"));
    ASSERT_TRUE(store->insert_task(make_task("a")));
    EXPECT_EQ(file_of(env).tasks.size(), 1u);
  }
}

TEST(TaskStore, AnUnreadableProviderKeyIsKeptSealedUntilANewOneIsSaved) {
  TempEnv env;
  AppConfig config = qv::default_app_config();
  config.userId = "u";
  config.serverUrl = "https://s";
  config.providerApiKey = "sk-original";
  ASSERT_TRUE(open_store(env)->replace_config(config));
  // Reads the sealed text straight from the file, so equality means the stored value was carried
  // over untouched and not opened and sealed again.
  const auto sealed_of = [&] { return file_of(env).config->providerApiKey; };
  const std::string sealed = sealed_of();
  const fs::path key_file = env.app_dir() / "protect.key";
  const std::string original_key = qv::test::read_file(key_file);

  // The protection key is lost (a fresh key file): the sealed value no longer opens.
  fs::remove(key_file);
  {
    testing::internal::CaptureStderr();
    auto store = open_store(env);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("it is kept sealed and must be entered again"), std::string::npos) << err;
    EXPECT_TRUE(store->provider_key_unreadable());
    EXPECT_EQ(store->config_snapshot()->providerApiKey, "");
    ASSERT_TRUE(store->insert_task(make_task("a")));  // unrelated saves keep it as it was
    // This snapshot has an empty key because the sealed one couldn't be opened. Saving it back
    // must not be taken as a wish to erase the key, so the sealed text has to survive.
    AppConfig other = *store->config_snapshot();
    other.serverUrl = "https://other";
    ASSERT_TRUE(store->replace_config(other));
    EXPECT_EQ(sealed_of(), sealed);
  }
  // The old protection key comes back: the value opens again.
  qv::test::write_file(key_file, original_key);
  {
    auto store = open_store(env);
    EXPECT_FALSE(store->provider_key_unreadable());
    EXPECT_EQ(store->config_snapshot()->providerApiKey, "sk-original");
  }
  // Lost again, and this time the user enters a new key: that one is stored.
  fs::remove(key_file);
  auto store = open_store(env);
  AppConfig renewed = *store->config_snapshot();
  renewed.providerApiKey = "sk-renewed";
  // A non-empty key replaces the sealed value and ends the unreadable state.
  ASSERT_TRUE(store->replace_config(renewed));
  EXPECT_FALSE(store->provider_key_unreadable());
  EXPECT_NE(sealed_of(), sealed);
  EXPECT_EQ(open_store(env)->config_snapshot()->providerApiKey, "sk-renewed");
}

// What the next start reads of a task.
std::optional<ClipTask> stored_task(const fs::path& state, const std::string& id) {
  // A file that can't be parsed gives the same empty answer as an unknown id.
  for (const ClipTask& t : qv::read_store_data(qv::test::read_file(state)).value_or(StoreData{}).tasks) {
    if (t.localId == id) return t;
  }
  return std::nullopt;
}

// On a real full disk: a progress save fails without spending the reserve,
// so the failure that follows lands; a failure with neither room nor reserve
// stays in memory and lands once room comes back; then the reserve is made
// again.
TEST(TaskStoreFullDisk, TheFailureRecordLandsOnAFullDisk) {
  const auto disk = qv::test::small_disk("4m");
  if (!disk) return;
  const fs::path state = *disk / "data" / "state.json";
  const fs::path reserve = state.string() + ".reserve";
  qv::platform::ProtectOptions protection;
  protection.key_folder = state.parent_path();
  protection.use_secret_service = false;
  auto store = TaskStore::load_state_file(state, protection);
  // Both inserts come before the disk is filled, so the state file and its reserve already exist
  // when room runs out.
  ASSERT_TRUE(store->insert_task(make_task("a")));
  ASSERT_TRUE(store->insert_task(make_task("b")));
  const fs::path filler = *disk / "filler";
  ASSERT_EQ(qv::test::fill_disk(filler), ENOSPC);

  ASSERT_TRUE(store->update_data([](StoreData& d) { d.tasks[0].progress = 0.5; }));
  const auto progress = store->save_state_file();
  ASSERT_FALSE(progress);
  EXPECT_NE(progress.error().find("No space left on device (os error 28)"), std::string::npos) << progress.error();
  EXPECT_TRUE(exists_no_follow(reserve)) << "a progress save never spends the reserve";
  ASSERT_TRUE(store->mark_task_failed("a", "disk full"));
  EXPECT_EQ(stored_task(state, "a")->status, "failed");
  EXPECT_EQ(stored_task(state, "a")->error, "disk full");
  EXPECT_FALSE(store->failure_unsaved());

  // The reserve spent and the room it left taken at once (as a recorder on the disk does).
  fs::remove(reserve);
  const fs::path filler_2 = *disk / "filler-2";
  // A second filler takes whatever the reserve gave back, so the next failure record finds neither
  // free room nor a reserve to spend.
  ASSERT_EQ(qv::test::fill_disk(filler_2), ENOSPC);
  EXPECT_FALSE(store->mark_task_failed("b", "disk full again"));
  EXPECT_EQ(stored_task(state, "b")->status, "running");
  EXPECT_TRUE(store->failure_unsaved());
  fs::remove(filler);
  fs::remove(filler_2);
  // Nothing here asks the store to save again: the pending failure must land by itself once the
  // fillers are gone. The deadline turns a store that never retries into failed checks instead of
  // a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (store->failure_unsaved() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(stored_task(state, "b")->status, "failed");
  EXPECT_EQ(stored_task(state, "b")->error, "disk full again");
  EXPECT_GE(fs::file_size(reserve), 1u << 20);
}

TEST(StartupRecovery, TheListIsAnsweredOnce) {
  qv::app::StartupRecoveryList list;
  ASSERT_TRUE(list.set_list({make_task("a"), make_task("b")}));
  // A second list is accepted without error but changes nothing; the claim below still returns a
  // and b.
  ASSERT_TRUE(list.set_list({make_task("ignored")}));
  EXPECT_EQ(ids_of(list.claim_startup_recovery_tasks()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(list.claim_startup_recovery_tasks().empty());
  EXPECT_TRUE(list.has_list().value()) << "the stored list stays";

  qv::app::StartupRecoveryList early;
  EXPECT_TRUE(early.claim_startup_recovery_tasks().empty()) << "a claim before the list uses the claim up";
  ASSERT_TRUE(early.set_list({make_task("a")}));
  EXPECT_TRUE(early.claim_startup_recovery_tasks().empty());
}

TEST(TaskStoreConcurrency, ManyThreadsOfSettersLeaveTheFileEqualToMemory) {
  TempEnv env;
  auto store = open_store(env);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(store->insert_task(make_task("task-" + std::to_string(t))));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // may be captured by reference, since the threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread also touches its neighbour's task, so saves interleave with changes.
        const std::string own = "task-" + std::to_string(t);
        // The neighbour wraps around, so thread 7 works on task-0 and each task is changed by two
        // threads.
        const std::string other = "task-" + std::to_string((t + 1) % kThreads);
        const auto result = (i % 4 == 0) ? store->mark_task_failed(own, "e" + std::to_string(i))
                            : (i % 4 == 1) ? store->mark_task_resuming(other)
                            : (i % 4 == 2) ? store->set_task_edit_paths(own, "/p" + std::to_string(i), "/q")
                                           : store->mark_task_render_failed(other, "r");
        ASSERT_TRUE(result.has_value()) << result.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // If an older snapshot could land after a newer one, the file would lag behind memory after
  // these 1600 calls.
  EXPECT_EQ(file_of(env), memory_of(*store));
  EXPECT_EQ(qv::test::entries(env.app_dir()), (std::vector<std::string>{"state.json", "state.json.reserve"}))
      << "no temporary file left";
}

// The child saves without end until it is killed; whatever file survives must parse.
[[noreturn]] void save_forever(const TempEnv& env, unsigned seed) {
  // Each child loads what the previous one left, so a damaged file would be moved to
  // state.json.corrupt, which the test looks for at the end.
  auto store = open_store(env);
  std::mt19937 random(seed);
  for (int i = 0;; ++i) {
    // Drawing from 300 ids makes later inserts replace earlier tasks, which bounds the file.
    // Messages of 200 to 2199 characters make it grow and shrink between saves.
    ClipTask task = make_task("task-" + std::to_string(random() % 300), std::to_string(1700000000 + i));
    task.message.assign(200 + random() % 2000, 'm');
    (void)store->insert_task(task);
  }
}

TEST(TaskStoreCrashSafety, KilledInTheMiddleOfSavesTheFileStillParses) {
  TempEnv env;
  std::mt19937 random(42);
  int files_checked = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(env, static_cast<unsigned>(round));
    // Waits of 5 to 64 milliseconds spread the kills over different moments of loading and saving;
    // the fixed seed repeats the same waits in each run.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves the child was still saving when it was killed and had not ended by itself. SIGKILL
    // can't be caught, so it had no chance to tidy up.
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path state = env.app_dir() / "state.json";
    // A child killed before the very first save leaves no file. The folder is shared by all
    // rounds, so this is expected early on; the count at the end demands at least 31 checked files
    // out of 40 rounds.
    if (!fs::exists(state)) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    auto data = qv::read_store_data(qv::test::read_file(state));
    ASSERT_TRUE(data.has_value()) << data.error();
    ++files_checked;
  }
  EXPECT_GT(files_checked, 30);
  EXPECT_FALSE(fs::exists(env.app_dir() / "state.json.corrupt")) << "no reload ever found a damaged file";
}

}  // namespace
