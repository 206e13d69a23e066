// flock-based exclusive file locks.
#include "quorvane/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "quorvane/os_error.h"

namespace qv::platform {
namespace {

// Answers true when locked, false when busy; the fd is closed unless locked.
Result<bool> lock_fd(int fd, const std::filesystem::path& path) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return false;
  return fail(os_error("failed to lock " + path.string(), error));
}

}  // namespace

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error("failed to open lock file " + path.string(), errno));
  QV_TRY_ASSIGN(bool locked, lock_fd(fd, path));
  if (!locked) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(fd));
}

FileLockAttempt attempt_file_lock(const std::filesystem::path& path) {
  using Outcome = FileLockOutcome;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {Outcome::open_failed, std::nullopt, os_error_text(errno)};
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {Outcome::locked, FileLock(fd), {}};
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {Outcome::held_elsewhere, std::nullopt, {}};
  return {Outcome::lock_failed, std::nullopt, os_error_text(error)};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

Result<bool> is_file_lock_held(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return fail(os_error("failed to open lock file " + path.string(), errno));
  }
  QV_TRY_ASSIGN(bool locked, lock_fd(fd, path));
  if (locked) ::close(fd);  // we could take it, so nobody holds it; let go at once
  return !locked;
}

}  // namespace qv::platform
