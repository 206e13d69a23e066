/*
 * Gives tests scratch folders and temporary environment variables that are undone when their
 * objects go out of scope. TempEnv joins the two: it makes a scratch folder, creates home, data,
 * config, cache, runtime and temporary folders for it, and points the matching variables there.
 * Small helpers read, write and list files for the checks.
 */
#include "quorvane_test/temp_env.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::test {
namespace fs = std::filesystem;

const fs::path& scratch_base() {
  // Worked out once and then kept, so later changes to the variables have no effect. An empty
  // QV_TEST_TMP counts as unset.
  static const fs::path base = [] {
    const char* configured = std::getenv("QV_TEST_TMP");
    return configured != nullptr && *configured != '\0' ? fs::path(configured) : fs::temp_directory_path();
  }();
  return base;
}

namespace {
// Read before any test runs, so a test that moves TMPDIR first can't change it.
// A failure here is left for the first scratch folder to report.
[[maybe_unused]] const bool g_base_read_at_start = [] {
  try {
    scratch_base();
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}();
}  // namespace

ScratchDir::ScratchDir(std::string_view prefix) {
  fs::create_directories(scratch_base());
  std::string pattern = (scratch_base() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in the string itself, so the path is taken from it only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

EnvScope::~EnvScope() {
  // Newest first, so a name changed twice ends with its first saved value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void EnvScope::remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied, since the pointer from getenv may not survive a later setenv. nullopt
  // records that the variable was unset, which differs from empty.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void EnvScope::set(const std::string& name, const std::string& value) {
  // Has to come first, or the new value would be saved as the old one.
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvScope::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

TempEnv::TempEnv(std::string_view prefix, const std::string& app_dir_name)
    : dir_(prefix), app_dir_name_(app_dir_name) {
  const std::pair<const char*, fs::path> folders[] = {
      {"HOME", home()},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_CACHE_HOME", cache_home()},
      {"XDG_RUNTIME_DIR", runtime_dir()},
      {"TMPDIR", tmp_dir()},
  };
  for (const auto& [name, folder] : folders) {
    // Each folder exists before its variable names it.
    fs::create_directories(folder);
    scope_.set(name, folder.string());
  }
  fs::permissions(runtime_dir(), fs::perms::owner_all);  // the runtime folder must be private
  scope_.set("QUORVANE_APP_DATA_DIR_NAME", app_dir_name_);
}

// A missing file reads as empty, so a test that must tell the two apart has to check for
// existence.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::test
