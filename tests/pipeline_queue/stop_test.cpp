// Abort, project deletion and the pause before exit.
#include <gtest/gtest.h>

#include "task_fixture.h"
#include "task_store/app_folders.h"

namespace qv::app::test {
namespace {

using Ending = FakeAnalysis::Ending;

// Exercises the commands that end work early: aborting, deleting a project and pausing before
// exit. The usual pattern is that running_task() fills the queue's slot with a run blocked in the
// fake analysis, a second start waits behind it, the command is called, and release() or
// end_every_call() then lets the worker finish. The time between the command and that release
// matters most, because the task is already stopped for the user while its worker still exists.
// Outcomes are read from the store, the recorded events, the model server counter and the disk.
class Stop : public TaskFixture {
 protected:
  Answer abort(Json request) { return call("abort_local_pipeline", {{"request", std::move(request)}}); }
  Answer remove(const std::string& id) { return call("delete_local_project", {{"localId", id}}); }
  // Success becomes the text "resumed", so an unexpected resume fails a comparison with readable
  // output instead of reading the error of a successful answer.
  std::string resume_error(const std::string& id) {
    Answer answer = call("resume_task", {{"localId", id}, {"authContext", {{"accessToken", ""}}}});
    return answer ? std::string("resumed") : answer.error();
  }
  // The "running" event shows that the worker has been dispatched, not yet that it has called the
  // analysis. Tests that need the call itself use wait_for_calls. The source is clip.mp4, which a
  // later test looks for by name.
  std::string running_task() {
    const std::string id = start(make_video())["localId"];
    EXPECT_TRUE(sink_.wait_for_status(id, "running"));
    return id;
  }
};

TEST_F(Stop, AbortFindsItsTargetOrAnswersFalse) {
  // add_stored_task has already inserted this task, so the second insert under the same localId
  // has to leave the version with the job id: the last case finds it by that id.
  ClipTask uploading = add_stored_task("up", "uploading");
  uploading.serverJobId = "job-up";
  ASSERT_TRUE(handles_.store->insert_task(uploading));
  add_stored_task("done", "completed");
  struct Case {
    const char* name;
    Json request;
    const char* answer;
  };
  const Case cases[] = {
      {"nothing named", Json::object(), "false"},
      {"unknown localId wins over a matching jobId", {{"localId", "nope"}, {"jobId", "job-up"}}, "false"},
      {"completed without a job", {{"localId", "done"}}, "false"},
      {"uploading found by its padded jobId", {{"jobId", "  job-up "}, {"message", "  Stopped  "}}, "true"},
  };
  // Order matters: the second case names the same job but must leave it alone, or the last case
  // would find no active task to abort.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = abort(c.request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, c.answer);
  }
  EXPECT_EQ(stored("done").status, "completed");
  const ClipTask aborted = stored("up");
  EXPECT_EQ(aborted.status, "failed");
  // The stored message is a fixed text, while the caller's trimmed message lands in error because
  // the request gave no error of its own. The event carries the caller's text as its message.
  EXPECT_EQ(aborted.message, "Task failed");
  EXPECT_EQ(aborted.error, "Stopped");
  // The store keeps the 0.4 from add_stored_task, although the event below reports 1.0.
  EXPECT_DOUBLE_EQ(aborted.progress, 0.4);
  const Json event = sink_.progress_of("up").back();
  EXPECT_EQ(event["message"], "Stopped");
  EXPECT_EQ(event["progress"], 1.0);
  EXPECT_EQ(event["serverJobId"], "job-up");
  // The array form has to be complete: three elements are refused for their count, even though the
  // fourth could have been left out of an object.
  EXPECT_EQ(abort(Json::array({nullptr, "up", nullptr})).error(),
            "invalid args `request` for command `abort_local_pipeline`: invalid length 3, expected struct "
            "AbortLocalPipelineRequest with 4 elements");
}

// The slot is freed at once, but the aborted worker keeps its place in the
// running set until it has ended: nothing new may start on its folder.
TEST_F(Stop, AbortFreesTheSlotButNotTheTaskFolderUntilItsWorkerEnds) {
  const std::string first = running_task();
  const std::string second = start(make_video("b.mp4"))["localId"];
  // With both texts given, error wins over message, and its outer spaces are removed.
  ASSERT_EQ(abort({{"localId", first}, {"error", " User stopped it "}, {"message", "ignored"}})->text, "true");
  EXPECT_EQ(model_servers_->stops.load(), 1);
  EXPECT_EQ(stored(first).error, "User stopped it");
  ASSERT_TRUE(analysis_->wait_for_calls(2));  // the next job started at once
  EXPECT_EQ(analysis_->requests()[1].local_id, second);
  EXPECT_TRUE(handles_.runtime->is_running(first));
  EXPECT_EQ(resume_error(first), "Task is already running");

  // The worker leaves the running set on its own thread some time after release, so the test
  // polls. The EXPECT after the loop tells a real end from a run-out deadline.
  analysis_->release(first, {.ending = Ending::cancelled});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (handles_.runtime->is_running(first) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(handles_.runtime->is_running(first));
  EXPECT_EQ(stored(first).status, "failed");  // the worker recorded nothing over the abort
  // The late end of the aborted worker must not free the slot a second time, since the second task
  // holds it by then.
  EXPECT_TRUE(handles_.pipeline->is_active(second));
}

TEST_F(Stop, DeleteRefusesIdsThatAreNotOneSafeName) {
  // Covers an empty and a blank id, a parent path, a separator, a leading dash, a trailing dot, a
  // letter outside ASCII and an inner space.
  for (const char* id : {"", "   ", "../x", "a/b", "-a", "a.", "b\xC3\xA9", "a b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(remove(id).error(), "Invalid project ID");
  }
  // Underscore, inner dot and digits pass the name check, so this id gets as far as the lookup and
  // fails there.
  EXPECT_EQ(remove("unknown_1.2").error(), "Project not found");
}

TEST_F(Stop, DeleteOfAWaitingJobDropsItWithoutStoppingAnything) {
  running_task();
  const std::string waiting = start(make_video("w.mp4"))["localId"];
  // The padded id still finds its task, so it is trimmed before the name check, which refuses
  // inner spaces. The one task left in the answer is the running one.
  const Answer left = remove(" " + waiting + " ");
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(Json::parse(left->text).size(), 1u);
  EXPECT_FALSE(handles_.pipeline->contains(waiting));
  // A waiting job has no worker and uses no model server, so stopping the servers here would only
  // hurt the other task's run.
  EXPECT_EQ(model_servers_->stops.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir() / "tasks" / waiting));
  EXPECT_TRUE(std::filesystem::exists(env_.root() / "w.mp4"));
  EXPECT_NE(log_text().find("deleted local project local_id=" + waiting + "; source video preserved"),
            std::string::npos);
}

TEST_F(Stop, DeleteOfARunningTaskWaitsForItsWorkerThenRemovesItsFolders) {
  const std::string id = running_task();
  const std::filesystem::path work_dir = env_.app_dir() / "tasks" / id;
  const std::filesystem::path rendered = env_.app_dir() / "rendered-clips" / id / "clip-1";
  std::filesystem::create_directories(rendered);
  qv::test::write_file(work_dir / "manifest.json", "{}");
  auto temp_dir = task_temp_dir(id);
  ASSERT_TRUE(temp_dir && std::filesystem::is_directory(*temp_dir));

  // The deletion blocks until the worker ends, so it needs its own thread while this one calls
  // release. Use only EXPECT until then: an ASSERT that returned early would make the future's
  // destructor wait for a deletion nobody has released.
  std::future<Answer> deleted = std::async(std::launch::async, [&] { return remove(id); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The stored message is the sign that the deletion has begun. Releasing the worker earlier could
  // let the task end by itself and skip the wait being tested.
  while (stored(id).message != "Stopping task before deletion" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(stored(id).message, "Stopping task before deletion");
  EXPECT_EQ(model_servers_->stops.load(), 1);
  EXPECT_EQ(deleted.wait_for(100ms), std::future_status::timeout);  // still waiting for the worker
  analysis_->release(id, {.ending = Ending::cancelled});
  const Answer left = deleted.get();
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->text, "[]");
  EXPECT_FALSE(std::filesystem::exists(work_dir));
  EXPECT_FALSE(std::filesystem::exists(*temp_dir));
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir() / "rendered-clips" / id));
  EXPECT_TRUE(std::filesystem::exists(env_.root() / "clip.mp4"));
  // FakeRenders only records the id and deletes nothing, so the rendered-clips folder checked
  // above was removed by other code in the deletion.
  EXPECT_EQ(renders_->removed, std::vector<std::string>{id});
}

TEST_F(Stop, DeletionGivesUpWhenTheTaskDoesNotStop) {
  const std::string id = running_task();
  // Runs the body on the calling thread. The command function is called directly here, because the
  // dispatcher's route gives the test no way to pass shorter limits.
  const BlockingRunner inline_runner = [](std::function<Result<std::vector<ClipTask>>()> body) { return body(); };
  // The worker is never released, so the 200 ms limit has to run out. The error names the limit in
  // whole seconds, which makes 200 ms read as 0.
  auto outcome = delete_local_project(handles_, *renders_, *model_servers_, id, inline_runner,
                                      {.stop_wait_limit = 200ms, .poll_interval = 10ms});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The project's task did not stop within 0 seconds; try deleting the project again");
  // Giving up must leave the record and the folder in place: the worker may still write there, and
  // the user needs the project in order to try again.
  EXPECT_TRUE(handles_.store->find_task(id).has_value());
  EXPECT_TRUE(std::filesystem::exists(env_.app_dir() / "tasks" / id));
}

TEST_F(Stop, OnlyAFinalVideoTheApplicationMadeIsDeleted) {
  const std::filesystem::path inside = env_.app_dir() / "exports" / "final.mp4";
  const std::filesystem::path outside = env_.root() / "my-edit.mp4";
  qv::test::write_file(inside, "x");
  qv::test::write_file(outside, "x");
  struct Case {
    const char* id;
    std::string final_video;
    std::filesystem::path checked;
    bool kept;
  };
  // All three tasks share this source. In the first case it is also the final video, written with
  // outer spaces, so it is recognised only if the stored path is trimmed before use.
  const std::filesystem::path source = make_video("own-source.mp4");
  const Case cases[] = {
      {"final-is-source", "  " + source.string() + "  ", source, true},
      {"final-outside", outside.string(), outside, true},
      {"final-inside", inside.string(), inside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ClipTask task = add_stored_task(c.id, "completed", "100", source);
    task.finalVideoPath = c.final_video;
    // add_stored_task returned a copy, so the changed final path has to be inserted again before
    // the deletion can see it.
    ASSERT_TRUE(handles_.store->insert_task(task));
    ASSERT_TRUE(remove(c.id));
    EXPECT_EQ(std::filesystem::exists(c.checked), c.kept);
  }
}

TEST_F(Stop, ExitPreparationInterruptsWorkInFlightAndStartsNothingMore) {
  const std::string running = running_task();
  const std::string waiting = start(make_video("w.mp4"))["localId"];
  // These two have records but no workers. "created" counts as local work and is interrupted,
  // while "downloading" keeps its status.
  add_stored_task("downloading", "downloading");
  add_stored_task("created", "created");
  Answer all = call("pause_local_tasks_for_exit", Json::object());
  ASSERT_TRUE(all) << all.error();
  for (const std::string& id : {running, waiting, std::string("created")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(stored(id).status, "interrupted");
    EXPECT_EQ(stored(id).message, "Local processing was interrupted. Click to resume.");
  }
  EXPECT_EQ(stored("downloading").status, "downloading");
  // The pause sets the cancel mark but not the abort mark, in step with a stored status of
  // "interrupted" where an abort stores "failed".
  EXPECT_TRUE(is_task_cancelled(running));
  EXPECT_FALSE(was_task_aborted(running));
  EXPECT_EQ(model_servers_->stops.load(), 1);

  analysis_->release(running, {.ending = Ending::cancelled});
  // The queue counts as idle although a job still waits in it, as the checks below show. The freed
  // slot stays unused, so the analysis has seen one request and no more.
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(analysis_->requests().size(), 1u);
  EXPECT_TRUE(handles_.pipeline->contains(waiting));
  EXPECT_EQ(stored(running).status, "interrupted");
}

TEST_F(Stop, FailedExitPreparationUnpausesTheQueue) {
  running_task();
  const std::string waiting = start(make_video("w.mp4"))["localId"];
  // state.json as a folder with content: the save can't replace it.
  std::filesystem::remove(env_.app_dir() / "state.json");
  qv::test::write_file(env_.app_dir() / "state.json" / "blocker", "");
  Answer failed = call("pause_local_tasks_for_exit", Json::object());
  ASSERT_FALSE(failed);
  // The exact text matters: 21 is the number of EISDIR on Linux and macOS, raised because a folder
  // stands where the file should go.
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  // Ends the running call and any later one. The freed slot reaches the waiting job only if the
  // queue is no longer paused; otherwise the wait below would time out.
  analysis_->end_every_call({.ending = Ending::cancelled});
  // The waiting job is dispatched after all (its run then fails on the same
  // unwritable store).
  EXPECT_TRUE(sink_.wait_for_status(waiting, "failed"));
}

}  // namespace
}  // namespace qv::app::test
