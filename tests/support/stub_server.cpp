/*
 * Runs a Python stub server as a child process for a test and exchanges files with it: a script of
 * answers goes in, a log of requests comes out. The constructor writes the script, starts the
 * child and waits until a line on its output gives the port, so a constructed server has a usable
 * address. Output callbacks and the constructor share the Child record under its mutex.
 */
#include "quorvane_test/stub_server.h"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>

#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"

namespace qv::test {
namespace fs = std::filesystem;

const fs::path& stubs_dir() {
  static const fs::path dir = QV_TEST_STUBS_DIR;
  return dir;
}

// The folder goes in front of PATH, so the linked recorder is found before the real program. A
// second call replaces the log path for programs installed earlier too.
void install_argv_recorder(EnvScope& env, const fs::path& bin, const std::string& program, const fs::path& log) {
  fs::create_directories(bin);
  fs::create_symlink(stubs_dir() / "argv_recorder.py", bin / program);
  const char* path = std::getenv("PATH");
  env.set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  env.set("QV_ARGV_LOG", log.string());
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// The callbacks keep a plain pointer to this record. The process is declared last and so destroyed
// first, while the mutex and text they use still exist.
struct StubServer::Child {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> port;
  std::string early_output;
  std::optional<platform::ChildProcess> process;
};

StubServer::StubServer(StubOptions options) : dir_("stub"), child_(std::make_unique<Child>()) {
  // The script file has to exist before the child starts, because its path is passed on the
  // command line.
  set_script(options.answers);
  platform::SpawnOptions spawn;
  // Port 0 lets the system pick a free port, so servers of parallel tests don't collide.
  spawn.argv = {"python3", (stubs_dir() / options.script).string(), "--port", "0",
                "--log", (dir() / "requests.jsonl").string(), "--script", (dir() / "script.json").string()};
  spawn.argv.insert(spawn.argv.end(), options.args.begin(), options.args.end());
  Child* child = child_.get();
  spawn.on_stdout_line = [child](std::string_view line) {
    std::lock_guard lock(child->mutex);
    if (!child->port && line.starts_with("PORT ")) {
      // "PORT 40123" gives 40123; later PORT lines are ignored.
      child->port = std::stoi(std::string(line.substr(5)));
      child->changed.notify_all();
    }
  };
  spawn.on_stderr_line = [child](std::string_view line) {
    std::lock_guard lock(child->mutex);
    // The size is checked before the append, so the text can pass 4096 by one line.
    if (child->early_output.size() < 4096) child->early_output.append(line).append("\n");
  };
  auto started = platform::ChildProcess::spawn(std::move(spawn));
  if (!started) throw std::runtime_error("stub " + options.script + ": " + started.error());
  child_->process.emplace(std::move(*started));
  std::unique_lock lock(child_->mutex);
  // The predicate also covers a port that arrived before this wait began.
  if (!child_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return child_->port.has_value(); })) {
    throw std::runtime_error("stub " + options.script + " did not start: " + child_->early_output);
  }
  port_ = *child_->port;
}

StubServer::~StubServer() {
  if (child_ && child_->process) (void)child_->process->kill();
}

std::string StubServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StubServer::set_script(const nlohmann::json& answers) {
  // The file is replaced in one step, so a reader never meets half a script.
  auto written = platform::write_file_atomically(dir() / "script.json", answers.dump());
  if (!written) throw std::runtime_error("stub script: " + written.error());
}

std::vector<nlohmann::json> StubServer::requests() const {
  std::vector<nlohmann::json> out;
  // A log that does not exist yet gives an empty list.
  std::ifstream in(dir() / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// Header names are compared without regard to case and the first match wins. A missing header and
// an empty one both give an empty string.
std::string recorded_header(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request.at("headers")) {
    const auto& key = pair.at(0).get_ref<const std::string&>();
    if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.c_str(), key.size()) == 0) {
      return pair.at(1).get<std::string>();
    }
  }
  return {};
}

}  // namespace qv::test
