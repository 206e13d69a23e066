/*
 * Exercises the client's side of an update: asking the service and reporting to it, starting the
 * helper program, and judging afterwards what the helper left behind. The service tests use a stub
 * server, and the hand-off tests run a small shell script in the helper's place. From the hand-off
 * on, everything goes through the "updater" folder in the data folder: the helper's state file,
 * the marker files and update.lock. The state, restart and startup gate tests write those files
 * themselves and vary who holds the lock, because a busy state or an "installing" marker counts
 * only while a running helper holds it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/file_lock.h"
#include "quorvane/update_request.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"
#include "update_helper/helper_state.h"
#include "update_helper/update_handoff.h"
#include "update_helper/update_service.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gives each test a data folder, a session log in it and a task store. TearDown resets the log
// while env_ still exists; after that the members go in reverse order, so the store is released
// before env_.
class UpdateClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = *app_data_dir();
    fs::create_directories(data_);
    init_session_log(data_);
    store_ = TaskStore::load_state_file(data_ / "state.json");
  }
  void TearDown() override { reset_session_log_for_tests(); }
  std::string session_log() const { return read_file(data_ / "logs" / ("client-" + session_log_date() + ".log")); }

  test::TempEnv env_{"update-client"};
  fs::path data_;
  std::unique_ptr<TaskStore> store_;
};

TEST_F(UpdateClientTest, CheckPostsSortedBodyAndAnswersTheServiceValueWhole) {
  // "force" is the string "true" and not a boolean, and "extra" is a member the client has no use
  // for. Both must reach the caller unchanged, while the log line checked below reports
  // force=false.
  test::StubServer stub({.answers = {{{"body", R"({"status":"optional_update","version":"0.2.0","force":"true","extra":[1]})"}}}});
  // Blanks on both sides and two closing slashes: the URL in the error text must show none of
  // them.
  const std::string server = " 127.0.0.1:" + std::to_string(stub.port()) + "// ";
  auto answer = check_client_update(*store_, {.serverUrl = server, .installId = "id-1", .currentVersion = "0.1.33",
                                              .platform = "linux-x86_64", .userId = "", .locale = "en-GB"});
  // Without a scheme the address gets https:// (service tokens never go in
  // clear by default): the plain loopback stub sees no request, and the
  // failure names the URL the service address normalises to.
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("(https://127.0.0.1:" + std::to_string(stub.port()) + "/updates/check)"),
            std::string::npos) << answer.error();
  // The client opens with a TLS handshake, which the plain stub cannot read as an HTTP request, so
  // nothing is recorded and the scripted answer is left for the next call.
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_NE(session_log().find("check_client_update request failed"), std::string::npos);

  auto ok = check_client_update(*store_, {.serverUrl = " " + stub.base_url() + "// ", .installId = "id-1",
                                          .currentVersion = "0.1.33", .platform = "linux-x86_64", .userId = "",
                                          .locale = "en-GB"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["extra"], json::Value::array({1}));
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/updates/check");
  // The members are in alphabetical order. The unset region is sent as null, while the empty
  // userId stays an empty string, so the two remain distinct for the service.
  EXPECT_EQ(requests[0]["body"],
            R"({"channel":"stable","currentVersion":"0.1.33","installId":"id-1","locale":"en-GB","platform":"linux-x86_64","region":null,"userId":""})");
  EXPECT_EQ(test::recorded_header(requests[0], "Content-Type"), "application/json");
  EXPECT_NE(session_log().find("check_client_update ok http=200 decision=optional_update target_version=0.2.0 "
                               "force=false has_download_url=false has_sha256=false"),
            std::string::npos);
}

TEST_F(UpdateClientTest, StatusErrorsAndBadJsonBecomeTheCommandTexts) {
  // The answers are used up in the order of the calls below: check, report, check, report. Adding
  // or moving a call shifts them all.
  test::StubServer stub({.answers = {{{"status", 503}, {"body", "busy"}},
                                     {{"status", 503}, {"body", "busy"}},
                                     {{"status", 200}, {"body", ""}},
                                     {{"status", 204}, {"body", ""}}}});
  UpdateCheckArgs check{.serverUrl = stub.base_url(), .installId = "i", .currentVersion = "1", .platform = "p"};
  auto failed = check_client_update(*store_, check);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Update check failed: 503 busy");
  UpdateReportArgs report{.serverUrl = stub.base_url(), .installId = "i", .platform = "p", .eventType = "error"};
  auto report_failed = report_client_update(*store_, report);
  ASSERT_FALSE(report_failed);
  EXPECT_EQ(report_failed.error(), "Failed to report update event: 503 busy");
  EXPECT_FALSE(check_client_update(*store_, check));  // empty 2xx body is no JSON
  EXPECT_TRUE(report_client_update(*store_, report));  // the report never reads its answer
  // The second request is the first report. Optional fields that were not set are sent as null and
  // not left out.
  EXPECT_EQ(stub.requests()[1]["body"],
            R"({"channel":"stable","currentVersion":null,"eventType":"error","installId":"i","message":null,"platform":"p","status":null,"targetVersion":null,"userId":null})");
}

TEST_F(UpdateClientTest, EmptyServerFailsAtTheSendStage) {
  auto failed = check_client_update(*store_, {.serverUrl = "", .installId = "i", .currentVersion = "1", .platform = "p"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("send request failed status=<none>")) << failed.error();
  EXPECT_NE(failed.error().find("connect_timeout_seconds=3"), std::string::npos);
}

TEST(DecodeAnswerText, FollowsBomThenCharsetThenUtf8) {
  struct Case {
    std::string bytes;
    std::string content_type;
    std::string text;
  };
  // A byte order mark wins over the charset label, as in the "latin1" row that still decodes as
  // UTF-8. Without a mark the label decides, and a missing or unknown label means UTF-8. Bytes
  // that do not decode become U+FFFD: in the last row 82 A0 is one character, FF is invalid and
  // the final 82 lacks its second byte, which makes two replacements. The UTF-16 rows give their
  // length because they contain zero bytes, and "a\xFF" "b" is split so that the b is not read as
  // part of the hex escape.
  const Case cases[] = {
      {"caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC"},
      {"\xEF\xBB\xBFok", "text/plain; charset=latin1", "ok"},
      {std::string("\xFF\xFEo\0k\0", 6), "application/json", "ok"},
      {std::string("\0o\0k", 4), "application/json; charset=utf-16be", "ok"},
      {"a\xFF" "b", "application/json; charset=no-such-label", "a\xEF\xBF\xBD" "b"},
      {"a\xFF", "not a media type", "a\xEF\xBF\xBD"},
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
      {"\x82\xA0\xFF\x82", "text/plain; charset=shift_jis", "\xE3\x81\x82\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_answer_text(c.bytes, c.content_type), c.text) << c.content_type;
}

// ---- hand-off to the helper ----

constexpr std::string_view kSha = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// Stands in for the helper program: records what it got and behaves as
// STUB_HELPER_MODE says.
constexpr std::string_view kStubHelper = R"(#!/bin/sh
out="$STUB_HELPER_OUT"
cp "$2" "$out/received.json"
echo "$#:$1" > "$out/args"
state="$(dirname "$2")/update-state.json"
put() { printf '%s' "$1" > "$state.tmp" && mv "$state.tmp" "$state"; }
case "$STUB_HELPER_MODE" in
  ready) put '{"state":"helper_ready","targetVersion":"1.4.0-beta_2"}'; sleep 2 ;;
  failed) put '{"state":"failed","targetVersion":"1.4.0-beta_2","error":"installer signature rejected"}'; exit 1 ;;
  installing) put '{"state":"installing","targetVersion":"1.4.0-beta_2"}'; sleep 5 ;;
  other) put '{"state":"downloading","targetVersion":"9.9.9"}'; sleep 5 ;;
  exit1) exit 1 ;;
  quiet) sleep 5 ;;
esac
)";

// Puts the stub script where the client looks for the helper and tells it through environment
// variables, which the started process inherits, how to behave and where to leave its records. The
// script finds the state file beside the request file. It writes a temporary file and renames it,
// so a client polling the state never reads half of it.
class HandoffTest : public UpdateClientTest {
 protected:
  void SetUp() override {
    UpdateClientTest::SetUp();
    fs::create_directories(out_);
    helper_ = env_.root() / "quorvane_update_helper";
    write_file(helper_, kStubHelper);
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(helper_, fs::perms::owner_all);
    vars_.set("QUORVANE_UPDATE_HELPER_PATH", helper_.string());
    vars_.set("STUB_HELPER_OUT", out_.string());
  }
  // 8 seconds leaves a slow machine time to start the script. Tests that expect the deadline to
  // pass give a shorter one.
  HandoffEnvironment environment(std::chrono::milliseconds timeout = std::chrono::seconds(8)) const {
    return {.app_data_dir = data_, .executable = "/opt/quorvane/bin/quorvane_app", .ready_timeout = timeout};
  }
  // An offer that passes all the checks. Its version uses a dot, a dash and an underscore, and its
  // checksum mixes upper and lower case.
  UpdateOffer offer() const {
    return {.updateMode = "force", .environment = "production", .currentVersion = "0.1.33",
            .targetVersion = "1.4.0-beta_2", .downloadUrl = "https://downloads.example/q.deb",
            .sha256 = std::string(kSha), .silent = false};
  }
  fs::path out_ = env_.root() / "stub-out";
  fs::path helper_;
  test::EnvScope vars_;
};

TEST_F(HandoffTest, HelperGetsTheExactRequestFileAndTheStartAnswersItsStatePath) {
  vars_.set("STUB_HELPER_MODE", "ready");
  // Stale files of an earlier run go before the start.
  for (auto name : {"installing", "relaunch-after-install", "restart-requested", "update-state.json"}) {
    // "1" is no usable state, so a start that read this old file could not take it for the new
    // helper's answer.
    write_file(data_ / "updater" / name, "1");
  }
  auto started = start_update_helper(offer(), environment());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->statePath, (data_ / "updater" / "update-state.json").string());
  EXPECT_TRUE(started->started);
  // update-state.json is left out here because the stub has written a new one by now.
  for (auto name : {"installing", "relaunch-after-install", "restart-requested"}) {
    EXPECT_FALSE(fs::exists(data_ / "updater" / name)) << name;
  }
  const fs::path request = data_ / "updater" / "update-request-1.4.0-beta_2.json";
  // Two arguments, --request and the file's path. The script writes its records before it reports
  // ready, so they can be read as soon as the start has returned.
  EXPECT_EQ(read_file(out_ / "args"), "2:--request\n");
  // Compared byte for byte, with the layout and the order of the members. The checksum is in lower
  // case although the offer's was mixed, mainPid is this test process, and installPath is the
  // folder of the executable.
  const std::string expected = std::string(R"({
  "schemaVersion": 1,
  "updateMode": "force",
  "environment": "production",
  "currentVersion": "0.1.33",
  "targetVersion": "1.4.0-beta_2",
  "downloadUrl": "https://downloads.example/q.deb",
  "sha256": "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
  "sizeBytes": null,
  "releaseNotes": null,
  "mainWindowBounds": null,
  "mainPid": )") + std::to_string(::getpid()) + R"(,
  "installPath": "/opt/quorvane/bin",
  "executablePath": "/opt/quorvane/bin/quorvane_app",
  "relaunchAfterInstall": true,
  "silent": false
})";
  // The script copied the request as its first step, so this shows that the file was complete when
  // the helper started. The next line shows that it is still in place afterwards.
  EXPECT_EQ(read_file(out_ / "received.json"), expected);
  EXPECT_EQ(read_file(request), expected);
  // The helper program's own reader accepts it.
  auto parsed = update::parse_update_request(expected);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->relaunchAfterInstall);
  // The started copy is a verified copy of the source.
  EXPECT_EQ(read_file(data_ / "updater" / "bin" / "quorvane-update-helper-1.4.0-beta_2"), read_file(helper_));
}

// The start's answer keeps the keys and order it always had; a path with a
// control character is still valid JSON.
TEST(UpdateHelperStartedAnswer, WritesStartedStatePathAndVersionAsJson) {
  struct Case {
    std::string path;
    std::string text;
  };
  for (const Case& c : {
           Case{"/data/updater/update-state.json", R"("/data/updater/update-state.json")"},
           Case{R"(C:\Users\a"b\update-state.json)", R"("C:\\Users\\a\"b\\update-state.json")"},
           Case{"/d/\xc3\xa9t\xc3\xa9/s.json", "\"/d/\xc3\xa9t\xc3\xa9/s.json\""},
           Case{"/d/a\tb\x01/s.json", R"("/d/a\tb\u0001/s.json")"},
       }) {
    SCOPED_TRACE(c.path);
    const std::string out = json::to_compact(UpdateHelperStarted{.statePath = c.path, .targetVersion = "1.2.3"});
    // The text comparison fixes the order of the keys, which a parsed comparison would not show.
    EXPECT_EQ(out, R"({"started":true,"statePath":)" + c.text + R"(,"targetVersion":"1.2.3"})");
    EXPECT_TRUE(nlohmann::json::accept(out));
  }
}

TEST_F(HandoffTest, HelperOutcomesGiveTheirTexts) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds timeout;
    std::string text;
  };
  // A failure the helper wrote down wins over its exit code: "failed" also exits with 1, but its
  // own text is reported. With no state written, the exit code is all there is to tell. In the
  // last three rows the script sleeps 5 seconds, so it is still running when the 1.2 seconds are
  // over; a state that is not ready, or one for another version, does not count as ready.
  const Case cases[] = {
      {"failed", std::chrono::seconds(8), "installer signature rejected"},
      {"exit1", std::chrono::seconds(8), "Update helper exited during startup with exit code: 1"},
      {"installing", std::chrono::milliseconds(1200), "Update helper did not become ready in time"},
      {"other", std::chrono::milliseconds(1200), "Update helper did not become ready in time"},
      {"quiet", std::chrono::milliseconds(1200), "Update helper did not become ready in time"},
  };
  // All passes share one data folder, and "exit1" follows "failed" without writing a state. Its
  // own text can only appear if the state of the pass before is no longer taken into account.
  for (const Case& c : cases) {
    vars_.set("STUB_HELPER_MODE", c.mode);
    auto started = start_update_helper(offer(), environment(c.timeout));
    ASSERT_FALSE(started) << c.mode;
    EXPECT_EQ(started.error(), c.text) << c.mode;
  }
}

TEST_F(HandoffTest, OfferChecksComeInOrder) {
  struct Case {
    std::string mode, environment, url, sha, version;
    bool silent;
    std::string text;
  };
  const std::string sha(kSha);
  // The first row breaks two rules, silent and environment, and must report the silent one. The
  // mode and the https scheme are matched with their case, the shortened checksum has 63 digits
  // instead of 64, and "+" is not allowed in a version.
  const Case cases[] = {
      {"force", "nowhere", "https://x", sha, "1.0", true, "Forced updates cannot run silently"},
      {"Force", "production", "https://x", sha, "1.0", false, "Invalid update mode"},
      {"optional", "prod", "https://x", sha, "1.0", false, "Invalid update environment"},
      {"optional", "test", "HTTPS://x", sha, "1.0", false, "Update download URL must use HTTPS"},
      {"optional", "test", "https://x", sha.substr(1), "1.0", false, "Update service returned an invalid SHA256"},
      {"optional", "test", "https://x", sha, "1.0+1", false, "Invalid update version"},
      {"optional", "test", "https://x", sha, "", false, "Invalid update version"},
  };
  for (const Case& c : cases) {
    UpdateOffer o{.updateMode = c.mode, .environment = c.environment, .currentVersion = "0.1",
                  .targetVersion = c.version, .downloadUrl = c.url, .sha256 = c.sha, .silent = c.silent};
    auto started = start_update_helper(o, environment());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
  }
  EXPECT_TRUE(fs::is_directory(data_ / "updater" / "bin"));  // made before the version check
}

// ---- state, restart, gate ----

// Holds update.lock as a running helper does: locked and the holder
// recorded (this test process, which runs). Locks belong to open files, so
// the lock tests of the code under test find it taken.
struct HelperLock {
  explicit HelperLock(const fs::path& lock) {
    fs::create_directories(lock.parent_path());
    auto taken = platform::FileLock::try_acquire(lock);
    // There are two ways to miss the lock: the attempt failed, or it worked and found the lock
    // taken. Either one would make the test meaningless, so both throw.
    if (!taken || !*taken) throw std::runtime_error("update.lock not taken");
    // Moved into the member so that the lock lasts as long as this object and ends with its scope.
    held.emplace(std::move(**taken));
    // The recorded holder is what sets a helper's lock apart from that of any other program, as
    // ForeignLock shows.
    if (!held->record_holder()) throw std::runtime_error("holder not recorded");
  }
  std::optional<platform::FileLock> held;
};

// Holds update.lock from another program that is not a helper.
struct ForeignLock {
  explicit ForeignLock(const fs::path& lock) {
    fs::create_directories(lock.parent_path());
    child = *platform::ChildProcess::spawn({.argv = {"flock", lock.string(), "sleep", "60"}});
    // The spawned program needs a moment to take the lock, so this waits up to 4 seconds until it
    // is seen as held. An error while looking counts as not held yet.
    for (int i = 0; i < 400 && !platform::is_file_lock_held(lock).value_or(false); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::optional<platform::ChildProcess> child;
};

// Fails every lock attempt of this process as a file system without locks does.
struct NoLocks {
  NoLocks() { platform::inject_file_lock_error_for_testing(ENOLCK); }
  // The injected error applies to the whole process, so it has to be cleared or later lock
  // attempts would fail as well.
  ~NoLocks() { platform::inject_file_lock_error_for_testing(0); }
};

TEST_F(UpdateClientTest, StateReadsTheFolderAsTheHelperLeftIt) {
  const fs::path updater = data_ / "updater";
  auto state = get_update_helper_state(data_);
  ASSERT_TRUE(state);
  // With no updater folder there has never been an update: that is the idle state and not an
  // error.
  EXPECT_EQ(state->dump(), R"({"state":"idle"})");

  // The files written here stay the same through the next checks. Only the holder of the lock
  // changes, and with it the answer.
  write_file(updater / "update-state.json", R"({"state":"waiting_for_main_exit","targetVersion":"2.0","progress":1.0})");
  write_file(updater / "restart-requested", "1");
  write_file(updater / "installing", "1");
  {
    HelperLock holder(updater / "update.lock");
    state = get_update_helper_state(data_);
    // While a helper runs, the restart-requested marker takes the place of the state in the file.
    EXPECT_EQ((*state)["state"], "restart_requested");
    EXPECT_EQ((*state)["message"], "Restart requested by the update helper");
  }
  {
    // Another program's lock is no helper's.
    ForeignLock other(updater / "update.lock");
    EXPECT_EQ((*get_update_helper_state(data_))["state"], "failed");
  }
  // Nobody holds the lock now, so the busy state in the file can no longer be true and is answered
  // as a failure. The version is still taken from the file.
  state = get_update_helper_state(data_);
  EXPECT_EQ((*state)["state"], "failed");
  EXPECT_EQ((*state)["message"], "Update helper stopped unexpectedly");
  EXPECT_EQ((*state)["error"], "The update helper exited before the update completed.");
  EXPECT_EQ((*state)["targetVersion"], "2.0");

  write_file(updater / "update-state.json", R"({"state":"succeeded"})");
  // A finished update stays finished: the missing helper turns only a busy state into a failure.
  EXPECT_EQ((*get_update_helper_state(data_))["state"], "succeeded");
  write_file(updater / "update-state.json", "{");
  // Broken JSON is an error for the caller, unlike a missing folder, which means idle.
  EXPECT_FALSE(get_update_helper_state(data_));
}

TEST_F(UpdateClientTest, StateKeepsTheHelpersOrderAndTellsAFolderInItsPlace) {
  const fs::path updater = data_ / "updater";
  write_file(updater / "update-state.json",
             R"({"state":"downloading","targetVersion":"2.0","receivedBytes":5,"error":null,"releaseNotes":"n"})");
  write_file(updater / "installing", "1");
  auto state = get_update_helper_state(data_);
  ASSERT_TRUE(state);
  // The dead helper's texts replace members in place; "message" was not there and comes last.
  EXPECT_EQ(state->dump(), R"({"state":"failed","targetVersion":"2.0","receivedBytes":5,)"
                           R"("error":"The update helper exited before the update completed.","releaseNotes":"n",)"
                           R"("message":"Update helper stopped unexpectedly"})");

  fs::remove(updater / "update-state.json");
  // A folder can be opened for reading on Linux but not read, which gives error 21. This must not
  // be mistaken for a missing state file.
  fs::create_directories(updater / "update-state.json");
  auto folder = get_update_helper_state(data_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  // The restart passes the same cause on behind its own words.
  auto restart = restart_for_update(data_, [] {});
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error(), "The update's state could not be read: Is a directory (os error 21)");
}

// Any failure to lock an opened file means held; one that cannot be opened does not.
TEST_F(UpdateClientTest, ALockFileThatCannotBeOpenedCountsAsNotHeld) {
  const fs::path updater = data_ / "updater";
  write_file(updater / "update-state.json", R"({"state":"downloading"})");
  write_file(updater / "installing", "1");
  fs::create_directories(updater / "update.lock");  // O_RDWR on a folder fails
  // The busy state becomes a failure because the lock counts as free. If the failed open counted
  // as held, this would still say "downloading", and the gate below would put off the startup.
  EXPECT_EQ((*get_update_helper_state(data_))["state"], "failed");
  EXPECT_FALSE(defer_startup_for_update(data_));
}

TEST_F(UpdateClientTest, RestartWritesTheRelaunchMarkerOnlyWhenReady) {
  const fs::path updater = data_ / "updater";
  // Counts the calls of the exit callback, which may happen only when the restart is accepted.
  int exits = 0;
  auto none = restart_for_update(data_, [&] { ++exits; });  // no updater folder at all
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No update is ready to install: the update helper has written no state in " +
                              updater.string() + " (No such file or directory (os error 2))");
  write_file(updater / "update-state.json", R"({"state":"downloading"})");
  auto refused = restart_for_update(data_, [&] { ++exits; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update is not ready to install");
  // A refused restart must leave no marker behind, or the relaunch would remain requested although
  // nothing was ready.
  EXPECT_FALSE(fs::exists(updater / "relaunch-after-install"));
  write_file(updater / "update-state.json", R"({"state":"ready"})");
  ASSERT_TRUE(restart_for_update(data_, [&] { ++exits; }));
  // One call after three attempts: neither refusal ran the callback.
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(read_file(updater / "relaunch-after-install"), "1");
}

TEST_F(UpdateClientTest, GateDefersOnlyWhileAHelperHoldsTheLock) {
  const fs::path updater = data_ / "updater";
  // Without an "installing" marker the application starts at once.
  EXPECT_FALSE(defer_startup_for_update(data_));
  write_file(updater / "installing", "1");
  HelperLock holder(updater / "update.lock");
  // The marker and a lock with a running, recorded holder together put off the startup. The gate
  // then asks for a relaunch through the same marker file that an accepted restart writes, and
  // leaves "installing" in place for the helper.
  EXPECT_TRUE(defer_startup_for_update(data_));
  EXPECT_EQ(read_file(updater / "relaunch-after-install"), "1");
  EXPECT_TRUE(fs::exists(updater / "installing"));
}

// A marker with no helper running behind it (killed during its run) is
// removed and the application starts, whatever holds update.lock or keeps it
// from being taken; the busy state it left turns into the failure.
TEST_F(UpdateClientTest, GateClearsAMarkerThatNoRunningHelperHolds) {
  const fs::path updater = data_ / "updater";
  struct Case {
    const char* name;
    // shared_ptr<void> lets one field keep holders of unrelated types, and still runs the right
    // destructor on release. The empty pointer stands for a free lock.
    std::function<std::shared_ptr<void>()> hold;
  } cases[] = {
      {"lock free", [] { return std::shared_ptr<void>(); }},
      {"held by another program", [&] { return std::make_shared<ForeignLock>(updater / "update.lock"); }},
      {"no locks on this file system", [] { return std::make_shared<NoLocks>(); }},
      {"held by a process that recorded itself and then ended",
       [&] {
         auto taken = platform::FileLock::try_acquire(updater / "update.lock");
         EXPECT_TRUE((*taken)->record_holder());
         // A record naming a process that has ended, as a killed helper leaves it.
         auto ended = *platform::ChildProcess::spawn({.argv = {"true"}});
         // The pid is noted before the wait. After the wait the process has been reaped, so the
         // number no longer names a running one; without it, an ended process could still be
         // listed as a zombie.
         const pid_t pid = ended.pid();
         (void)ended.wait();
         // Replaces the record of this running test process while the lock itself stays held, so
         // what is left is a held lock whose recorded holder is gone.
         write_file(updater / "update.lock", std::to_string(pid) + " 1\n");
         return std::make_shared<platform::FileLock>(std::move(**taken));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate removes the marker and rewrites the state, so each case has to lay out its files
    // afresh.
    fs::create_directories(updater);
    write_file(updater / "update-state.json", R"({"state":"installing","targetVersion":"2.0"})");
    write_file(updater / "installing", "1");
    fs::remove(updater / "relaunch-after-install");
    {
      // The holder has to live through both calls below. It is released at the end of this block,
      // before the next case tries the lock.
      const auto held = c.hold();
      EXPECT_FALSE(defer_startup_for_update(data_));
      EXPECT_EQ((*get_update_helper_state(data_))["state"], "failed");
    }
    EXPECT_FALSE(fs::exists(updater / "installing"));
    EXPECT_FALSE(fs::exists(updater / "relaunch-after-install"));
    // Reads the file itself and not the computed answer: the gate has stored the failure, so it
    // lasts beyond this start, and the target version is kept.
    const auto stored = json::parse_text(read_file(updater / "update-state.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["state"], "failed");
    EXPECT_EQ(stored->value("error", std::string()), "The update helper exited before the update completed.");
    EXPECT_EQ((*stored)["targetVersion"], "2.0");
  }
  EXPECT_NE(session_log().find("removed the marker of an update helper that is no longer running"),
            std::string::npos);
}

}  // namespace
}  // namespace qv::app
