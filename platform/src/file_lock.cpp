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

// 0 when `fd` is locked now, else the attempt's errno (EWOULDBLOCK: another holder).
int lock_now(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

FileLockAttempt attempt_file_lock(const std::filesystem::path& path) {
  using Outcome = FileLockOutcome;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {Outcome::open_failed, std::nullopt, os_error_text(errno)};
  const int error = lock_now(fd);
  if (error == 0) return {Outcome::locked, FileLock(fd), {}};
  ::close(fd);
  if (error == EWOULDBLOCK) return {Outcome::held_elsewhere, std::nullopt, {}};
  return {Outcome::lock_failed, std::nullopt, os_error_text(error)};
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  FileLockAttempt attempt = attempt_file_lock(path);
  switch (attempt.outcome) {
    case FileLockOutcome::locked: return std::move(attempt.lock);
    case FileLockOutcome::held_elsewhere: return std::optional<FileLock>();
    case FileLockOutcome::open_failed: return fail("failed to open lock file " + path.string() + ": " + attempt.os_text);
    case FileLockOutcome::lock_failed: break;
  }
  return fail("failed to lock " + path.string() + ": " + attempt.os_text);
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
  const int error = lock_now(fd);
  ::close(fd);  // taken: nobody holds it, so it is let go at once
  if (error == 0) return false;
  if (error == EWOULDBLOCK) return true;
  return fail(os_error("failed to lock " + path.string(), error));
}

}  // namespace qv::platform
