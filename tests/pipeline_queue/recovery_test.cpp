// Start-up recovery: the first marking of the process and the one-shot
// claim of what it found. The recovery list lives once per process, so this
// binary holds this one test only.
#include <gtest/gtest.h>

#include "task_fixture.h"

namespace qv::app::test {
namespace {

class Recovery : public TaskFixture {};

TEST_F(Recovery, FirstMarkingOfTheProcessIsTheOnlyOneAndItsListIsClaimedOnce) {
  add_stored_task("t-running", "running", "300");
  add_stored_task("t-created", "created", "290");
  add_stored_task("t-failed", "failed", "280");
  add_stored_task("t-completed", "completed", "270");
  add_stored_task("t-interrupted", "interrupted", "260");
  add_stored_task("t-downloading", "downloading", "250");

  Answer marked = call("mark_interrupted_tasks", Json::object());
  ASSERT_TRUE(marked) << marked.error();
  const Json all = Json::parse(marked->text);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0]["localId"], "t-running");  // newest first
  const std::string message = "Local processing was interrupted. Continue to resume from saved progress.";
  for (const char* id : {"t-running", "t-created", "t-downloading"}) {
    SCOPED_TRACE(id);
    const ClipTask task = stored(id);
    EXPECT_EQ(task.status, "interrupted");
    EXPECT_EQ(task.message, message);
    EXPECT_FALSE(task.error.has_value());
    EXPECT_DOUBLE_EQ(task.progress, 0.4);
    EXPECT_EQ(task.updatedAt, task.createdAt);  // marking keeps updatedAt
  }
  EXPECT_EQ(stored("t-failed").status, "failed");
  EXPECT_EQ(stored("t-completed").status, "completed");
  EXPECT_EQ(stored("t-interrupted").message, "earlier");
  EXPECT_NE(log_text().find("marked interrupted local pipeline tasks count=3"), std::string::npos);
  const Json state = Json::parse(qv::test::read_file(env_.app_dir() / "state.json"));
  EXPECT_EQ(state["tasks"][0]["status"], "interrupted");

  // A second marking changes nothing, even for a task that runs meanwhile.
  ClipTask again = stored("t-failed");
  again.status = "running";
  ASSERT_TRUE(handles_.store->insert_task(again));
  ASSERT_TRUE(call("mark_interrupted_tasks", Json::object()));
  EXPECT_EQ(stored("t-failed").status, "running");
  EXPECT_EQ(log_text().find("marked interrupted", log_text().find("count=3") + 1), std::string::npos);

  const Json claimed = Json::parse(call("claim_startup_recovery_tasks", Json::object())->text);
  std::vector<std::string> ids;
  for (const Json& task : claimed) ids.push_back(task["localId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"t-running", "t-created", "t-interrupted", "t-downloading"}));
  EXPECT_EQ(call("claim_startup_recovery_tasks", Json::object())->text, "[]");
}

}  // namespace
}  // namespace qv::app::test
