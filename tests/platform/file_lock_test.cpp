/*
 * Checks that the file lock excludes a second holder, first inside one process and then against a
 * child that holds the same file. The lock lasts as long as its FileLock object or the process
 * that owns it, and both ends are tested.
 */
#include "quorvane/platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLock, ExclusiveWithinAndAcrossProcesses) {
  const qv::test::ScratchDir scratch("filelock");
  const fs::path& dir = scratch.path();
  fs::path lock_path = dir / "update.lock";
  EXPECT_EQ(qv::platform::is_file_lock_held(lock_path), false);  // missing file
  EXPECT_FALSE(fs::exists(lock_path));

  {
    auto first = qv::platform::FileLock::try_acquire(lock_path);
    ASSERT_TRUE(first.has_value() && first->has_value());
    auto second = qv::platform::FileLock::try_acquire(lock_path);
    // Two levels: the outer value says that the attempt worked, the inner one is empty when the
    // lock is held elsewhere.
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(qv::platform::is_file_lock_held(lock_path), true);
  }
  EXPECT_EQ(qv::platform::is_file_lock_held(lock_path), false);  // released on destruction

  // Another process holding the same file with the same call.
  std::promise<void> locked;
  qv::platform::SpawnOptions o;
  o.argv = {QV_PROCESS_CHILD, "hold-lock", lock_path.string()};
  o.on_stdout_line = [&](std::string_view line) {
    if (line == "locked") locked.set_value();
  };
  auto holder = qv::platform::ChildProcess::spawn(std::move(o));
  ASSERT_TRUE(holder.has_value());
  // Without this wait the check could run before the child has the lock.
  locked.get_future().wait();
  EXPECT_EQ(qv::platform::is_file_lock_held(lock_path), true);
  auto mine = qv::platform::FileLock::try_acquire(lock_path);
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->has_value());
  // The child gets no chance to unlock; the lock must go with its process.
  ASSERT_TRUE(holder->kill().has_value());
  EXPECT_EQ(qv::platform::is_file_lock_held(lock_path), false);
}

TEST(FileLock, OpenFailureText) {
  const qv::test::ScratchDir scratch("filelock");
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "file") << "x";
  fs::path bad = dir / "file" / "update.lock";  // a file where a folder belongs
  auto r = qv::platform::FileLock::try_acquire(bad);
  ASSERT_FALSE(r.has_value());
  // The path runs through a regular file, which is ENOTDIR, 20 on Linux.
  EXPECT_EQ(r.error(), "failed to open lock file " + bad.string() + ": Not a directory (os error 20)");
}

}  // namespace
