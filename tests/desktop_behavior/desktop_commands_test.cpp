// The four desktop commands through the command harness, against a real
// application data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes.h"
#include "quorvane/platform/process.h"

namespace qv {
namespace {

// Starts QV_COMMAND_HARNESS as a child process and checks what it leaves behind: exit code,
// standard output, the settings file and the session log. The first test goes through run_harness,
// one new process per command, so a later row sees only what an earlier one stored in the shared
// data folder. The second test hands a whole script to one process, where a value held in memory
// can outlive a failed write. Both tests work in a scratch folder made by AppDir.
struct HarnessRun {
  int exit_code = -1;
  std::string last_line;
};

// A harness that can't be started records a test failure and returns the defaults, -1 and an empty
// line. A run whose status holds no exit code also gives -1, which no case expects.
HarnessRun run_harness(const std::filesystem::path& app_data, const std::string& command, const std::string& args) {
  platform::SpawnOptions options;
  options.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--args", args, command};
  auto out = platform::run_process(std::move(options));
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  std::string text = out->stdout_text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing newlines are gone by now, so the last newline left stands before the final line:
  // "a\nb\n" became "a\nb" and gives "b". Output of a single line has no newline and is taken
  // whole.
  const auto newline = text.rfind('\n');
  return {out->status.code.value_or(-1), newline == std::string::npos ? text : text.substr(newline + 1)};
}

TEST(DesktopCommands, ThroughTheHarness) {
  const testing::AppDir app_dir("commands");
  const auto& root = app_dir.path();
  const auto app_data = root / "QuorvaneData";
  const auto file = app_data / "desktop-behavior.json";
  struct Case {
    const char* name;
    std::string command;
    std::string args;
    int exit_code;
    std::string answer;
    std::optional<std::string> file_after;
  };
  // The order of the rows matters: the third reads, in a process of its own, what the second
  // stored, and the first needs a folder where nothing was stored yet.
  const Case cases[] = {
      {"starting value", "get_desktop_behavior", "{}", 0,
       R"({"closeToTray":true,"closeBehaviorConfirmed":false,"trayAvailable":true})",
       std::nullopt},
      {"store false confirms both", "set_close_to_tray", R"({"enabled":false})", 0,
       R"({"closeToTray":false,"closeBehaviorConfirmed":true})",
       "{\n  \"closeToTray\": false,\n  \"closeBehaviorConfirmed\": true\n}"},
      {"read back in a new process", "get_desktop_behavior", "{}", 0,
       R"({"closeToTray":false,"closeBehaviorConfirmed":true,"trayAvailable":true})", std::nullopt},
      {"enabled must be a boolean", "set_close_to_tray", R"({"enabled":"yes"})", 1, "", std::nullopt},
      {"count 0 accepted", "set_tray_unread_count", R"({"count":0})", 0, "null", std::nullopt},
      {"largest count", "set_tray_unread_count", R"({"count":4294967295})", 0, "null", std::nullopt},
      {"negative count rejected", "set_tray_unread_count", R"({"count":-1})", 1, "", std::nullopt},
      {"quit for update", "quit_for_update", "{}", 0, "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_harness(app_data, c.command, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.last_line;
    // An empty answer marks a rejected command; then just the exit code is compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(run.last_line, c.answer);
    }
    if (c.file_after) {
      EXPECT_EQ(testing::read_file(file), *c.file_after);
    }
  }
  // The expected lines come from different harness runs, so the log is read once, after the last
  // row.
  const auto log = testing::session_log_text(app_data);
  EXPECT_NE(log.find("[info] [desktop] close_to_tray=false"), std::string::npos);
  EXPECT_NE(log.find("[info] [update] required update helper ready; quitting application"), std::string::npos);
  EXPECT_NE(log.find("[info] [desktop] explicit application quit requested"), std::string::npos);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Several steps in one harness process: what a command keeps only in memory
// is there for the next step (here a choice whose file could not be written).
TEST(DesktopCommands, ScriptRunsStepsInOneProcess) {
  const testing::AppDir app_dir("script");
  const auto app_data = app_dir.path() / "QuorvaneData";
  std::filesystem::create_directories(app_data / "desktop-behavior.json");  // a folder: every write fails
  const auto script = app_dir.path() / "steps.jsonl";
  // The blank line after the first step isn't counted: the answers below are numbered 1, 2 and 3.
  // Steps 2 and 3 send the same command and differ only in the window, which decides whether it is
  // allowed.
  std::ofstream(script) << R"({"command":"set_close_to_tray","args":{"enabled":false}})" "\n\n"
                        << R"({"command":"get_desktop_behavior","window":"editor-1"})" "\n"
                        << R"({"command":"get_desktop_behavior","window":"settings"})" "\n";
  auto out = platform::run_process(
      {.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--script", script.string()}});
  ASSERT_TRUE(out) << out.error();
  // One rejected step is enough for exit code 1, yet the steps after it still run.
  EXPECT_EQ(out->status.code, 1) << "a step was rejected";
  const std::string& text = out->stdout_text;
  const std::size_t first = text.find(R"({"step":1,"ok":false,"error":")");
  const std::size_t second = text.find(
      R"({"step":2,"ok":true,"value":{"closeToTray":false,"closeBehaviorConfirmed":true,"trayAvailable":true}})" "\n");
  const std::size_t third =
      text.find(R"({"step":3,"ok":false,"error":"Command get_desktop_behavior not allowed by ACL"})" "\n");
  EXPECT_NE(first, std::string::npos) << text;
  // A missing second answer needs no check of its own: npos is the largest size_t, so second <
  // third would then fail.
  EXPECT_LT(first, second) << text;
  EXPECT_NE(third, std::string::npos) << text;
  EXPECT_LT(second, third) << text;

  // Opening the stream again truncates the script, so this run sees two steps, the second without
  // a command. That gives exit code 2 and a message on stderr, unlike the 1 of a rejected step.
  std::ofstream(script) << R"({"command":"get_desktop_behavior"})" "\n" << R"({"args":{}})" "\n";
  auto bad = platform::run_process(
      {.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--script", script.string()}});
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(bad->status.code, 2);
  EXPECT_NE(bad->stderr_text.find(R"(step 2: a step needs a text "command")"), std::string::npos) << bad->stderr_text;
}

}  // namespace
}  // namespace qv
