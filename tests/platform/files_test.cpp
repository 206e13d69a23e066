// Creating a file only under a free name: what counts as taken, and the
// failures that are not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "quorvane/platform/files.h"
#include "quorvane_test/temp_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(CreateFileExclusive, OnlyAFreeNameIsTakenAndOtherFailuresAreErrors) {
  qv::test::ScratchDir dir("create-exclusive");
  const fs::path file = dir.path() / "clip.mp4";
  auto created = create_file_exclusive(file, 0640);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  EXPECT_EQ(fs::file_size(file), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);  // the umask may narrow, never widen

  // Taken: a file, a folder, and a link that points nowhere.
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  for (const fs::path& taken : {file, dir.path() / "folder", dir.path() / "dangling"}) {
    SCOPED_TRACE(taken.string());
    auto again = create_file_exclusive(taken);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  auto no_folder = create_file_exclusive(dir.path() / "no-such-folder" / "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

// The sealed copy keeps the bytes it was made of: the file changing on disk
// does not reach it, and nothing can write into the copy itself.
TEST(SealedCopy, HoldsTheCopiedBytesForGood) {
  qv::test::ScratchDir dir("sealed-copy");
  const fs::path file = dir.path() / "installer";
  qv::test::write_file(file, "#!/bin/sh\nexit 7\n");
  auto source = ReadOnlyFile::open(file);
  ASSERT_TRUE(source) << source.error();
  auto copy = source->sealed_copy();
  ASSERT_TRUE(copy) << copy.error();
  qv::test::write_file(file, "#!/bin/sh\nexit 0\n");  // in place: the same file
  EXPECT_EQ(copy->size(), 17u);
  EXPECT_EQ(qv::test::read_file(copy->descriptor_path()), "#!/bin/sh\nexit 7\n");

  // Opening it for writing may succeed; writing, growing and shrinking do not.
  const int writable = ::open(copy->descriptor_path().c_str(), O_WRONLY | O_CLOEXEC);
  if (writable >= 0) {
    EXPECT_EQ(::write(writable, "x", 1), -1);
    EXPECT_EQ(::ftruncate(writable, 0), -1);
    EXPECT_EQ(::ftruncate(writable, 100), -1);
    ::close(writable);
  }
  EXPECT_EQ(qv::test::read_file(copy->descriptor_path()), "#!/bin/sh\nexit 7\n");
}

}  // namespace
}  // namespace qv::platform
