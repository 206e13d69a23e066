// Stage updates: refusal of a stopped task, the log line, the stored stage,
// the access token for telemetry, the event; and a run's configuration.
#include <gtest/gtest.h>

#include "task_fixture.h"

namespace qv::app::test {
namespace {

// The tests call update_task_stage directly, with no queue or worker, on tasks written straight to
// the store. They then compare its separate effects: the log line, the stored task, the telemetry
// with its token, and the event. A stop request is checked first and prevents them all; after that
// each effect has its own condition, so one update may be announced without being logged or
// stored. The last test stands apart and checks how a task's choices are laid over the stored
// configuration.
class StageUpdates : public TaskFixture {
 protected:
  ClipTask add_task(const std::string& id, const std::string& status = "running", double progress = 0.0,
                    const std::string& message = "") {
    ClipTask task;
    task.localId = id;
    task.userId = "user-1";
    task.status = status;
    task.progress = progress;
    task.message = message;
    // The fixed time lets a test tell whether an update touched updatedAt.
    task.createdAt = task.updatedAt = "100";
    EXPECT_TRUE(handles_.store->insert_task(task).has_value());
    return task;
  }
  TaskStageReporter reporter(const std::string& id) {
    // The reporter only borrows the store and the services as raw pointers, so it must not outlive
    // the fixture.
    return TaskStageReporter{&app_, handles_.store.get(), services_.get(), id};
  }
  std::size_t stage_lines(const std::string& id) {
    const std::string log = log_text();
    std::size_t count = 0;
    // The blank after the id keeps s1 from matching s10, and ++at steps past the match just found,
    // without which the search would find it again forever.
    for (std::size_t at = 0; (at = log.find("[task-stage] local_id=" + id + " ", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  }
};

TEST_F(StageUpdates, StoppedTaskIsRefusedBeforeAnythingHappens) {
  for (bool aborted : {false, true}) {
    const std::string id = aborted ? "stage-aborted" : "stage-cancelled";
    SCOPED_TRACE(id);
    const ClipTask before = add_task(id, "running", 0.25, "Step 1");
    request_task_cancel(id, aborted);
    auto result = update_task_stage(reporter(id), "running", 0.5, "Step 2");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    // The whole task is compared, so even a changed updatedAt would fail.
    EXPECT_EQ(stored(id), before);
    EXPECT_TRUE(sink_.progress_of(id).empty());
    EXPECT_EQ(stage_lines(id), 0u);
    // The stop request is kept outside the fixture by free functions, so the test removes its own
    // entry.
    unregister_task_cancel(id);
  }
}

TEST_F(StageUpdates, LogsOnlyVisibleChangesButAlwaysStoresAndAnnounces) {
  add_task("s1");
  ASSERT_TRUE(update_task_stage(reporter("s1"), "running", 0.5001, "Frames"));
  // The log prints three decimals: 0.5001 and 0.5004 both read 0.500, so this update is no visible
  // change and adds no line. The store still takes the exact 0.5004.
  ASSERT_TRUE(update_task_stage(reporter("s1"), "running", 0.5004, "Frames"));
  // A job id of blanks is no change and is not printed, yet stored and sent.
  ASSERT_TRUE(update_task_stage(reporter("s1"), "running", 0.5004, "Frames", std::string("  ")));
  EXPECT_EQ(stage_lines("s1"), 1u);
  EXPECT_NE(log_text().find("[task-stage] local_id=s1 status=running progress=0.500 message=Frames\n"),
            std::string::npos);
  EXPECT_DOUBLE_EQ(stored("s1").progress, 0.5004);
  EXPECT_EQ(stored("s1").serverJobId, "  ");
  const auto events = sink_.progress_of("s1");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], Json::parse(R"({"localId":"s1","status":"running","progress":0.5004,"message":"Frames",
                                       "serverJobId":"  ","error":null})"));

  ASSERT_TRUE(update_task_stage(reporter("s1"), "running", 0.6, "Speech", std::string("job-9")));
  EXPECT_NE(log_text().find("local_id=s1 job_id=job-9 status=running progress=0.600 message=Speech"),
            std::string::npos);
}

TEST_F(StageUpdates, StoredFailureIsKeptWhileTheEventCarriesWhatWasPassed) {
  add_task("f1", "failed", 0.3, "Task failed");
  ASSERT_TRUE(update_task_stage(reporter("f1"), "running", 0.9, "Late stage"));
  const ClipTask task = stored("f1");
  EXPECT_EQ(task.status, "failed");
  EXPECT_DOUBLE_EQ(task.progress, 0.3);
  EXPECT_EQ(task.message, "Task failed");
  // The update is not ignored altogether: status, progress and message keep the failure, but the
  // time of change moves on.
  EXPECT_NE(task.updatedAt, "100");
  ASSERT_EQ(sink_.progress_of("f1").size(), 1u);
  EXPECT_EQ(sink_.progress_of("f1")[0]["status"], "running");
}

TEST_F(StageUpdates, UnknownTaskIsOnlyAnnounced) {
  ASSERT_TRUE(update_task_stage(reporter("ghost"), "running", 0.1, "Hello"));
  // With no such task in the store nothing is saved, so the state file is never created; telemetry
  // and the token request are skipped as well, and only the event goes out.
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir() / "state.json"));
  EXPECT_TRUE(telemetry_->sent().empty());
  EXPECT_EQ(tokens_->requests.load(), 0);
  ASSERT_EQ(sink_.progress_of("ghost").size(), 1u);
  EXPECT_TRUE(sink_.progress_of("ghost")[0]["serverJobId"].is_null());
}

// Asking the page for a token can block for seconds: it is asked only when
// the event would be sent.
TEST_F(StageUpdates, AccessTokenIsAskedForOnlyWhenTelemetryWouldSend) {
  struct Case {
    const char* name;
    bool usage_analytics;
    const char* user_id;
    int token_requests;
    const char* sent;
  };
  const Case cases[] = {
      {"analytics off", false, "user-1", 0, "token=<none>"},
      {"blank user", true, "  ", 0, "token=<none>"},
      {"anonymous", true, "anonymous", 0, "token=<none>"},
      {"signed in", true, "user-1", 1, "token=tok"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config = default_app_config();
    config.usageAnalytics = c.usage_analytics;
    ASSERT_TRUE(handles_.store->replace_config(config));
    const std::string id = "tok-" + std::to_string(n++);
    ClipTask task = add_task(id);
    task.userId = c.user_id;
    // add_task stores every task for user-1, so the row's user is written by inserting the same id
    // again, which replaces the stored task.
    ASSERT_TRUE(handles_.store->insert_task(task));
    // The counter is reset for each row, while the sent list keeps growing, so only its last entry
    // is compared.
    tokens_->requests = 0;
    ASSERT_TRUE(update_task_stage(reporter(id), "running", 0.2, "Step"));
    EXPECT_EQ(tokens_->requests.load(), c.token_requests);
    ASSERT_FALSE(telemetry_->sent().empty());
    // The telemetry object is handed the event in every row; what the first three rows lack is the
    // token, not the call.
    EXPECT_EQ(telemetry_->sent().back(), "stage " + id + " running Step " + c.sent);
  }
}

TEST_F(StageUpdates, RunConfigurationTakesTheTasksChoices) {
  ClipTask task;
  task.userId = "u";
  task.serverUrl = "https://s";
  task.candidateStrategy = "emotion_anchor";
  task.llmMode = " cloud ";
  AppConfig stored_config = default_app_config();
  stored_config.installId = "   ";
  stored_config.whisperModel = "base";
  stored_config.recognitionMode = "local";
  // The task's values win over the stored ones: its llmMode " cloud " is trimmed and turns the
  // stored recognitionMode "local" into "tarnelcloud".
  const AppConfig config = task_run_config(stored_config, task);
  EXPECT_EQ(config.userId, "u");
  EXPECT_EQ(config.serverUrl, "https://s");
  EXPECT_EQ(config.candidateStrategy, "emotion_anchor");
  EXPECT_EQ(config.recognitionMode, "tarnelcloud");
  // The stored install id is only blanks and counts as missing, so a new one of 36 characters, the
  // length of a UUID in text form, takes its place.
  EXPECT_EQ(config.installId.size(), 36u);
  EXPECT_EQ(config.tarnelCloudLlmBaseUrl, "");

  // Without a stored configuration the defaults are the base, and an install id is still filled
  // in.
  const AppConfig from_defaults = task_run_config(std::nullopt, task);
  EXPECT_EQ(from_defaults.localCandidateMaxPerHour, default_app_config().localCandidateMaxPerHour);
  EXPECT_FALSE(from_defaults.installId.empty());
}

}  // namespace
}  // namespace qv::app::test
