// flock-based exclusive file locks.
#include "quorvane/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <utility>

#include "quorvane/os_error.h"
#include "quorvane/platform/detached_process.h"
#include "quorvane/platform/process.h"

namespace qv::platform {
namespace {

std::atomic<int> injected_error{0};

// 0 when `fd` is locked now, else the attempt's errno (EWOULDBLOCK: another holder).
int lock_now(int fd) {
  if (const int injected = injected_error.load()) return injected;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The holder record: "<pid> <start ticks>\n".
std::string holder_record() {
  const pid_t pid = ::getpid();
  return std::to_string(pid) + " " + std::to_string(process_start_ticks(pid).value_or(0)) + "\n";
}

// Whether the record in `fd` names a process that runs now: the same id and
// the same start time (an id alone may have been given to another since).
bool recorded_holder_runs(int fd) {
  char buffer[64];
  ssize_t got;
  do {
    got = ::pread(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  std::istringstream fields(std::string(buffer, static_cast<std::size_t>(got)));
  long long pid = 0;
  std::uint64_t ticks = 0;
  if (!(fields >> pid >> ticks) || pid <= 0 || pid > INT32_MAX) return false;
  return process_exists(static_cast<pid_t>(pid)) && process_start_ticks(static_cast<pid_t>(pid)) == ticks;
}

}  // namespace

void inject_file_lock_error_for_testing(int error) { injected_error.store(error); }

FileLockAttempt attempt_file_lock(const std::filesystem::path& path) {
  using Outcome = FileLockOutcome;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {Outcome::open_failed, std::nullopt, os_error_text(errno)};
  const int error = lock_now(fd);
  if (error == 0) return {Outcome::locked, FileLock(fd, path), {}};
  const bool alive = error == EWOULDBLOCK && recorded_holder_runs(fd);
  ::close(fd);
  if (error == EWOULDBLOCK) return {Outcome::held_elsewhere, std::nullopt, {}, alive};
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

Result<void> FileLock::record_holder() {
  const std::string record = holder_record();
  if (::ftruncate(fd_, 0) != 0) return fail(os_error("failed to write " + path_.string(), errno));
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t wrote = ::pwrite(fd_, record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(os_error("failed to write " + path_.string(), errno));
    done += static_cast<std::size_t>(wrote);
  }
  recorded_ = true;
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), recorded_(std::exchange(other.recorded_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    recorded_ = std::exchange(other.recorded_, false);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // A released lock names nobody: this process may live on without it.
  if (recorded_) (void)::ftruncate(fd_, 0);
  ::close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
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
