// What the update helper's program tests share: a private trust store in a
// mount namespace of the test's own (so a loopback https stub is trusted
// without touching the machine's), a signed stub installer served by it, and
// the request file in the updater folder of a temporary data home.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {

class UpdateHelperFixture {
 public:
  // Call first thing in a test, before any thread starts. Answers why the
  // test cannot run here (not root, no private mount namespace), or none.
  // Every test of the process shares the one namespace and trust store, so
  // mounts a test makes are seen by whichever thread starts its programs.
  [[nodiscard]] static std::optional<std::string> enter_private_trust();

  UpdateHelperFixture();

  [[nodiscard]] const TempEnv& env() const { return env_; }
  [[nodiscard]] std::filesystem::path updater_dir() const { return env_.data_home() / "Quorvane" / "updater"; }
  [[nodiscard]] std::filesystem::path work() const { return env_.root() / "work"; }

  // A stub installer that writes its arguments to work()/installer-args and
  // ends with `exit_code`, and its detached signature by `signing_key`.
  struct Installer {
    std::string bytes;
    std::string signature;
    std::string sha256;
  };
  [[nodiscard]] Installer make_installer(int exit_code = 0, const std::filesystem::path& signing_key = {}) const;

  // The https address of the stub for `path`.
  [[nodiscard]] std::string url(const std::string& path) const;
  StubServer& stub() { return *stub_; }

  // A request in the updater folder (or `folder`), the defaults changed by `changes`.
  std::filesystem::path write_request(const nlohmann::json& changes = {},
                                      const std::optional<std::filesystem::path>& folder = std::nullopt) const;

  // The state file in `folder` (the updater folder by default) as JSON.
  [[nodiscard]] nlohmann::json state(const std::optional<std::filesystem::path>& folder = std::nullopt) const;

  // The helper built to trust this build tree's test key.
  [[nodiscard]] static std::string helper_binary();
  // The test key's private half, and a key of nobody's.
  [[nodiscard]] static std::filesystem::path test_key();
  [[nodiscard]] std::filesystem::path foreign_key() const;

  // Runs the helper with "--request" and `request` to its end.
  [[nodiscard]] platform::ProcessOutput run_helper(const std::filesystem::path& request) const;

 private:
  [[nodiscard]] static std::optional<std::string> enter_private_trust_once();

  TempEnv env_{"update-helper"};
  std::unique_ptr<StubServer> stub_;
};

}  // namespace qv::test
