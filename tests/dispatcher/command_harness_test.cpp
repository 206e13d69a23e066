// The command harness as a real child process against a temporary
// application data folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;

// exit_code starts at -1 and keeps that value when the child could not be run or reported no exit
// code, so neither case can pass for the 0 or 1 that the tests expect.
struct HarnessRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

HarnessRun run_harness(const fs::path& app_data, const std::string& window, const std::string& command,
                const std::string& args = "{}") {
  // The JSON in args travels as one argv element, so its quotes and braces need no escaping here.
  auto output = qv::platform::run_process(
      {.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--window", window, "--args", args, command}});
  EXPECT_TRUE(output.has_value()) << output.error();
  // gtest's ASSERT macros need a void function, so the check above only records the failure; this
  // return keeps the code below from dereferencing an empty output.
  if (!output) return {};
  return {output->status.code.value_or(-1), output->stdout_text, output->stderr_text};
}

TEST(CommandHarness, AnswersAndRejections) {
  qv::test::TempEnv env;
  const fs::path app_data = env.root() / "harness-data";
  struct Case {
    const char* name;
    const char* window;
    const char* command;
    const char* args;
    int exit_code;
    // Standard output in full, final newline included. The rejections are expected here as well,
    // told apart from answers by exit code 1.
    std::string out;
  };
  const Case cases[] = {
      {"empty folder has no settings", "main", "load_config", "{}", 0, "null\n"},
      {"editor window", "editor-42", "load_config", "{}", 0, "null\n"},
      {"unknown command", "main", "no_such_command", "{}", 1, "Command no_such_command not allowed by ACL\n"},
      {"window not allowed", "other", "load_config", "{}", 1, "Command load_config not allowed by ACL\n"},
      {"declared command", "main", "list_server_tasks", "{}", 1, "Command list_server_tasks not found\n"},
      {"invalid arguments", "main", "save_config", R"({"serverUrl":"x"})", 1,
       "invalid args `candidateStrategy` for command `save_config`: "
       "command save_config missing required key candidateStrategy\n"},
  };
  // All cases share one folder and run in order. The load_config rows expect null, so a row that
  // really saves settings must come after them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessRun r = run_harness(app_data, c.window, c.command, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(CommandHarness, SettingsPersistBetweenRuns) {
  qv::test::TempEnv env;
  const fs::path app_data = env.root() / "harness-data";
  // Two separate child processes run here with nothing in common but the folder, so whatever the
  // second one prints about the settings was read from disk.
  HarnessRun saved = run_harness(app_data, "main", "save_config",
                          R"({"serverUrl":"https://svc.example","candidateStrategy":"emotion_anchor"})");
  // Stops at a failed save; otherwise the comparison at the end would hold the loaded text against
  // an error message.
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find(R"("candidateStrategy":"emotion_anchor")"), std::string::npos) << saved.out;
  EXPECT_TRUE(fs::exists(app_data / "state.json"));

  HarnessRun loaded = run_harness(app_data, "main", "load_config");
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  // Compares the whole text: loading must print exactly what the save answered.
  EXPECT_EQ(loaded.out, saved.out);
}

TEST(CommandHarness, BadUsage) {
  qv::test::TempEnv env;
  // Calls run_process directly because run_harness always passes --app-data and --window, the
  // options left out here.
  auto output = qv::platform::run_process({.argv = {QV_COMMAND_HARNESS, "load_config"}});
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->status.code, 2);
  EXPECT_EQ(output->stdout_text, "");
  EXPECT_NE(output->stderr_text.find("usage:"), std::string::npos);
}

}  // namespace
