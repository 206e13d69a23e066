// A loopback stub server for one test: starts a Python stub script from
// tests/stubs/ (built on stubkit.py) on a free port of 127.0.0.1, and reads back
// the requests it recorded. The stub is killed when the object ends, and it
// ends by itself when the test process dies.
//
// Thread rules: one owner; requests() and set_script() may be called while
// other threads of the test talk to the stub.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane_test/temp_env.h"

namespace qv::test {

// The folder holding the stub scripts (tests/stubs of the source tree).
const std::filesystem::path& stubs_dir();

struct StubOptions {
  std::string script = "http_stub.py";   // file name in tests/stubs/
  std::vector<std::string> args;          // extra command-line arguments
  nlohmann::json answers = nlohmann::json::array();  // the scripted answers (see stubkit.py)
};

class StubServer {
 public:
  // Starts the stub and waits (up to 10 s) for its port; throws when it
  // doesn't start.
  explicit StubServer(StubOptions options = {});
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;
  // Replaces the scripted answers; the stub sees them at its next request.
  void set_script(const nlohmann::json& answers);
  // Every request so far, oldest first: {method, target, path, query,
  // headers: [[name, value]...], body | body_b64, time}.
  [[nodiscard]] std::vector<nlohmann::json> requests() const;
  // A folder private to this stub (log and script live there too).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  struct Child;
  ScratchDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// Puts the argv recorder (stubs/argv_recorder.py) first on PATH under the
// name `program` (e.g. "xdg-open"), linked in `bin` (created), writing to
// `log`; the session bus is switched off so nothing reaches the real desktop.
// The variables are set through `env`, which restores them.
void install_argv_recorder(EnvScope& env, const std::filesystem::path& bin, const std::string& program,
                           const std::filesystem::path& log);

// The value of a header in a recorded request (first match, any case), or "".
std::string recorded_header(const nlohmann::json& request, const std::string& name);

}  // namespace qv::test
