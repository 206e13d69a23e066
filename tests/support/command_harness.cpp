/*
 * Runs the harness program and sorts its output. The first function takes the last line as the
 * answer; where events may follow the answer, pass its `lines` to the second, which picks the
 * answer by shape.
 */
#include "quorvane_test/command_harness.h"

#include <gtest/gtest.h>

#include <sstream>

#include "quorvane/platform/process.h"

namespace qv::test {

HarnessRun run_command_harness(const std::string& harness_binary, const std::filesystem::path& app_data,
                               const std::string& command, const nlohmann::json& args) {
  auto out = platform::run_process(
      {.argv = {harness_binary, "--app-data", app_data.string(), "--args", args.dump(), command}});
  EXPECT_TRUE(out.has_value()) << (out ? std::string() : out.error());
  if (!out) return {};
  // A status without an exit code becomes -1, as for a failed start.
  HarnessRun run{.exit_code = out->status.code.value_or(-1)};
  std::istringstream in(out->stdout_text);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  if (!run.lines.empty()) run.answer = run.lines.back();
  return run;
}

HarnessOutput split_harness_output(const std::vector<std::string>& lines) {
  HarnessOutput out;
  bool answered = false;
  for (const std::string& line : lines) {
    // With exceptions off, plain rejection text parses to a discarded value, which is no object
    // and so counts as the answer.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    const bool event = value.is_object() && value.size() == 2 && value.contains("event") && value.contains("payload");
    if (event) {
      out.events.push_back(std::move(value));
    } else {
      // A second answer fails the test but still replaces the first.
      EXPECT_FALSE(answered) << "two answers: " << out.answer << " and " << line;
      answered = true;
      out.answer = line;
    }
  }
  return out;
}

}  // namespace qv::test
