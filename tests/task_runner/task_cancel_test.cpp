// The cancel registry and the running-task set.
#include "task_runner/task_cancel.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// The registry is process-wide: every test uses ids of its own.
TEST(TaskCancelRegistry, UnknownIdsAnswerFalseAndCreateNothing) {
  const std::size_t before = task_cancel_entry_count();
  EXPECT_FALSE(is_task_cancelled("never-seen"));
  EXPECT_FALSE(was_task_aborted("never-seen"));
  EXPECT_EQ(task_cancel_entry_count(), before);
}

TEST(TaskCancelRegistry, CancelRequestedBeforeTheWorkerRegistersIsSeenAtOnce) {
  request_task_cancel("early", false);
  const CancelFlag flag = register_task_cancel("early");
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(is_task_cancelled("early"));
  EXPECT_FALSE(was_task_aborted("early"));
  unregister_task_cancel("early");
}

TEST(TaskCancelRegistry, AbortMarkSticksAndTheWorkersFlagOutlivesTheEntry) {
  const CancelFlag flag = register_task_cancel("aborted");
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(register_task_cancel("aborted"), flag);  // the same entry again
  request_task_cancel("aborted", true);
  request_task_cancel("aborted", false);
  EXPECT_TRUE(was_task_aborted("aborted"));
  EXPECT_TRUE(flag->load());

  unregister_task_cancel("aborted");
  EXPECT_FALSE(is_task_cancelled("aborted"));
  EXPECT_FALSE(was_task_aborted("aborted"));
  EXPECT_TRUE(flag->load());
  // A new worker of the same id starts clear.
  EXPECT_FALSE(register_task_cancel("aborted")->load());
  unregister_task_cancel("aborted");
}

TEST(TaskRuntimeSet, TryStartFinishAndCount) {
  TaskRuntime runtime;
  EXPECT_EQ(runtime.count(), 0u);
  EXPECT_FALSE(runtime.try_start("a"));
  EXPECT_TRUE(runtime.try_start("a"));
  EXPECT_FALSE(runtime.try_start("b"));
  EXPECT_EQ(runtime.count(), 2u);
  auto copy = runtime.running_ids();
  runtime.finish("a");
  runtime.finish("not-there");
  EXPECT_EQ(runtime.count(), 1u);
  EXPECT_EQ(copy.size(), 2u);  // a copy, not a view
  EXPECT_FALSE(runtime.is_running("a"));
  EXPECT_TRUE(runtime.is_running("b"));
}

}  // namespace
}  // namespace qv::app
