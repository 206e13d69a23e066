// A run that fails because the disk filled up: the failure reaches
// state.json all the same, and the user reads that the disk is full. Run
// only by task_disk_full_test, inside private user and mount namespaces
// where the scratch base is a small tmpfs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "task_fixture.h"
#include "task_runner/run_task.h"

namespace qv::app::test {
namespace {

namespace fs = std::filesystem;
using Ending = FakeAnalysis::Ending;

// Writes `path` until the disk refuses more; answers the errno of that refusal.
int fill_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::vector<char> block(64 * 1024, 'x');
  int code = 0;
  for (;;) {
    if (::write(fd, block.data(), block.size()) < 0) {
      code = errno;
      break;
    }
  }
  // A last short write can leave a few bytes: fill them too.
  while (::write(fd, block.data(), 1) == 1) {
  }
  ::close(fd);
  return code;
}

class DiskFullRun : public TaskFixture {};

TEST_F(DiskFullRun, FailureIsStoredOnAFullDisk) {
  struct Case {
    const char* name;
    const char* error;  // as the analysis ends
  };
  const Case cases[] = {
      {"database full", "No space left on device (os error 28); failed to persist checkpoint: database or disk is full"},
      {"media core code", "audio extraction failed: -9 (decoding or writing the audio failed)"},
  };
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = start(make_video())["localId"];
    ASSERT_TRUE(analysis_->wait_for_calls(++calls));
    const fs::path filler = env_.root() / "filler";
    ASSERT_EQ(fill_disk(filler), ENOSPC);
    analysis_->release(id, {.ending = Ending::fail, .text = c.error});
    ASSERT_TRUE(sink_.wait_for_status(id, "failed"));
    ASSERT_TRUE(wait_idle());

    // What the next start of the application reads.
    const auto reread = TaskStore::load_state_file(handles_.store->state_path());
    const std::optional<ClipTask> task = reread->find_task(id);
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->status, "failed");
    const std::string error = task->error.value_or("");
    EXPECT_TRUE(error.starts_with(std::string(kDiskFullHelp) + c.error)) << error;
    EXPECT_EQ(sink_.progress_of(id).back()["message"], error);
    EXPECT_TRUE(is_resumable_status(task->status));
    fs::remove(filler);
  }
  // With room again, the next save keeps space in reserve once more.
  add_stored_task("later", "queued");
  EXPECT_GE(fs::file_size(handles_.store->state_path().string() + ".reserve"), 1u << 20);
}

}  // namespace
}  // namespace qv::app::test
