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
  HarnessRun run{.exit_code = out->status.code.value_or(-1)};
  std::istringstream in(out->stdout_text);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  if (!run.lines.empty()) run.answer = run.lines.back();
  return run;
}

}  // namespace qv::test
