// Exclusive, fail-immediately file locks between processes: flock(LOCK_EX |
// LOCK_NB) on a file opened close-on-exec. The application and the update
// helper use the same call on the same file, so the lock is seen across both.
// What the lock protects (update.lock, markers) does not belong here.
//
// Thread rules: a FileLock is owned by one object at a time; the lock is
// released when it is destroyed (or the process ends). Locks are per open
// file: two FileLocks on one path in one process exclude each other too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/result.h"

namespace qv::platform {

struct FileLockAttempt;

class FileLock {
 public:
  // Opens (creating when missing) and locks `path`. Answers none when another
  // holder has it, or "failed to open lock file <path>: <os error>" /
  // "failed to lock <path>: <os error>".
  [[nodiscard]] static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  // Writes this process's id and start time into the locked file in place of
  // what it held, so that a process that finds the lock taken can tell this
  // holder, while it runs, from anything else that took the file
  // (FileLockAttempt::holder_alive). The file is emptied again when the lock
  // is released. Fails with "failed to write <path>: <os error>".
  [[nodiscard]] Result<void> record_holder();

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend FileLockAttempt attempt_file_lock(const std::filesystem::path& path);
  void release();
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool recorded_ = false;
};

// The same attempt as FileLock::try_acquire, told apart for callers whose
// rules differ by cause: the file could not be opened, or it was opened and
// could not be locked (another holder, or any other failure of the lock).
enum class FileLockOutcome { locked, held_elsewhere, open_failed, lock_failed };
struct FileLockAttempt {
  FileLockOutcome outcome = FileLockOutcome::open_failed;
  std::optional<FileLock> lock;  // when locked
  std::string os_text;           // the system's text of a failure, as os_error_text gives it
  // held_elsewhere: the file names a holder (record_holder) that still runs.
  bool holder_alive = false;
};
[[nodiscard]] FileLockAttempt attempt_file_lock(const std::filesystem::path& path);

// A seam for tests of what callers do when locking fails for another reason
// than a holder (ENOLCK on a network home): from now on every attempt of this
// process fails with `error`, until it is called with 0.
void inject_file_lock_error_for_testing(int error);

// True when someone else holds the lock on `path`: it can't be taken now.
// A missing file is not held (and is not created).
[[nodiscard]] Result<bool> is_file_lock_held(const std::filesystem::path& path);

}  // namespace qv::platform
