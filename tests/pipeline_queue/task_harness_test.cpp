// The task commands run by the command harness as a child process: a started
// task is stored and its run refused at once for the model servers that this
// resource folder lacks; a task cut off by a killed process is found
// interrupted and queued again by the next process.
#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/command_harness.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// exit_code stays -1 when the harness could not be run or ended without an exit code, so a
// comparison with 0 or 1 fails as it should. lines holds standard output split at the newlines,
// which are dropped.
struct HarnessRun {
  int exit_code = -1;
  std::vector<std::string> lines;
};

class TaskHarness : public ::testing::Test {
 protected:
  // Each call starts a new process on the same application data folder, so what one command leaves
  // for the next is what it stored there. The options go before the command name. EXPECT is used
  // because ASSERT can't stand in a function that returns a value; hence the early return of a
  // default HarnessRun.
  HarnessRun harness(const std::string& command, const Json& args, bool follow_tasks) {
    std::vector<std::string> argv = {QV_COMMAND_HARNESS, "--app-data", env_.app_dir().string(), "--args", args.dump()};
    if (follow_tasks) argv.push_back("--follow-tasks");
    argv.push_back(command);
    auto output = qv::platform::run_process({.argv = argv});
    EXPECT_TRUE(output.has_value()) << output.error();
    if (!output) return {};
    HarnessRun run{output->status.code.value_or(-1), {}};
    std::istringstream lines(output->stdout_text);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
  }
  fs::path make_video(const std::string& name) {
    const fs::path video = env_.root() / name;
    // A generated test pattern without an audio stream: 10 frames per second for 1 second gives 10
    // frames. It needs ffmpeg on the search path, and -nostdin keeps ffmpeg from reading this
    // process's input.
    auto made = qv::platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                    "testsrc2=size=160x120:rate=10:duration=1", "-pix_fmt",
                                                    "yuv420p", video.string()}});
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
    return video;
  }
  Json start_args(const fs::path& video) {
    return {{"request", {{"sourceVideoPath", video.string()}}}, {"authContext", {{"accessToken", ""}}}};
  }

  // The variables are set before a test body starts its first child process, because the program
  // under test is that child and not this process.
  void SetUp() override {
    // No model servers ship here, and the game configuration host refuses at once.
    scope_.set("QUORVANE_RESOURCE_DIR", (env_.root() / "resources").string());
    scope_.set("QUORVANE_GAME_CONFIG_BASE_URL", "http://127.0.0.1:1");
  }

  // Declared before scope_, so it is made first and destroyed last. GoogleTest builds a new
  // fixture for each test, so no test sees another's tasks.
  qv::test::TempEnv env_{"task-harness"};
  qv::test::EnvScope scope_;
};

TEST_F(TaskHarness, MissingVideoIsRefused) {
  const HarnessRun run = harness("start_task", start_args(env_.root() / "missing.mp4"), false);
  EXPECT_EQ(run.exit_code, 1);
  // The refusal is the whole output: one line with the message and no JSON.
  EXPECT_EQ(run.lines, std::vector<std::string>{"Select a valid video file"});
}

// Without the model server programs the task fails at once, before its long
// steps, naming both programs.
TEST_F(TaskHarness, StartedTaskIsStoredAndRefusedAtOnceWithoutTheModelServers) {
  const fs::path video = make_video("gameplay.mp4");

  // Following the tasks puts progress events among the output lines, so the answer has to be
  // separated from them before it is parsed.
  const HarnessRun run = harness("start_task", start_args(video), true);
  ASSERT_EQ(run.exit_code, 0);
  // Room for the answer and two events, the start and the failure; the lines are printed when
  // there are fewer.
  ASSERT_GE(run.lines.size(), 3u) << ::testing::PrintToString(run.lines);
  const qv::test::HarnessOutput output = qv::test::split_harness_output(run.lines);
  const Json task = Json::parse(output.answer);
  const std::string id = task["localId"];
  // The worker may already have recorded its first stage when the answer is read.
  EXPECT_TRUE(task["status"] == "queued" || task["status"] == "running") << task;
  EXPECT_EQ(task["sourceVideoPath"], video.string());

  std::vector<std::string> messages;
  for (const Json& event : output.events) {
    EXPECT_EQ(event["event"], "task-progress");
    EXPECT_EQ(event["payload"]["localId"], id);
    messages.push_back(event["payload"]["message"]);
  }
  EXPECT_EQ(messages.front(), "Starting local analysis");
  // This message would show that work on the video had begun before the servers were looked for.
  EXPECT_EQ(std::find(messages.begin(), messages.end(), "Extracting 16 kHz mono audio from source video"), messages.end())
      << ::testing::PrintToString(messages);
  const Json failed = output.events.back();
  EXPECT_EQ(failed["payload"]["status"], "failed");
  // (A debug build looks beside the sources last, so the folders may differ.)
  const std::string missing = failed["payload"]["error"];
  // regex_match needs the whole text to fit, so the parentheses and full stops are escaped. Each
  // \S+ stands for a folder that varies with the build, and it can't match a path with a space in
  // it.
  const std::regex expected(
      "Local analysis cannot start: the speech recognition server whisper-server and the language model server "
      "llama-server are missing \\(looked for \\S+/whisper-runtime/whisper-server and "
      "\\S+/llama-runtime/llama-server\\)\\. Reinstall Quorvane to restore it\\.");
  EXPECT_TRUE(std::regex_match(missing, expected)) << missing;

  // Read after the harness process has ended, so this is what lasts on disk. The error stored must
  // equal the one sent in the last event.
  const Json state = Json::parse(qv::test::read_file(env_.app_dir() / "state.json"));
  ASSERT_EQ(state["tasks"].size(), 1u);
  EXPECT_EQ(state["tasks"][0]["localId"], id);
  EXPECT_EQ(state["tasks"][0]["status"], "failed");
  EXPECT_EQ(state["tasks"][0]["error"], missing);

  // A third look at the same failure, by a fresh process: a failed task must not count as running.
  const HarnessRun count = harness("get_running_local_task_count", Json::object(), false);
  EXPECT_EQ(count.lines, std::vector<std::string>{"0"});
}

TEST_F(TaskHarness, TaskOfAKilledProcessIsInterruptedAtTheNextStartAndResumed) {
  const fs::path video = make_video("long-match.mp4");
  // The output callback holds references to both of these, so they are declared before the child
  // and outlive it.
  std::promise<std::string> running;
  std::atomic<bool> told{false};
  auto child = qv::platform::ChildProcess::spawn(
      {.argv = {QV_RESTART_CHILD, video.string()}, .on_stdout_line = [&](std::string_view line) {
         // The prefix "RUNNING " is 8 characters, so substr(8) is the task id. A second set_value
         // on a promise throws, so told lets only the first such line through.
         if (line.starts_with("RUNNING ") && !told.exchange(true)) running.set_value(std::string(line.substr(8)));
       }});
  ASSERT_TRUE(child) << child.error();
  auto id_future = running.get_future();
  // A bounded wait: a child that never reports a running task fails the test after 30 seconds
  // instead of hanging it.
  ASSERT_EQ(id_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string id = id_future.get();
  // Killed only once the id has arrived, since the later checks compare the stored task with it.
  ASSERT_TRUE(child->kill());

  const HarnessRun marked = harness("mark_interrupted_tasks", Json::object(), false);
  ASSERT_EQ(marked.exit_code, 0);
  // Tasks are not followed here, so the first line is parsed as the answer itself. at(0) throws on
  // empty output, which GoogleTest reports as a failure.
  const Json tasks = Json::parse(marked.lines.at(0));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["localId"], id);
  EXPECT_EQ(tasks[0]["status"], "interrupted");
  EXPECT_EQ(tasks[0]["message"], "Local processing was interrupted. Continue to resume from saved progress.");

  const HarnessRun resumed =
      harness("resume_interrupted_tasks", {{"authContext", {{"accessToken", ""}}}}, true);
  ASSERT_EQ(resumed.exit_code, 0);
  ASSERT_GE(resumed.lines.size(), 2u);
  const qv::test::HarnessOutput output = qv::test::split_harness_output(resumed.lines);
  // One task was interrupted above, so one is resumed.
  EXPECT_EQ(output.answer, "1") << ::testing::PrintToString(resumed.lines);
  ASSERT_FALSE(output.events.empty());
  // Only the first event is checked: the task goes on under its old id. How the resumed run ends
  // is left open.
  const Json& first_event = output.events.front();
  EXPECT_EQ(first_event["payload"]["localId"], id);
  EXPECT_EQ(first_event["payload"]["status"], "running");
}

TEST_F(TaskHarness, DeletionKeepsTheSourceAndRefusesPathsAsIds) {
  const fs::path video = make_video("keep.mp4");
  const HarnessRun started = harness("start_task", start_args(video), false);
  ASSERT_EQ(started.exit_code, 0);
  const std::string id = Json::parse(qv::test::split_harness_output(started.lines).answer)["localId"];
  // Joined to the tasks folder, "../x" would lead out of it to app_dir()/x, so it must be refused
  // as an id. The real task has to survive this call for the deletion below.
  EXPECT_EQ(harness("delete_local_project", {{"localId", "../x"}}, false).lines,
            std::vector<std::string>{"Invalid project ID"});
  const HarnessRun deleted = harness("delete_local_project", {{"localId", id}}, false);
  // The answer is an empty list once the only task is gone.
  EXPECT_EQ(deleted.lines, std::vector<std::string>{"[]"});
  // The video lies outside the application data that deletion clears, and belongs to the user;
  // only the task's own folder goes.
  EXPECT_TRUE(fs::exists(video));
  EXPECT_FALSE(fs::exists(env_.app_dir() / "tasks" / id));
}

}  // namespace
