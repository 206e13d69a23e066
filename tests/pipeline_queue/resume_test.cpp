// Resume of one task, recovery of every interrupted task, reanalysis and copy.
#include <gtest/gtest.h>

#include "task_fixture.h"

namespace qv::app::test {
namespace {

using Ending = FakeAnalysis::Ending;

// The tests put tasks into the store in a chosen status, send the resume, recovery, reanalysis and
// copy commands with an empty access token, and check both the answer and the requests that reach
// the fake analysis. A started run holds the single slot until the test releases it, so any later
// job stays waiting, which makes the queue's order visible. Refusals are read from the raw answer,
// while successes are parsed into the task they return.
class Resume : public TaskFixture {
 protected:
  Answer resume(const std::string& id) {
    return call("resume_task", {{"localId", id}, {"authContext", {{"accessToken", ""}}}});
  }
  Json resumed(const std::string& id) {
    Answer answer = resume(id);
    // EXPECT is used because ASSERT cannot return from a function with a result. On a refusal the
    // test is marked failed and an empty Json comes back, so the missing text is never read.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(answer->text) : Json();
  }
};

TEST_F(Resume, RefusalsInTheirOrder) {
  // This task has a missing video as well, yet the table expects the refusal for being completed:
  // the status is checked before the file. The failed task "no-video" gets past the status check
  // and is refused for the file.
  add_stored_task("done", "completed", "100", env_.root() / "gone.mp4");
  add_stored_task("created", "created");
  add_stored_task("unsupported", "unsupported_content");
  add_stored_task("no-video", "failed", "100", env_.root() / "gone.mp4");
  // A job that only waits counts as running.
  const std::string active = start(make_video())["localId"];
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  add_stored_task("pending", "interrupted");
  // The first resume is accepted and leaves the job waiting behind the active one; the table then
  // resumes the same id again and expects a refusal.
  ASSERT_TRUE(resumed("pending")["message"] == "Waiting for previous local task");

  struct Case {
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {"nope", "Task not found"},
      {"done", "Task already completed"},
      {"created", "Task cannot continue in its current state"},
      {"unsupported", "Task cannot continue in its current state"},
      {"no-video", "Source video file not found; cannot resume task"},
      {"pending", "Task is already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Answer answer = resume(c.id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // This id is made at run time, so it is checked outside the table of fixed ids.
  EXPECT_EQ(resume(active).error(), "Task is already running");
}

TEST_F(Resume, FailedTaskIsQueuedAgainAndRuns) {
  add_stored_task("again", "failed");
  const Json task = resumed("again");
  // Resuming clears the old error but keeps the progress reached so far.
  EXPECT_TRUE(task["error"].is_null());
  EXPECT_DOUBLE_EQ(task["progress"].get<double>(), 0.4);
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  EXPECT_EQ(analysis_->requests()[0].local_id, "again");
  EXPECT_NE(log_text().find("resume task local_id=again"), std::string::npos);
  EXPECT_TRUE(sink_.wait_for_status("again", "running"));
}

TEST_F(Resume, RecoveryQueuesNewestFirstAndOnlyWhatCanRun) {
  add_stored_task("older", "interrupted", "200");
  add_stored_task("newer", "running", "300");
  add_stored_task("created", "created", "400");
  add_stored_task("failed", "failed", "500");
  add_stored_task("lost-video", "interrupted", "600", env_.root() / "gone.mp4");
  auto count = call("resume_interrupted_tasks", {{"authContext", {{"accessToken", ""}}}});
  ASSERT_TRUE(count) << count.error();
  // Of the five tasks only "newer" and "older" count. The three with later times are passed over:
  // one is created, one failed, and one has lost its video.
  EXPECT_EQ(count->text, "2");
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  EXPECT_EQ(analysis_->requests()[0].local_id, "newer");
  EXPECT_EQ(stored("older").message, "Waiting for previous local task");
  EXPECT_EQ(stored("created").status, "created");
  // Both tasks are already in the queue, one running and one waiting, so a second recovery adds
  // nothing.
  EXPECT_EQ(call("resume_interrupted_tasks", {{"authContext", {{"accessToken", ""}}}})->text, "0");

  // A failed run frees the slot just as a completed one does, which lets "older" start.
  analysis_->release("newer", {.ending = Ending::fail, .text = "x"});
  ASSERT_TRUE(analysis_->wait_for_calls(2));
  EXPECT_EQ(analysis_->requests()[1].local_id, "older");
}

TEST_F(Resume, ReanalysisFindsTheTaskByItsJobIdAndRunsInItsFolder) {
  ClipTask done = add_stored_task("r1", "completed");
  done.serverJobId = "job-1";
  done.manifestPath = "/old/manifest.json";
  ASSERT_TRUE(handles_.store->insert_task(done));
  // A job id of blanks counts as missing, since the id is trimmed; for the same reason " job-1 "
  // with spaces finds the task below.
  for (const auto& [job, error] : {std::pair{"  ", "Missing job_id"},
                                   std::pair{"job-2", "No local record for this task; cannot reanalyze"}}) {
    SCOPED_TRACE(job);
    Answer answer = call("reanalyze_task", {{"jobId", job}, {"authContext", {{"accessToken", ""}}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  Answer answer = call("reanalyze_task", {{"jobId", " job-1 "}, {"authContext", {{"accessToken", ""}}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  EXPECT_TRUE(analysis_->requests()[0].reanalyze);
  EXPECT_EQ(analysis_->requests()[0].work_dir, env_.app_dir() / "tasks" / "r1");
  ASSERT_TRUE(sink_.wait_for_status("r1", "running"));
  EXPECT_EQ(sink_.progress_of("r1")[0]["message"], "Starting local reanalysis");
  EXPECT_EQ(stored("r1").manifestPath, "/old/manifest.json");  // until a run succeeds

  Answer running = call("reanalyze_task", {{"jobId", "job-1"}, {"authContext", {{"accessToken", ""}}}});
  EXPECT_EQ(running.error(), "Task is already running");
  analysis_->release("r1", {.ending = Ending::fail, .text = "bad"});
  ASSERT_TRUE(sink_.wait_for_status("r1", "failed"));
  // A failed reanalysis has its own log wording and names the job id the task already had.
  EXPECT_NE(log_text().find("[error] [task] reanalyze failed local_id=r1 job_id=job-1 | bad"), std::string::npos);
}

TEST_F(Resume, CopyMakesANewTaskOnTheSameVideoWithTheNormalisedStrategy) {
  ClipTask source = add_stored_task("src", "completed");
  source.productionPreferences.reframe = "1:1";
  ASSERT_TRUE(handles_.store->insert_task(source));
  auto copy = [&](const char* strategy) {
    // The blanks around src are deliberate: the source id is trimmed before the lookup.
    return call("copy_task_with_strategy", {{"request", {{"sourceLocalId", " src "}, {"candidateStrategy", strategy}}},
                                            {"authContext", {{"accessToken", ""}}}});
  };
  Answer first = copy("rolling_window");
  ASSERT_TRUE(first) << first.error();
  const Json task = Json::parse(first->text);
  EXPECT_NE(task["localId"], "src");
  EXPECT_EQ(task["candidateStrategy"], "rolling_window");
  EXPECT_EQ(task["sourceVideoPath"], source.sourceVideoPath);
  EXPECT_EQ(task["productionPreferences"]["reframe"], "1:1");
  EXPECT_TRUE(task["serverJobId"].is_null());
  // An unknown strategy is not refused but becomes "auto". The first copy still holds the slot, so
  // this one waits.
  Answer second = copy("something else");
  ASSERT_TRUE(second);
  EXPECT_EQ(Json::parse(second->text)["candidateStrategy"], "auto");
  EXPECT_EQ(Json::parse(second->text)["message"], "Waiting for previous local task");
  // Copies are new tasks, but no "created" telemetry is sent for them.
  for (const std::string& sent : telemetry_->sent()) EXPECT_FALSE(sent.starts_with("created")) << sent;

  std::filesystem::remove(source.sourceVideoPath);
  // The count is taken after both copies exist, so an equal count afterwards shows that the
  // refused copy left no task behind.
  const std::size_t tasks_before = handles_.store->list_tasks().size();
  EXPECT_EQ(copy("auto").error(), "Source video file not found");
  EXPECT_EQ(handles_.store->list_tasks().size(), tasks_before);
  // An array is read as the fields in order, so one item where three are expected gives "invalid
  // length 1" rather than a type error.
  EXPECT_EQ(call("copy_task_with_strategy", {{"request", Json::array({"src"})}, {"authContext", {{"accessToken", ""}}}})
                .error(),
            "invalid args `request` for command `copy_task_with_strategy`: invalid length 1, expected struct "
            "CopyTaskRequest with 3 elements");
}

}  // namespace
}  // namespace qv::app::test
