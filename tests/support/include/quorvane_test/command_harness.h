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

}  // namespace qv::test
