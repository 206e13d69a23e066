// The single-slot queue and its workers, driven through start_task with a
// fake analysis whose calls the tests end one by one.
#include <gtest/gtest.h>

#include "task_fixture.h"
#include "task_runner/run_task.h"
#include "task_store/app_folders.h"

namespace qv::app::test {
namespace {

using Ending = FakeAnalysis::Ending;

// The tests start tasks through the fixture and hold each run inside the fake analysis until
// release() gives it an ending. They then compare the stored task, the progress events in sink_,
// the log text and, in places, the telemetry. Order matters: wait_for_calls(n) comes before a
// release or a stop that must hit a run already in the analysis, and wait_idle() comes before
// reading what a worker leaves behind. Tests that must act before a worker exists pause the queue,
// then unpause it and dispatch by hand. The last test uses no queue and checks the text and status
// helpers directly.
class Pipeline : public TaskFixture {};

TEST_F(Pipeline, SecondTaskWaitsForTheFirstAndStartsWhenItCompletes) {
  const std::string first = start(make_video("a.mp4"))["localId"];
  // Once this returns, the first run is known to be held in the analysis, so the next start meets
  // an occupied slot.
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  const Json second = start(make_video("b.mp4"));
  const std::string second_id = second["localId"];
  EXPECT_EQ(second["status"], "queued");
  EXPECT_EQ(second["message"], "Waiting for previous local task");
  EXPECT_EQ(stored(second_id).message, "Waiting for previous local task");
  Json waiting = Json::parse(R"({"status":"queued","progress":0.0,"message":"Waiting for previous local task",
                                 "serverJobId":null,"error":null})");
  // The id is made at start, so it cannot stand in the literal. The event is compared as a whole
  // object, so a missing or an extra key fails too.
  waiting["localId"] = second_id;
  EXPECT_EQ(sink_.progress_of(second_id).at(0), waiting);
  // Two tasks are unfinished here, yet the count is 1: the waiting one is left out.
  EXPECT_EQ(call("get_running_local_task_count", Json::object())->text, "1");

  analysis_->release(first, {.outcome = outcome_in(first)});
  ASSERT_TRUE(sink_.wait_for_status(first, "completed"));
  // The test dispatches nothing itself. The second call can only come from the queue moving on
  // after the first run ended.
  ASSERT_TRUE(analysis_->wait_for_calls(2));
  EXPECT_EQ(analysis_->requests()[1].local_id, second_id);

  const ClipTask done = stored(first);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.message, "Task complete");
  EXPECT_DOUBLE_EQ(done.progress, 1.0);
  // The expected job id takes the first four characters of the task id: an id beginning with ab12
  // gives job-ab12.
  EXPECT_EQ(done.serverJobId, "job-" + first.substr(0, 4));
  EXPECT_EQ(done.manifestPath, (env_.app_dir() / "tasks" / first / "manifest.json").string());
  EXPECT_EQ(sink_.progress_of(first).back()["serverJobId"], "job-" + first.substr(0, 4));
  EXPECT_NE(log_text().find("local task completed local_id=" + first + " upstream_job_id=job-"), std::string::npos);
  {
    // The list is read under its mutex, and the block gives the lock up before the second run is
    // released, so nothing that needs the mutex has to wait for the rest of the test.
    std::lock_guard lock(prewarm_mutex_);
    ASSERT_EQ(prewarms_.size(), 1u);
    EXPECT_EQ(prewarms_[0].work_dir, env_.app_dir() / "tasks" / first);
  }
  analysis_->release(second_id, {.ending = Ending::fail, .text = "no frames"});
  ASSERT_TRUE(sink_.wait_for_status(second_id, "failed"));
  // The failed event can be seen before the queue has let go of the job, so the count is read only
  // once the queue is idle.
  EXPECT_TRUE(wait_idle());
  EXPECT_EQ(call("get_running_local_task_count", Json::object())->text, "0");
}

TEST_F(Pipeline, FailuresAreRecordedOnceAndTheNextJobStillStarts) {
  struct Case {
    const char* name;
    FakeAnalysis::Decision decision;
    const char* error;    // stored error and the event's error
    const char* message;  // the event's message
  };
  const std::string service_help =
      "The server cannot reach the smart-clip analysis service (default http://127.0.0.1:8695).Start smart-clip "
      "and its dependencies (llm-runtime, media-processing, etc.) on the machine running Quorvane Server,then "
      "choose Resume task.Details: ";
  const Case cases[] = {
      {"throws", {.ending = Ending::throw_text, .text = "boom"}, "Task thread exited unexpectedly: boom", nullptr},
      {"fails", {.ending = Ending::fail, .text = "model crashed"}, "model crashed", nullptr},
      {"service down", {.ending = Ending::fail, .text = "Connection REFUSED"}, "Connection REFUSED", "help"},
  };
  // The fake counts calls over its whole life, not per row: the first row waits for 1, the second
  // for 2, the third for 3.
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = start(make_video())["localId"];
    ASSERT_TRUE(analysis_->wait_for_calls(++calls));
    analysis_->release(id, c.decision);
    ASSERT_TRUE(sink_.wait_for_status(id, "failed"));
    ASSERT_TRUE(wait_idle());
    // Only null or not null matters in message; its text is never compared. The third row expects
    // the help followed by "Connection REFUSED", the other two expect the error unchanged.
    const std::string shown = c.message ? service_help + c.error : std::string(c.error);
    const ClipTask task = stored(id);
    EXPECT_EQ(task.status, "failed");
    EXPECT_EQ(task.message, "Task failed");
    EXPECT_EQ(task.error, shown);
    const Json last = sink_.progress_of(id).back();
    EXPECT_EQ(last["message"], shown);
    // The event carries both forms: message is the text for the user, error stays the raw one even
    // where the help was put in front.
    EXPECT_EQ(last["error"], c.error);
    EXPECT_EQ(last["progress"], 1.0);
    EXPECT_EQ(telemetry_->sent().back(), "failed " + id + " token=<none>");
    EXPECT_NE(log_text().find("[error] [task] task failed local_id=" + id + " job_id=<none> | " + c.error),
              std::string::npos);
    // The summary describes the task as it stood before the failure was stored, hence running and
    // 0.000, while the final event above already reports progress 1.0.
    EXPECT_NE(log_text().find("local task failed summary local_id=" + id +
                              " job_id=<none> status=running progress=0.000 message=Starting local analysis"),
              std::string::npos);
  }
}

TEST_F(Pipeline, DuplicateJobOfTheSameTaskIsRefused) {
  const Json task = start(make_video());
  const std::string id = task["localId"];
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  // The job is built by hand around the id of the run in progress, so that the queue meets the
  // same id twice.
  PipelineJob again{.task = stored(id), .local_id = id, .config = default_app_config(),
                    .work_dir = env_.app_dir() / "tasks" / id};
  EXPECT_FALSE(enqueue_pipeline_job(handles_, again));
  EXPECT_NE(log_text().find("pipeline enqueue skipped duplicate local_id=" + id), std::string::npos);
  EXPECT_EQ(sink_.progress_of(id).size(), 1u);  // only the running stage
}

TEST_F(Pipeline, CopyJobWithoutItsSourceTaskNeverRunsAndFreesTheSlot) {
  ClipTask task;
  task.localId = "copy-1";
  task.status = "queued";
  task.message = "Task created";
  task.sourceVideoPath = make_video().string();
  ASSERT_TRUE(handles_.store->insert_task(task));
  PipelineJob job{.task = task, .local_id = "copy-1", .config = default_app_config(),
                  .work_dir = env_.app_dir() / "tasks" / "copy-1", .kind = PipelineJobKind::copy};
  // Being accepted and being run are separate steps: enqueue returns true, and the missing source
  // shows up only afterwards, as a log line and an untouched stored message.
  EXPECT_TRUE(enqueue_pipeline_job(handles_, job));
  ASSERT_TRUE(wait_idle());
  EXPECT_NE(log_text().find("copy task missing source_task local_id=copy-1"), std::string::npos);
  EXPECT_EQ(stored("copy-1").message, "Task created");
  EXPECT_TRUE(analysis_->requests().empty());
  // The slot is free again: the next job starts.
  const std::string next = start(make_video("next.mp4"))["localId"];
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  EXPECT_EQ(analysis_->requests()[0].local_id, next);
}

TEST_F(Pipeline, CancelRequestedBeforeTheWorkerStartsEndsTheRunUnrecorded) {
  // Pause so the job waits, then ask the task to stop before its worker exists.
  handles_.pipeline->pause();
  const Json task = start(make_video());
  const std::string id = task["localId"];
  EXPECT_EQ(task["message"], "Task created");  // nothing active: not a waiting job
  // The second argument tells an abort (true) from a plain cancel (false).
  request_task_cancel(id, false);
  handles_.pipeline->unpause();
  dispatch_pipeline(handles_);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(analysis_->requests().empty());
  // The run ends before its first stage is stored or announced, so the task keeps the status it
  // had while waiting.
  EXPECT_EQ(stored(id).status, "queued");
  EXPECT_TRUE(sink_.progress_of(id).empty());
  EXPECT_NE(log_text().find("task cancelled/aborted local_id=" + id), std::string::npos);
  EXPECT_FALSE(is_task_cancelled(id));  // the worker dropped its entry
}

// The abort stores "failed" while the analysis is finishing; the run's late
// success must not turn it into "completed".
TEST_F(Pipeline, SuccessAfterAnAbortKeepsTheAbortsFailure) {
  const std::string id = start(make_video())["localId"];
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  // The stop and the stored failure must both be in place before the release. Released earlier,
  // the run could store "completed" first and the test would prove nothing.
  request_task_cancel(id, true);
  ASSERT_TRUE(handles_.store->mark_task_failed(id, "Stopped by user"));
  analysis_->release(id, {.outcome = outcome_in(id)});
  ASSERT_TRUE(wait_idle());
  const ClipTask task = stored(id);
  EXPECT_EQ(task.status, "failed");
  EXPECT_EQ(task.error, "Stopped by user");
  // The late outcome is dropped as a whole: no manifest path is merged into the failed task, no
  // completed event goes out and no prewarm is started.
  EXPECT_FALSE(task.manifestPath.has_value());
  for (const Json& e : sink_.progress_of(id)) EXPECT_NE(e["status"], "completed");
  EXPECT_NE(log_text().find("task finished ok after external abort; keeping failed status local_id=" + id),
            std::string::npos);
  std::lock_guard lock(prewarm_mutex_);
  EXPECT_TRUE(prewarms_.empty());
}

TEST_F(Pipeline, AnalysisFailingBecauseOfAStopIsACancelAndStopsTheModelServers) {
  const std::string id = start(make_video())["localId"];
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  request_task_cancel(id, false);
  // The analysis reports an ordinary failure, but a stop was requested before it. The run is
  // therefore treated as cancelled, and this text is not stored as the task's error.
  analysis_->release(id, {.ending = Ending::fail, .text = "whisper went away"});
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(model_servers_->stops.load(), 1);
  EXPECT_EQ(stored(id).status, "running");  // left to whoever stopped it
  EXPECT_NE(log_text().find("task cancelled/aborted local_id=" + id), std::string::npos);
}

TEST_F(Pipeline, CompletionTextOfUnsupportedContent) {
  struct Case {
    std::optional<std::string> message;
    const char* expected;
  };
  const Case cases[] = {{std::nullopt, "Unsupported content"}, {"No gameplay found", "No gameplay found"}};
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string id = start(make_video())["localId"];
    ASSERT_TRUE(analysis_->wait_for_calls(++calls));
    // The outcome is that of a normal success with only the status and message changed, so the run
    // still ends as completed; a missing message falls back to a fixed text.
    LocalAnalysisOutcome outcome = outcome_in(id);
    outcome.analysis_status = "unsupported_content";
    outcome.message = c.message;
    analysis_->release(id, {.outcome = outcome});
    ASSERT_TRUE(sink_.wait_for_status(id, "completed"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(stored(id).status, "completed");
    EXPECT_EQ(stored(id).message, c.expected);
  }
}

TEST_F(Pipeline, MissingSourceFailsBeforeTheTaskRuns) {
  const std::filesystem::path video = make_video();
  // The pause opens a gap between the start, which needs the video to exist, and the run, which
  // has to find it gone.
  handles_.pipeline->pause();
  const std::string id = start(video)["localId"];
  std::filesystem::remove(video);
  handles_.pipeline->unpause();
  dispatch_pipeline(handles_);
  ASSERT_TRUE(sink_.wait_for_status(id, "failed"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(analysis_->requests().empty());
  EXPECT_EQ(stored(id).error, "Source video file not found");
  EXPECT_EQ(sink_.progress_of(id).size(), 1u);  // never "running"
}

TEST_F(Pipeline, TaskFolderPlantedAsALinkIsNotFollowed) {
  const std::filesystem::path video = make_video();
  handles_.pipeline->pause();
  const std::string id = start(video)["localId"];
  const std::filesystem::path outside = env_.root() / "outside";
  std::filesystem::create_directories(outside);
  const std::filesystem::path task_dir = task_work_dir(id).value();
  std::filesystem::create_directories(task_dir.parent_path());
  // Creating a link fails if the path is already taken, so whatever the start may have put there
  // is removed first; the parent folder must exist as well.
  std::filesystem::remove_all(task_dir);
  std::filesystem::create_directory_symlink(outside, task_dir);
  handles_.pipeline->unpause();
  dispatch_pipeline(handles_);
  ASSERT_TRUE(sink_.wait_for_status(id, "failed"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(analysis_->requests().empty());
  EXPECT_EQ(stored(id).error, task_dir.string() + " is a symbolic link, not a folder");
  // Being still empty shows that the run wrote nothing through the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(TaskTexts, FailureTextsAndResumableStatuses) {
  // The bare words "disk full" are not among the recognised wordings, so the text comes back
  // without the help.
  EXPECT_EQ(user_facing_task_error("disk full"), "disk full");
  for (const char* full : {"write /tasks/a/audio.wav: No space left on device (os error 28)",
                           "failed to persist checkpoint: database or disk is full",
                           "Disk quota exceeded (os error 122)",
                           "audio extraction failed: -9 (x) (the disk is nearly full: 3 MB free)"}) {
    EXPECT_EQ(user_facing_task_error(full), std::string(kDiskFullHelp) + full);
  }
  for (const char* fragment : {"HTTP 503", "port 8695", "POST /smart-clips/run", "Service Unavailable",
                               "connect error: x", "http://127.0.0.1:8695/x", "status 503: busy"}) {
    SCOPED_TRACE(fragment);
    EXPECT_TRUE(user_facing_task_error(fragment).starts_with("The server cannot reach"));
    // The original text stays at the end of the help, so the detail is not lost to the reader.
    EXPECT_TRUE(user_facing_task_error(fragment).ends_with(std::string("Details: ") + fragment));
  }
  // The numbers inside a task id or a file name are not a status or a port.
  for (const char* text : {"/tasks/ff290642-8c3d-444f-8081-75431283503a is a symbolic link, not a folder",
                           "/tmp/run-86951/frame_1503.png could not be read"}) {
    // A plain substring search would go wrong here: 75431283503a and frame_1503 both contain 503,
    // and run-86951 contains 8695.
    EXPECT_EQ(user_facing_task_error(text), text);
  }
  for (const char* s : {"failed", "queued", "running", "uploading", "interrupted", "transcoding", "downloading"}) {
    EXPECT_TRUE(is_resumable_status(s)) << s;
  }
  // The comparison is exact and case-sensitive: "failed" can be resumed, "Failed" and the empty
  // status cannot.
  for (const char* s : {"completed", "", "created", "unsupported_content", "Failed"}) {
    EXPECT_FALSE(is_resumable_status(s)) << s;
  }
  // A thrown int carries no text, so a fixed one stands in; a thrown std::string is passed on as
  // it is.
  EXPECT_EQ(panic_message_text(std::make_exception_ptr(42)), "unknown panic");
  EXPECT_EQ(panic_message_text(std::make_exception_ptr(std::string("text"))), "text");
}

}  // namespace
}  // namespace qv::app::test
