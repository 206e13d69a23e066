/*
 * Allocates blocks for a file ahead of need, reads the space left, and recognises full-disk errors
 * by finding the wording that os_error_text gives them, which reserve_disk_space also uses when
 * allocation fails.
 */
#include "quorvane/platform/disk_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "quorvane/os_error.h"

namespace qv::platform {

Result<void> reserve_disk_space(const std::filesystem::path& path, std::uint64_t bytes) {
  bool created = true;
  // O_EXCL tells a new file from an existing one, so a failed allocation removes only a file made
  // here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return fail(last_os_error_text());
  // posix_fallocate answers the error number instead of setting errno; it
  // writes blocks itself where the file system cannot allocate them.
  int code = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0) return {};
  if (created) ::unlink(path.c_str());
  return fail(os_error_text(code));
}

std::optional<std::uint64_t> available_disk_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks open to unprivileged users, in f_frsize units: 1000 blocks of 4096 give
  // 4,096,000 bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool is_disk_full_error(std::string_view error_text) { return disk_full_error_text(error_text).has_value(); }

std::optional<std::string> disk_full_error_text(std::string_view error_text) {
  for (int code : {ENOSPC, EDQUOT}) {
    std::string text = os_error_text(code);
    if (error_text.find(text) != std::string_view::npos) return text;
  }
  return std::nullopt;
}

}  // namespace qv::platform
