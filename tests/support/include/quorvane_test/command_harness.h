// Running one command through the command harness program for a test: its
// exit code, every output line (events first) and the answer (the last line).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

struct HarnessRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string answer;  // the last line: the answer's JSON or the rejection text
};

// Runs `harness_binary --app-data <app_data> --args <args> <command>` to its
// end; a program that cannot start fails the test and answers exit code -1.
HarnessRun run_command_harness(const std::string& harness_binary, const std::filesystem::path& app_data,
                               const std::string& command, const nlohmann::json& args = nlohmann::json::object());

// A command that starts a task job: the job's events may be printed before
// the answer as well as after it, so the answer is the one line that is no
// event ({"event":…,"payload":…}); the events keep their order.
struct HarnessOutput {
  std::string answer;
  std::vector<nlohmann::json> events;
};
[[nodiscard]] HarnessOutput split_harness_output(const std::vector<std::string>& lines);

}  // namespace qv::test
