// The shell commands run by the command harness as a child process, with a
// recording xdg-open first on PATH and no session bus (so a reveal falls back
// to opening the folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane/records.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The exit code stays -1 when the harness could not be run or ended without a code.
struct HarnessRun {
  int exit_code = -1;
  std::string answer;  // the last line without its line feed
};

class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_argv_recorder(env_, bin_, "xdg-open", argv_log_);
  }

  // Runs one command in a fresh child process and returns its exit code and last output line.
  // Whatever a test changes in the environment or the data folder must be in place before this
  // call.
  HarnessRun harness(const std::string& command, const json& args) {
    auto out = platform::run_process(
        {.argv = {QV_COMMAND_HARNESS, "--app-data", data_dir().string(), "--args", args.dump(), command}});
    // The fatal ASSERT macros need a void function, so a failed start is recorded here and an
    // empty run is returned.
    EXPECT_TRUE(out.has_value()) << out.error();
    if (!out) return {};
    std::string text = out->stdout_text;
    if (text.ends_with('\n')) text.pop_back();
    // Keeps what follows the last line feed. After the final one is removed, "note\nnull" has its
    // line feed at 4, so the text from 5 on, "null", is the answer; a single line is returned
    // whole.
    return {out->status.code.value_or(-1), text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1)};
  }

  // The argument lists xdg-open was started with, oldest first; cleared. The
  // opener is not awaited for long, so its record may come a little later.
  std::vector<std::vector<std::string>> opened(std::size_t expected = 0) {
    // Waits up to 500 times 20 ms, about 10 s, for the expected number of lines. With the default
    // of 0 it does not wait, so a check for "nothing opened" looks at the log once.
    for (int i = 0; i < 500 && std::ranges::count(test::read_file(argv_log_), '\n') < std::ptrdiff_t(expected); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(test::read_file(argv_log_));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line)["args"]);
    // Deleting the log makes the next call report only what was started after this one.
    fs::remove(argv_log_);
    return out;
  }

  std::string session_logs() const {
    std::string all;
    for (const auto& name : test::entries(data_dir() / "logs")) all += test::read_file(data_dir() / "logs" / name);
    return all;
  }

  fs::path data_dir() const { return temp_.app_dir(); }

  void add_task(const std::string& id, const fs::path& source) {
    // Goes through the store itself, on the state file in the same data folder that harness()
    // passes to the child, so the command can look the task up by its id.
    auto store = TaskStore::load_state_file(data_dir() / "state.json");
    ClipTask task;
    task.localId = id;
    task.sourceVideoPath = source.string();
    task.status = "completed";
    task.createdAt = task.updatedAt = "1700000000";
    ASSERT_TRUE(store->insert_task(task).has_value());
  }

  // The order matters: members are initialised from top to bottom, and bin_ and argv_log_ are
  // built from temp_. Destruction runs the other way, so env_ goes while the folder still exists.
  test::TempEnv temp_{"shell-commands"};
  test::EnvScope env_;
  fs::path bin_ = temp_.root() / "bin";
  fs::path argv_log_ = temp_.root() / "xdg-open.jsonl";
};

TEST_F(ShellCommands, OpenExternalUrlOpensOnlyWebAddressesAndTheContactLink) {
  const std::string refused = "Only http(s) URLs and the Quorvane contact email can be opened externally";
  struct Case {
    const char* url;
    std::string answer;
    const char* opened;  // null: nothing started
  } const cases[] = {
      {" \thttps://qv-marker.example/page?a=1 \n", "null", "https://qv-marker.example/page?a=1"},
      {"http://", "null", "http://"},
      {"\xE3\x80\x80http://qv-marker.example\xC2\xA0", "null", "http://qv-marker.example"},  // Unicode blanks
      {"HTTPS://qv-marker.example", refused, nullptr},
      {"file:///etc/passwd", refused, nullptr},
      {"javascript:alert(1)", refused, nullptr},
      {"-https://qv-marker.example", refused, nullptr},
      {"MAILTO:Support@Quorvane.App", "null", "MAILTO:Support@Quorvane.App"},
      {"mailto:support@quorvane.app?subject=hi", refused, nullptr},
      {"mailto:someone@qv-marker.example", refused, nullptr},
      {"", refused, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HarnessRun run = harness("open_external_url", {{"url", c.url}});
    EXPECT_EQ(run.answer, c.answer);
    // An accepted address answers "null" with exit code 0; a refusal prints its text and exits
    // with 1.
    EXPECT_EQ(run.exit_code, c.answer == "null" ? 0 : 1);
    // Reading the log also clears it, so one case's start cannot be counted in the next.
    auto started = opened(c.opened == nullptr ? 0 : 1);
    if (c.opened == nullptr) {
      EXPECT_TRUE(started.empty());
    } else {
      ASSERT_EQ(started.size(), 1U);
      EXPECT_EQ(started[0], std::vector<std::string>{c.opened});
    }
  }
  const std::string log = session_logs();
  EXPECT_NE(log.find("[info] [app] opening external URL in system browser"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] [app] opening contact email in system mail app"), std::string::npos) << log;
  // The marker is part of the test's host names, so finding it in a log would mean that an address
  // had been written there. The log is to say what kind of thing was opened, not which.
  EXPECT_EQ(log.find("qv-marker"), std::string::npos) << log;
  EXPECT_EQ(log.find("mailto"), std::string::npos) << log;
}

TEST_F(ShellCommands, AFailingOrMissingOpenerIsReported) {
  // A quick failing opener: the shell starts at once, even on a busy machine.
  fs::remove(bin_ / "xdg-open");
  // The old entry is removed first because writing to a link would change the file it points to.
  // The new script also needs the execute permission set below.
  test::write_file(bin_ / "xdg-open", "#!/bin/sh\nexit 4\n");
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  EXPECT_EQ(harness("open_external_url", {{"url", "https://x"}}).answer,
            "failed to open: xdg-open ended with exit code: 4");
  // The test never creates this folder, so no xdg-open can be found and the start itself fails,
  // unlike the opener above that starts and then exits with 4.
  env_.set("PATH", (temp_.root() / "empty").string());
  HarnessRun missing = harness("open_external_url", {{"url", "https://x"}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.answer.starts_with("failed to open: failed to start xdg-open: ")) << missing.answer;
}

TEST_F(ShellCommands, RevealTaskSourceShowsOnlyAnExistingFile) {
  const fs::path videos = temp_.root() / "my videos";
  // A folder with a video's name shows that the path must lead to a file, not merely exist. The
  // call also creates the parent folder used below.
  fs::create_directories(videos / "a folder.mp4");
  test::write_file(videos / "game night.mp4", "video");
  add_task("t1", videos / "game night.mp4");
  add_task("gone", videos / "deleted.mp4");
  add_task("dir", videos / "a folder.mp4");

  // The id is trimmed before the lookup. With no session bus the reveal falls back to xdg-open,
  // which is why the folder and not the file is logged.
  EXPECT_EQ(harness("reveal_task_source", {{"localId", " t1 "}}).answer, "null");
  EXPECT_EQ(opened(1), (std::vector<std::vector<std::string>>{{videos.string()}}));
  struct Case {
    const char* id;
    const char* answer;
  } const refusals[] = {
      {"nobody", "Task not found"},
      {"gone", "Local source video was not found"},
      {"dir", "Local source video was not found"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(harness("reveal_task_source", {{"localId", c.id}}).answer, c.answer);
  }
  // The earlier opened(1) emptied the log, so an entry here could only come from the three refused
  // calls.
  EXPECT_TRUE(opened().empty());
}

TEST_F(ShellCommands, RevealRenderedClipChecksTheIdAndTheMaster) {
  // The folder names are the cleaned forms of the ids used below: "my task" becomes "my-task", and
  // " clip 1 " is trimmed and becomes "clip-1".
  const fs::path master = data_dir() / "rendered-clips" / "my-task" / "clip-1" / "master.mp4";
  test::write_file(master, "mp4");
  // A blank clip id counts as missing, while one that is too long or holds a control character is
  // invalid. A well-formed id without a master on disk gets the text that asks for a render.
  struct Case {
    const char* name;
    std::string local_id;
    std::string clip_id;
    const char* answer;
  } const cases[] = {
      {"rendered", "my task", " clip 1 ", "null"},
      {"blank clip id", "my task", "   ", "Clip ID is required"},
      {"161 characters", "my task", std::string(161, 'c'), "Invalid clip ID"},
      {"control character", "my task", "clip\x01", "Invalid clip ID"},
      {"never rendered", "my task", "clip-2", "Rendered master not found; render the clip first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness("reveal_rendered_clip", {{"localId", c.local_id}, {"clipId", c.clip_id}}).answer, c.answer);
  }
  // The log is read once after the five cases, so its single entry shows that the rendered clip
  // opened its folder and the four refusals opened nothing.
  EXPECT_EQ(opened(1), (std::vector<std::vector<std::string>>{{master.parent_path().string()}}));
}

TEST_F(ShellCommands, AccessTokenAnswersAndTheUpdateBackupCleanup) {
  // A request id of blanks alone is refused even though a token is supplied.
  EXPECT_EQ(harness("provide_access_token", {{"requestId", "  "}, {"accessToken", "t"}}).answer,
            "request_id is required");
  // Nobody waits for this id: accepted silently.
  EXPECT_EQ(harness("provide_access_token", {{"requestId", "0f6f4c55-0000-4000-8000-000000000000"},
                                             {"accessToken", nullptr}})
                .answer,
            "null");
  // The command takes no arguments and answers "null" here, where the test has set up no backup to
  // remove.
  EXPECT_EQ(harness("cleanup_macos_update_backup", json::object()).answer, "null");
}

}  // namespace
}  // namespace qv::app
