// Whole runs of the update helper program against a loopback https stub: the
// installer downloaded, verified, run and the application started again, and
// every way a run fails with what it leaves behind.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "helper_fixture.h"
#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"
#include "quorvane/version.h"
#include "update_run.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

class UpdateRun : public ::testing::Test {
 protected:
  // The trust step comes before the fixture is built. When it gives a reason, GTEST_SKIP returns
  // at once, `f_` stays null and the test body is not run.
  void SetUp() override {
    if (auto why = UpdateHelperFixture::enter_private_trust()) GTEST_SKIP() << *why;
    f_ = std::make_unique<UpdateHelperFixture>();
  }

  // Scripted answers: the installer (or `installer_answer`), then its
  // signature (or `signature_answer`).
  void serve(const UpdateHelperFixture::Installer& installer, nlohmann::json installer_answer = {},
             nlohmann::json signature_answer = {}) {
    // A json made from `{}` is null, which here means "the normal answer". A test therefore passes
    // `{}` to keep one answer while it replaces the other.
    if (installer_answer.is_null()) installer_answer = {{"body_b64", b64(installer.bytes)}};
    if (signature_answer.is_null()) signature_answer = {{"body_b64", b64(installer.signature)}};
    // The path is set after the defaults, so a test's own answer holds just status, headers or
    // body and need not say which request it is for.
    installer_answer["match"] = {{"path", "/q.run"}};
    signature_answer["match"] = {{"path", "/q.run.sig"}};
    f_->stub().set_script(nlohmann::json::array({installer_answer, signature_answer}));
  }

  static std::string b64(const std::string& bytes) { return base64_encode(bytes); }

  // A helper run of a signed installer for an application that still runs
  // (`app`), once the helper has checked the installer and waits for it.
  struct WaitingRun {
    // Both processes are empty until start_waiting_run has spawned them.
    std::optional<platform::ChildProcess> app;
    std::optional<platform::ChildProcess> helper;
    fs::path request;
  };
  // The result goes through a parameter because gtest's ASSERT macros need a function that returns
  // void. They leave this function only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE;
  // otherwise they would go on with empty processes.
  void start_waiting_run(WaitingRun& run) {
    const auto installer = f_->make_installer();
    serve(installer);
    // A sleeping process plays the application. Its pid goes into the request as mainPid, and the
    // helper waits until the test ends that process.
    auto app = platform::ChildProcess::spawn({.argv = {"sleep", "600"}});
    ASSERT_TRUE(app) << app.error();
    run.app.emplace(std::move(*app));
    run.request = f_->write_request({{"sha256", installer.sha256}, {"mainPid", run.app->pid()}});
    auto helper = platform::ChildProcess::spawn(
        {.argv = {UpdateHelperFixture::helper_binary(), "--request", run.request.string()}});
    ASSERT_TRUE(helper) << helper.error();
    run.helper.emplace(std::move(*helper));
    const fs::path state_file = f_->updater_dir() / "update-state.json";
    // The loop has no time limit of its own: it ends when the state names the wait or when the
    // helper has ended. A state file that cannot be read yet just means another round.
    for (;;) {
      auto text = platform::read_file(state_file);
      if (text && text->find("\"waiting_for_main_exit\"") != std::string::npos) return;
      // This is both the pause between two reads and the check that the helper still lives, so a
      // helper that fails early ends the test with its state text instead of an endless loop.
      auto ended = run.helper->wait_for_ms(20);
      ASSERT_TRUE(ended && !*ended) << "the helper ended early: " << (text ? *text : text.error());
    }
  }

  std::unique_ptr<UpdateHelperFixture> f_;
};

TEST_F(UpdateRun, SilentRunInstallsRelaunchesAndLeavesOnlyTheLockAndTheState) {
  const auto installer = f_->make_installer();
  serve(installer);
  const auto request = f_->write_request({{"sha256", installer.sha256},
                                          {"sizeBytes", installer.bytes.size()},
                                          {"relaunchAfterInstall", true}});
  const auto out = f_->run_helper(request);
  EXPECT_TRUE(out.status.success()) << out.status.text() << " " << read_file(f_->updater_dir() / "update-state.json");
  // The file is written by the installer's own run, so it proves that the installer ran as well as
  // what it was given. Each argument is followed by a blank, hence the one at the end.
  EXPECT_EQ(read_file(f_->work() / "installer-args"), "--silent --update ");
  // The whole listing is compared, so a download, a signature, a request or a marker left behind
  // fails the test.
  EXPECT_EQ(entries(f_->updater_dir()), (std::vector<std::string>{"update-state.json", "update.lock"}));
  EXPECT_EQ(read_file(f_->updater_dir() / "update.lock"), "") << "a released lock names no holder";
  const std::string size = std::to_string(installer.bytes.size());
  // Compared as text and not as parsed JSON, so the order of the members, the indentation, the
  // form 1.0 and the missing newline at the end all count.
  EXPECT_EQ(read_file(f_->updater_dir() / "update-state.json"),
            "{\n"
            "  \"state\": \"succeeded\",\n"
            "  \"currentVersion\": \"0.1.33\",\n"
            "  \"targetVersion\": \"0.1.34\",\n"
            "  \"receivedBytes\": " + size + ",\n"
            "  \"totalBytes\": " + size + ",\n"
            "  \"progress\": 1.0,\n"
            "  \"message\": \"Update installed\",\n"
            "  \"error\": null,\n"
            "  \"releaseNotes\": \"Faster clips\",\n"
            "  \"silent\": true\n"
            "}");
  // Started on its own: it may still be starting when the helper has ended.
  for (int i = 0; i < 100 && !fs::exists(f_->work() / "relaunched"); ++i) {
    // A hundred rounds of 50 ms give the new process up to five seconds; the check after the loop
    // decides.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(f_->work() / "relaunched"));
  const auto requests = f_->stub().requests();
  // One request for the installer and one for its signature, with no repeats. The check is fatal
  // because the next line indexes the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(recorded_header(requests[0], "User-Agent"), "Quorvane-Update-Helper/" + std::string(kProductVersion));
}

TEST_F(UpdateRun, DownloadWithoutALengthAndTheRelaunchMarker) {
  const auto installer = f_->make_installer();
  // A chunked answer carries no Content-Length, and the request below gives no sizeBytes, so the
  // helper has no total to measure against.
  serve(installer, {{"body_b64", b64(installer.bytes)}, {"chunked", true}});
  const auto request = f_->write_request({{"sha256", installer.sha256}});
  // The request does not set relaunchAfterInstall; this file in the updater folder is the other
  // way to ask for it.
  write_file(f_->updater_dir() / "relaunch-after-install", "1");
  const auto out = f_->run_helper(request);
  ASSERT_TRUE(out.status.success()) << read_file(f_->updater_dir() / "update-state.json");
  const auto state = f_->state();
  EXPECT_EQ(state["state"], "succeeded");
  // With no known length the final state says 0 of null, not the number of bytes that came in.
  // Only `progress` still shows the end, as 1.0.
  EXPECT_EQ(state["receivedBytes"], 0);
  EXPECT_TRUE(state["totalBytes"].is_null());
  EXPECT_EQ(state["progress"], 1.0);
  for (int i = 0; i < 100 && !fs::exists(f_->work() / "relaunched"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(f_->work() / "relaunched")) << "the marker asks for the relaunch";
  // The marker counts for one run: left in place, it would ask for a relaunch after the next
  // update too.
  EXPECT_FALSE(fs::exists(f_->updater_dir() / "relaunch-after-install"));
}

// Each row changes one thing about a run that would otherwise succeed. In the last row the checks
// pass and the installer itself fails, so there alone `installer_ran` is true.
TEST_F(UpdateRun, FailedDownloadsAndChecksNeverRunTheInstaller) {
  struct Case {
    const char* name;
    // Laid over the right digest, so a row can also replace the digest itself. Null when the row
    // changes nothing.
    nlohmann::json request_changes;  // beyond the right digest
    nlohmann::json installer_answer;
    nlohmann::json signature_answer;
    bool foreign_signature = false;
    int installer_exit = 0;
    // The open end is for texts with a part that differs from run to run, such as how many bytes
    // had arrived when the download was stopped.
    std::string error;  // the whole text, or its start when it ends in "..."
    bool installer_ran = false;
  };
  // Made before the table because an expected text holds its size. The loop makes the installer
  // again for each row, and the size row uses the same arguments as this call.
  const auto good = f_->make_installer();
  const std::string size = std::to_string(good.bytes.size());
  // The stub's plain http side does not exist: a followed redirect would fail otherwise.
  const nlohmann::json to_http = {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/q"}}}};
  // The wrong digest is 64 hex digits, so it fails by its value and not by its form. The endless
  // body declares 268435456 bytes against a request for 80, so waiting for the whole body would
  // show as a very long run.
  std::vector<Case> cases = {
      {"size smaller than sent", {{"sizeBytes", 10}}, {}, {}, false, 0,
       "update size mismatch: expected 10, received " + size},
      {"endless body past the size", {{"sizeBytes", 80}},
       {{"body_file", "/dev/zero"}, {"headers", {{"Content-Length", "268435456"}}}}, {}, false, 0,
       "update size mismatch: expected 80, received ..."},
      {"digest differs", {{"sha256", std::string(64, 'A')}}, {}, {}, false, 0, "update SHA256 verification failed"},
      {"signed by another key", {}, {}, {}, true, 0, "update is not signed by a trusted Quorvane key"},
      {"no signature", {}, {}, {{"status", 404}}, false, 0,
       "update signature could not be downloaded: HTTP status client error (404 Not Found) for url (" +
           f_->url("/q.run.sig") + ")"},
      {"installer redirected to http", {}, to_http, {}, false, 0,
       "error following redirect for url (" + f_->url("/q.run") + ")"},
      {"signature redirected to http", {}, {}, to_http, false, 0,
       "update signature could not be downloaded: error following redirect for url (" + f_->url("/q.run.sig") + ")"},
      {"server error", {}, {{"status", 503}, {"body", "busy"}}, {}, false, 0,
       "HTTP status server error (503 Service Unavailable) for url (" + f_->url("/q.run") + ")"},
      {"installer fails", {}, {}, {}, false, 3, "installer failed with exit code: 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state and the installer's record of the row before are removed first; otherwise an old
    // "failed" or an old installer-args could answer for this row.
    fs::remove_all(f_->updater_dir());
    fs::remove(f_->work() / "installer-args");
    const auto installer = f_->make_installer(c.installer_exit, c.foreign_signature ? f_->foreign_key() : fs::path());
    serve(installer, c.installer_answer, c.signature_answer);
    // The right digest goes in first and the row's changes over it. The null check is needed
    // because nlohmann's update() throws when it is given null.
    nlohmann::json changes = {{"sha256", installer.sha256}};
    if (!c.request_changes.is_null()) changes.update(c.request_changes);
    const auto request = f_->write_request(changes);
    const auto out = f_->run_helper(request);
    EXPECT_EQ(out.status.code, 1);
    const auto state = f_->state();
    EXPECT_EQ(state["state"], "failed");
    // The three dots are cut off before the comparison: "received ..." is matched up to and
    // including the blank after "received".
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(state["error"].get<std::string>().starts_with(c.error.substr(0, c.error.size() - 3)))
          << state["error"];
    } else {
      EXPECT_EQ(state["error"], c.error);
    }
    // For a null json, contains() is false, so this block is for the two rows that declare a size,
    // 10 and 80 bytes.
    if (c.request_changes.contains("sizeBytes")) {
      std::error_code ec;
      EXPECT_LE(fs::file_size(f_->updater_dir() / "Quorvane-0.1.34", ec), c.request_changes["sizeBytes"])
          << "nothing is kept past the declared size";
    }
    EXPECT_EQ(state["message"], "Update failed");
    EXPECT_EQ(state["progress"], 0.0);
    EXPECT_EQ(fs::exists(f_->work() / "installer-args"), c.installer_ran);
    EXPECT_FALSE(fs::exists(f_->updater_dir() / "installing"));
    EXPECT_TRUE(fs::exists(request)) << "the request stays for another try";
  }
}

// Whatever is done to the downloaded file after its checks, by a swap or by
// writing into it, the bytes that were checked are the bytes run.
TEST_F(UpdateRun, AnInstallerChangedAfterItsCheckIsNeverRun) {
  const fs::path installed = f_->updater_dir() / "Quorvane-0.1.34";
  // The script's one effect is the file other-ran, so that file's absence shows that the changed
  // bytes were not run.
  const std::string other_script = "#!/bin/sh\ntouch '" + (f_->work() / "other-ran").string() + "'\n";
  struct Case {
    const char* name;
    // Runs while the helper waits, after its checks and before it starts the installer.
    std::function<void()> tamper;
  } cases[] = {
      {"another file renamed into its place",
       [&] {
         const fs::path other = f_->work() / "other.sh";
         write_file(other, other_script);
         // The replacement is made executable so that missing permission cannot be what keeps it
         // from running.
         fs::permissions(other, fs::perms::owner_all);
         // A rename puts another file under the name and leaves the old file's content untouched.
         // The other case keeps the file and changes its content, so a helper must withstand both.
         fs::rename(other, installed);
       }},
      {"written into in place",
       [&] {
         // Opening with `in` as well as `out` keeps the file from being truncated, so the bytes
         // change inside the same file. It also makes the open fail when the file is missing,
         // which the next line would report.
         std::ofstream out(installed, std::ios::binary | std::ios::in | std::ios::out);
         ASSERT_TRUE(out);
         // The newlines overwrite more of the checked script, so less of it is left to follow the
         // new lines.
         out << other_script << std::string(200, '\n');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty updater folder. The state file matters most: an old one would
    // let start_waiting_run return before the new helper has checked anything.
    fs::remove_all(f_->updater_dir());
    fs::create_directories(f_->updater_dir());
    fs::remove(f_->work() / "installer-args");
    WaitingRun run;
    ASSERT_NO_FATAL_FAILURE(start_waiting_run(run));
    auto& app = run.app;
    auto& helper = run.helper;
    const fs::path state_file = f_->updater_dir() / "update-state.json";
    // The application's lock test sees a helper at work.
    EXPECT_TRUE(platform::attempt_file_lock(f_->updater_dir() / "update.lock").holder_alive);
    // The order is the point of the test: the helper has reached its wait, the file is changed,
    // and only then does the application's end let the helper go on.
    c.tamper();
    // The wait that follows reaps the child: until then a killed process keeps its pid and could
    // still look alive to the helper.
    ASSERT_TRUE(app->kill());
    (void)app->wait();
    auto status = helper->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << read_file(state_file);
    EXPECT_FALSE(fs::exists(f_->work() / "other-ran"));
    // Together with the check above this tells the two outcomes apart: the helper did not merely
    // refuse the changed file, it ran the content that it had checked.
    EXPECT_EQ(read_file(f_->work() / "installer-args"), "--silent --update ") << "the checked installer ran";
  }
}

TEST_F(UpdateRun, RefusedRequestsAndFoldersWriteTheirFailureBesideTheRequest) {
  // No path at all: nothing is written anywhere.
  auto bare = platform::run_process({.argv = {UpdateHelperFixture::helper_binary(), "--request"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status.code, 1);
  // The state is written beside the request, and without a path there is no such place, so the
  // exit code is the only sign.
  EXPECT_TRUE(entries(f_->updater_dir()).empty());

  const fs::path elsewhere = f_->work() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path read_only = f_->work() / "read-only";
  // The rows share one updater folder and run in order, so what a row leaves there is met by the
  // rows after it.
  struct Case {
    const char* name;
    // Called in the loop and not while the table is built, so each row's files are made just
    // before its own run.
    std::function<fs::path()> make;
    // Where the state is expected: the request's own folder, which for the first row is not the
    // updater folder.
    fs::path folder;
    std::string error_start;
  } cases[] = {
      {"outside the updater folder", [&] { return f_->write_request({}, elsewhere); }, elsewhere,
       "update request is outside the Quorvane updater directory"},
      {"missing file", [&] { return f_->updater_dir() / "update-request-9.json"; }, f_->updater_dir(),
       "failed to read update request: No such file or directory (os error 2)"},
      {"not UTF-8",
       [&] {
         // The byte 0xff occurs nowhere in UTF-8, so the text is refused before it is parsed as
         // JSON.
         write_file(f_->updater_dir() / "r.json", "{\"schemaVersion\": \"\xff\"}");
         return f_->updater_dir() / "r.json";
       },
       f_->updater_dir(), "failed to read update request: stream did not contain valid UTF-8"},
      {"duplicate member",
       [&] {
         // Both members have the same value; the repeated name alone is enough for the refusal.
         write_file(f_->updater_dir() / "r.json", R"({"schemaVersion": 1, "schemaVersion": 1})");
         return f_->updater_dir() / "r.json";
       },
       f_->updater_dir(), "invalid update request: duplicate field `schemaVersion` at line 1 column"},
      {"check fails", [&] { return f_->write_request({{"environment", "staging"}}); }, f_->updater_dir(),
       "invalid update environment"},
      {"system-wide install",
       [&] {
         fs::create_directories(read_only);
         // A read-only mount refuses writes even to root, which permission bits would not. The
         // mount needs the rights that the fixture's private set-up gives.
         EXPECT_EQ(::mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
         return f_->write_request(
             {{"installPath", read_only.string()}, {"executablePath", (read_only / "quorvane_app").string()}});
       },
       f_->updater_dir(), "Quorvane is installed in "},
      {"install folder climbs with ..",
       [&] {
         // Both paths lead back to the work folder by their text, yet they are refused for how
         // they are written.
         return f_->write_request({{"installPath", (f_->work() / "sub" / "..").string()},
                                   {"executablePath", (f_->work() / "sub" / ".." / "quorvane_app").string()}});
       },
       f_->updater_dir(), "update request is refused: installPath must be an absolute folder without \"..\" segments"},
      {"relative install folder",
       [&] { return f_->write_request({{"installPath", "work"}, {"executablePath", "work/quorvane_app"}}); },
       f_->updater_dir(), "update request is refused: installPath must be an absolute folder"},
      {"another program to relaunch", [&] { return f_->write_request({{"executablePath", "/bin/sh"}}); },
       f_->updater_dir(), "update request is refused: executablePath must be Quorvane's own program "},
      {"the program named through ..",
       [&] { return f_->write_request({{"executablePath", (f_->work() / "sub" / ".." / "quorvane_app").string()}}); },
       f_->updater_dir(), "update request is refused: executablePath must be Quorvane's own program "},
      {"lock file cannot be opened",
       [&] {
         // An earlier run may have left a lock file here, and a directory cannot be made over a
         // file. Opening a directory for writing then fails with error 21. The directory stays, so
         // a row added below this one would meet it too.
         fs::remove(f_->updater_dir() / "update.lock");
         fs::create_directories(f_->updater_dir() / "update.lock");
         return f_->write_request();
       },
       f_->updater_dir(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the failure written for the row before could be read as this row's.
    fs::remove(c.folder / "update-state.json");
    const auto out = f_->run_helper(c.make());
    EXPECT_EQ(out.status.code, 1);
    const auto state = f_->state(c.folder);
    EXPECT_EQ(state["state"], "failed");
    EXPECT_TRUE(state["error"].get<std::string>().starts_with(c.error_start)) << state["error"];
    EXPECT_FALSE(fs::exists(c.folder / "installing"));
  }
  // The namespace outlives the test.
  ::umount(read_only.c_str());
  EXPECT_TRUE(f_->stub().requests().empty()) << "nothing is downloaded for a refused request";
}

TEST_F(UpdateRun, ASecondHelperLeavesTheRunningOnesStateAlone) {
  // The test process itself holds the lock until the end of the test. The two checks differ: the
  // first is for an error, the second for a lock that somebody else has.
  auto lock = platform::FileLock::try_acquire(f_->updater_dir() / "update.lock");
  ASSERT_TRUE(lock && *lock);
  ASSERT_TRUE((*lock)->record_holder());  // as a running helper does
  // The state and the marker stand for those of the running update, so each of them must be
  // unchanged afterwards. The second helper reports its failure by exit code alone.
  write_file(f_->updater_dir() / "update-state.json", "{\"state\": \"downloading\"}");
  write_file(f_->updater_dir() / "installing", "1");
  const auto out = f_->run_helper(f_->write_request());
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(read_file(f_->updater_dir() / "update-state.json"), "{\"state\": \"downloading\"}");
  EXPECT_TRUE(fs::exists(f_->updater_dir() / "installing"));
  EXPECT_TRUE(f_->stub().requests().empty());
}

// A lock that no helper holds is not another update: the run fails with its
// own text, which replaces the busy state a killed helper left, and the
// killed helper's marker goes.
TEST_F(UpdateRun, ALockThatNoHelperHoldsFailsTheRunWithItsCause) {
  const fs::path updater = f_->updater_dir();
  const fs::path lock = updater / "update.lock";
  // Checks the three things that each failed run here must leave: the state "failed", an error
  // that starts as given, and no `installing` marker.
  const auto expect_failed = [&](const std::string& error_start) {
    const auto state = f_->state();
    EXPECT_EQ(state["state"], "failed");
    EXPECT_TRUE(state["error"].get<std::string>().starts_with(error_start)) << state["error"];
    EXPECT_FALSE(fs::exists(updater / "installing"));
  };
  {
    SCOPED_TRACE("a helper killed during its run, then the lock held by another program");
    WaitingRun run;
    ASSERT_NO_FATAL_FAILURE(start_waiting_run(run));
    ASSERT_TRUE(platform::attempt_file_lock(lock).holder_alive);
    // A killed process cannot tidy up. The system drops its lock, but its marker and its record in
    // the lock file stay for the next run to deal with.
    ASSERT_TRUE(run.helper->kill());
    ASSERT_TRUE(fs::exists(updater / "installing"));
    EXPECT_FALSE(read_file(lock).empty()) << "the killed helper's record stays";

    // The flock program holds the lock while sleep runs and writes no record, so the lock is held
    // while the only record in it is the dead helper's.
    auto other = platform::ChildProcess::spawn({.argv = {"flock", lock.string(), "sleep", "60"}});
    ASSERT_TRUE(other) << other.error();
    // Up to four seconds for the new process to take the lock; a failed query counts as not held.
    for (int i = 0; i < 400 && !platform::is_file_lock_held(lock).value_or(false); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lock is held, yet no live helper holds it. This is what separates the case from the one
    // of a second helper, where the state must be left alone.
    EXPECT_FALSE(platform::attempt_file_lock(lock).holder_alive);
    // The killed helper's own request is used again, as when the update is tried once more.
    const auto out = f_->run_helper(run.request);
    EXPECT_EQ(out.status.code, 1);
    expect_failed("the update lock " + lock.string() +
                  " is held by another program, not by a Quorvane update; end that program");
    (void)other->kill();
  }
  {
    SCOPED_TRACE("no locks on this file system");
    // A busy state and a marker as a killed helper leaves them; both must be gone once the failure
    // is recorded.
    write_file(updater / "update-state.json", "{\"state\": \"installing\"}");
    write_file(updater / "installing", "1");
    const fs::path request = f_->write_request();
    // The injected error works inside this process only, so the update is called directly here and
    // not through the helper program. It is set back to 0 before the checks, since a failed ASSERT
    // would leave the test with it still on.
    platform::inject_file_lock_error_for_testing(ENOLCK);
    auto run = update::run_update(request, {});
    platform::inject_file_lock_error_for_testing(0);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "the update lock " + lock.string() +
                               " cannot be taken (No locks available (os error 37)): the file system of Quorvane's "
                               "data folder gives no file locks, so an update cannot run from it safely; update "
                               "Quorvane by installing the new version by hand");
    // run_update only returns its error; this separate call puts it into the state file and must
    // come before the check of that file.
    update::record_update_failure(request, run.error());
    expect_failed("the update lock ");
  }
}

}  // namespace
}  // namespace qv::test
