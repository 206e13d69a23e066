// Private folders and environment for tests: a scratch folder removed at the
// end, a scope that puts environment variables back when it ends, and a
// temporary home that points HOME, the XDG folders, TMPDIR and
// QUORVANE_APP_DATA_DIR_NAME into a scratch folder so no test touches the real
// user's folders. Test-specific variables and fixtures stay in their own areas.
//
// Thread rules: the environment is process-wide and setenv is not thread-safe.
// Create and destroy EnvScope/TempEnv on the test's main thread while no other
// thread of the test reads the environment; scopes end in reverse order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

// Where scratch folders go: $QV_TEST_TMP, else the system temp folder, both
// read once at start-up so a changed TMPDIR never moves (or breaks) it.
const std::filesystem::path& scratch_base();

// A fresh, empty folder <scratch_base>/<prefix>-XXXXXX, removed with
// everything in it when the object ends. Throws when it can't be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets variables for this process (and children started meanwhile);
// each keeps its earlier value, or its absence, and gets it back at the end.
class EnvScope {
 public:
  EnvScope() = default;
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A scratch folder holding home/, data/, config/, cache/, runtime/ (0700) and
// tmp/, with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and TMPDIR pointing at them and QUORVANE_APP_DATA_DIR_NAME
// set to `app_dir_name`. The earlier environment comes back when it ends.
class TempEnv {
 public:
  explicit TempEnv(std::string_view prefix = "env", const std::string& app_dir_name = "Quorvane");
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path home() const { return root() / "home"; }
  [[nodiscard]] std::filesystem::path data_home() const { return root() / "data"; }
  [[nodiscard]] std::filesystem::path config_home() const { return root() / "config"; }
  [[nodiscard]] std::filesystem::path cache_home() const { return root() / "cache"; }
  [[nodiscard]] std::filesystem::path runtime_dir() const { return root() / "runtime"; }
  [[nodiscard]] std::filesystem::path tmp_dir() const { return root() / "tmp"; }
  // <data>/<app_dir_name>, not created.
  [[nodiscard]] std::filesystem::path app_dir() const { return data_home() / app_dir_name_; }

 private:
  ScratchDir dir_;  // declared first: the environment is restored before the folder goes
  std::string app_dir_name_;
  EnvScope scope_;
};

// Small file helpers shared by the test areas.
// The whole file; empty when it can't be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Replaces the file with `bytes`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Names of the entries of `dir`, sorted.
[[nodiscard]] std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace qv::test
