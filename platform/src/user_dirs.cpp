/*
 * Finds the user's folders and the program's own files, reading environment variables first and
 * falling back to other sources. The data, cache and videos lookups build on home_dir, so they
 * fail with it; data and cache avoid this when their own variable holds an absolute path. The two
 * private folders must also pass check_private_dir before a caller gets their path. Nothing is
 * cached, so a changed variable takes effect on the next call.
 */
#include "quorvane/platform/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane/os_error.h"

namespace fs = std::filesystem;

namespace qv::platform {
namespace {

// The value of an environment variable when it is an absolute path.
std::optional<fs::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  // The first character of an empty value is its terminator, so an empty variable counts as unset,
  // like a relative one.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit; the buffer then gets 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

// XDG_VIDEOS_DIR from a user-dirs.dirs file: a line XDG_VIDEOS_DIR="<value>"
// where <value> is "$HOME/<relative>" or an absolute path.
std::optional<fs::path> videos_from_user_dirs(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_VIDEOS_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const auto end = line.rfind('"');
    // With only the opening quote, rfind finds that one: in XDG_VIDEOS_DIR=" it is at 15, below
    // the key's size of 16, and substr would get a wrapped length.
    if (end == std::string::npos || end < key.size()) return std::nullopt;
    std::string value = line.substr(key.size(), end - key.size());
    fs::path dir;
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') return std::nullopt;
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      // The leading slashes had to go first: joining an absolute path replaces the left side, so
      // home / "/Clips" would be "/Clips" instead of "/home/u/Clips".
      dir = home / rest;
    } else if (!value.empty() && value[0] == '/') {
      dir = value;
    } else {
      return std::nullopt;
    }
    // A videos folder equal to the home folder means "disabled".
    if (dir.lexically_normal() == home.lexically_normal() ||
        dir.lexically_normal() == (home / "").lexically_normal()) {
      return std::nullopt;
    }
    return dir;
  }
  return std::nullopt;
}

// A real folder (not a link) owned by the effective user. Group and other
// permission bits are removed when `narrow`, else they make it unsafe.
Result<void> check_private_dir(const fs::path& dir, std::string_view what = "temporary folder", bool narrow = true) {
  const std::string unsafe = "unsafe " + std::string(what) + " " + dir.string() + ": ";
  // The owner and mode checks and the fchmod below work on this descriptor, so they concern one
  // and the same folder even if the path is replaced meanwhile.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP || code == ENOTDIR) return fail(unsafe + "not a folder or a symbolic link");
    return fail(os_error_text(code));
  }
  struct stat info {};
  // Collected instead of returned at once, so that the descriptor is closed on every outcome and
  // errno is read before close can change it.
  Result<void> outcome;
  if (::fstat(fd, &info) != 0) {
    outcome = fail(os_error_text(errno));
  } else if (!S_ISDIR(info.st_mode)) {
    outcome = fail(unsafe + "not a folder");
  } else if (info.st_uid != geteuid()) {
    outcome = fail(unsafe + "owned by another user");
  } else if ((info.st_mode & 077) != 0 && !narrow) {
    outcome = fail(unsafe + "open to other users");
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    outcome = fail(os_error_text(errno));
  }
  ::close(fd);
  return outcome;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto home = absolute_env_path("HOME")) return *home;
  if (auto home = passwd_home()) return *home;
  return fail("cannot determine the home folder");
}

Result<fs::path> data_home_dir() {
  if (auto dir = absolute_env_path("XDG_DATA_HOME")) return *dir;
  QV_TRY_ASSIGN(const fs::path home, home_dir());
  return home / ".local" / "share";
}

Result<fs::path> cache_home_dir() {
  if (auto dir = absolute_env_path("XDG_CACHE_HOME")) return *dir;
  QV_TRY_ASSIGN(const fs::path home, home_dir());
  return home / ".cache";
}

Result<fs::path> videos_dir() {
  QV_TRY_ASSIGN(const fs::path home, home_dir());
  const fs::path config = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  if (auto dir = videos_from_user_dirs(config / "user-dirs.dirs", home)) return *dir;
  return home / "Videos";
}

std::optional<fs::path> runtime_dir() { return absolute_env_path("XDG_RUNTIME_DIR"); }

Result<fs::path> private_runtime_dir() {
  const auto dir = runtime_dir();
  if (!dir) return fail(std::string("XDG_RUNTIME_DIR is not set"));
  QV_TRY(check_private_dir(*dir, "runtime folder", false));
  return *dir;
}

fs::path system_temp_dir() { return absolute_env_path("TMPDIR").value_or(fs::path("/tmp")); }

Result<fs::path> private_temp_dir() {
  const fs::path dir = system_temp_dir() / ("Quorvane-" + std::to_string(geteuid()));
  // An existing folder is no error here; check_private_dir decides whether it is accepted. mkdir
  // creates one level only, so the system temporary folder must exist already.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  QV_TRY(check_private_dir(dir));
  return dir;
}

Result<fs::path> executable_path() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error.value()));
  return exe;
}

Result<fs::path> resource_dir() {
  const char* value = std::getenv("QUORVANE_RESOURCE_DIR");
  if (value != nullptr && value[0] != '\0') return fs::path(value);
  QV_TRY_ASSIGN(const fs::path exe, executable_path());
  // The ".." is folded by text alone, without touching the disk: /opt/q/bin/app gives
  // /opt/q/share/quorvane.
  return (exe.parent_path() / ".." / "share" / "quorvane").lexically_normal();
}

}  // namespace qv::platform
