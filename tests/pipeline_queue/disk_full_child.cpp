// A run that fails because the disk filled up: the failure reaches
// state.json all the same, and the user reads that the disk is full. Run
// only by task_disk_full_test, inside private user and mount namespaces
// where the scratch base is a small tmpfs.
#include <gtest/gtest.h>

#include <cerrno>

#include "quorvane_test/small_disk.h"
#include "task_fixture.h"
#include "task_runner/run_task.h"

namespace qv::app::test {
namespace {

namespace fs = std::filesystem;
using Ending = FakeAnalysis::Ending;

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
    ASSERT_EQ(qv::test::fill_disk(filler), ENOSPC);
    // A progress save on the full disk fails and leaves the reserve to the failure.
    ASSERT_TRUE(handles_.store->update_data([&](StoreData& d) {
      for (ClipTask& t : d.tasks) t.progress = t.localId == id ? 0.5 : t.progress;
    }));
    EXPECT_FALSE(handles_.store->save_state_file());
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
