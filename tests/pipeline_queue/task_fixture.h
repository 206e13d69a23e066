// A task lifecycle in a temporary application data folder: the real task
// store, running set, pipeline queue and dispatcher, with the analysis and
// the other outside services replaced by fakes the test controls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "pipeline_queue/task_commands.h"
#include "logger.h"
#include "pipeline_queue/pipeline_queue.h"
#include "quorvane/runtime.h"
#include "quorvane_test/temp_env.h"
#include "task_runner/stage_updates.h"
#include "task_runner/task_cancel.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace qv::app::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Events as the windows would receive them.
class RecordingSink final : public EventSink {
 public:
  // The payload is kept parsed, so tests compare single fields and don't depend on key order or
  // spacing.
  struct Event {
    std::string name;
    Json payload;
  };
  // Workers call this while the test thread may be waiting, hence the lock and the notify. Payload
  // text that isn't valid JSON makes the parser throw in the emitting thread.
  void emit(std::string_view event, const JsonText& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json::parse(payload.text)});
    changed_.notify_all();
  }
  // Returns a copy, so callers can walk the events without the lock while workers add more.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of "task-progress" for one task, in order.
  std::vector<Json> progress_of(const std::string& local_id) const {
    std::vector<Json> out;
    for (const Event& e : events()) {
      // The name is tested first because operator[] on a const JSON object requires the key to
      // exist, and other events need not have a localId.
      if (e.name == "task-progress" && e.payload["localId"] == local_id) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until a "task-progress" of the task has this status.
  bool wait_for_status(const std::string& local_id, const std::string& status) {
    // The predicate searches all events recorded so far, so a status that came and went before
    // this call still counts. It reads events_ directly: events() would lock the same
    // non-recursive mutex again. After 20 seconds without a match the result is false.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      for (const Event& e : events_) {
        if (e.name == "task-progress" && e.payload["localId"] == local_id && e.payload["status"] == status) {
          return true;
        }
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The analysis: each call records its request and blocks until the test
// decides how it ends (or ends at once with the default ending when set).
class FakeAnalysis final : public LocalAnalysis {
 public:
  // fail and cancelled both return an error, the latter with the kCancelled text that marks a
  // stopped run. throw_text leaves the call by an exception instead.
  enum class Ending { succeed, fail, throw_text, cancelled };
  struct Decision {
    Ending ending = Ending::succeed;
    std::string text;                 // error text, or the thrown message
    LocalAnalysisOutcome outcome;     // for succeed
  };

  // Runs on the queue's worker. It records the request, sleeps until a decision for this task or a
  // default exists, then turns that decision into a result or an exception.
  Result<LocalAnalysisOutcome> run_local_analysis(const LocalAnalysisRequest& request) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so wait_for_calls and requests() see a call that is still blocked.
    requests_.push_back(request);
    changed_.notify_all();
    // The limit keeps a forgotten release from hanging the test program. It is longer than the 20
    // second waits in the tests, so those report their failure first.
    if (!changed_.wait_for(lock, 30s, [&] { return default_ || decisions_.contains(request.local_id); })) {
      return fail(std::string("fake analysis was never released"));
    }
    // A decision made for this task wins over the default. The wait ended only because one of the
    // two exists, so the default is dereferenced only when it is set.
    Decision d = decisions_.contains(request.local_id) ? decisions_[request.local_id] : *default_;
    // A decision serves one call. If the same task runs again, it blocks until the next release,
    // unless a default is set. Erasing an absent key does nothing.
    decisions_.erase(request.local_id);
    lock.unlock();
    switch (d.ending) {
      case Ending::succeed: return d.outcome;
      case Ending::fail: return fail(d.text);
      case Ending::throw_text: throw std::runtime_error(d.text);
      case Ending::cancelled: return fail(std::string(kCancelled));
    }
    return fail(std::string("unreachable"));
  }
  // Only notes the folder and reports success; the files in it stay.
  Result<void> remove_reanalysis_artifacts(const std::filesystem::path& work_dir) override {
    std::lock_guard lock(mutex_);
    cleaned_.push_back(work_dir);
    return {};
  }

  // Ends the (next) call of this task.
  void release(const std::string& local_id, Decision decision) {
    std::lock_guard lock(mutex_);
    decisions_[local_id] = std::move(decision);
    changed_.notify_all();
  }
  // From now on every call ends this way without waiting.
  void end_every_call(Decision decision) {
    std::lock_guard lock(mutex_);
    default_ = std::move(decision);
    changed_.notify_all();
  }
  // Waits until `count` calls have begun.
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return requests_.size() >= count; });
  }
  std::vector<LocalAnalysisRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Guards all the fields below. Calls sleeping on the condition variable give it up, so a blocked
  // run doesn't keep the test from calling release().
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LocalAnalysisRequest> requests_;
  std::map<std::string, Decision> decisions_;
  std::optional<Decision> default_;
  std::vector<std::filesystem::path> cleaned_;
};

class RecordingTelemetry final : public TaskTelemetry {
 public:
  void send_task_created_event(const AppConfig&, const ClipTask& task, const std::string& token) override {
    add("created " + task.localId + " token=" + token);
  }
  void send_task_stage_event(const AppConfig&, const ClipTask& task, std::string_view message, std::string_view status,
                             const std::optional<std::string>& token) override {
    add("stage " + task.localId + " " + std::string(status) + " " + std::string(message) +
        " token=" + token.value_or("<none>"));
  }
  void send_task_finished_event(const AppConfig&, const ClipTask& task, bool success,
                                const std::optional<std::string>& token) override {
    add(std::string(success ? "completed " : "failed ") + task.localId + " token=" + token.value_or("<none>"));
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  // The one place that appends, so the lock covers lines from different threads and sent() can
  // copy the list at any moment.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Hands out the fixed token "tok", which differs from the "tok-1" that start() sends, so a
// recorded line tells which of the two was used. The counter is atomic because requests can come
// from another thread than the one reading it.
class CountingTokens final : public AccessTokenSource {
 public:
  std::optional<std::string> request_access_token() override {
    ++requests;
    return "tok";
  }
  std::atomic<int> requests{0};
};

// Stops nothing and only counts, so a test can tell a command that leaves the servers running (0)
// from one that stops them once (1).
class CountingModelServers final : public LocalModelServers {
 public:
  void stop_local_ai_runtimes() override { ++stops; }
  std::atomic<int> stops{0};
};

// Plays the clip render queue for the deletion: it refuses the one project named in rendering and
// notes the ids of the others. Its fields have no lock, so read removed only after the command has
// answered.
class FakeRenders final : public ProjectRenders {
 public:
  bool is_project_rendering(std::string_view local_id) override { return rendering == local_id; }
  Result<void> remove_project_clip_renders(std::string_view local_id) override {
    if (rendering == local_id) return fail("Wait for the active clip render to finish before deleting this project");
    removed.push_back(std::string(local_id));
    return {};
  }
  std::string rendering;  // set before the command runs
  std::vector<std::string> removed;
};

// Joins the parts the way the application does. The same store, running set and queue are
// reachable through handles_ and registered in states_, so a test can send a command through the
// dispatcher and then inspect the very objects it changed.
class TaskFixture : public ::testing::Test {
 protected:
  // Order matters: the application folder has to exist before the log is opened in it, and
  // services_ is filled before the queue is built from it.
  TaskFixture() {
    std::filesystem::create_directories(env_.app_dir());
    qv::init_session_log(env_.app_dir());
    services_->analysis = analysis_;
    services_->telemetry = telemetry_;
    services_->access_tokens = tokens_;
    services_->model_servers = model_servers_;
    // Records the paths in place of the real work. The callback holds a pointer to the fixture,
    // one more reason why the destructor waits for the workers.
    services_->start_cover_prewarm = [this](CoverPrewarmPaths paths) {
      std::lock_guard lock(prewarm_mutex_);
      prewarms_.push_back(std::move(paths));
    };
    handles_.app = &app_;
    handles_.store = TaskStore::load_state_file(env_.app_dir() / "state.json");
    handles_.runtime = std::make_shared<TaskRuntime>();
    handles_.pipeline = std::make_shared<PipelineQueue>(services_);
    states_.manage(StateObject::task_store, handles_.store);
    states_.manage(StateObject::task_runtime, handles_.runtime);
    states_.manage(StateObject::pipeline_queue, handles_.pipeline);
    // The interface is named explicitly, so the fake is registered under the type the commands ask
    // for and not under its own class.
    states_.manage<ProjectRenders>(StateObject::clip_render_queue, renders_);
    states_.manage<LocalModelServers>(StateObject::local_ai_runtime, model_servers_);
    handlers_.add(task_commands());
  }
  // Setting the default first is essential: a call nobody released would otherwise stay blocked
  // for up to 30 seconds, longer than wait_idle's 20. Jobs still waiting in an unpaused queue then
  // start and end at once too. The log is reset last, because ending workers may still write to
  // it.
  ~TaskFixture() override {
    // Let every worker end before the handles go.
    analysis_->end_every_call({.ending = FakeAnalysis::Ending::fail, .text = "test ended"});
    EXPECT_TRUE(wait_idle());
    qv::reset_session_log_for_tests();
  }

  // Polls every 5 ms and gives up with false after 20 seconds, so a stuck worker becomes a failed
  // expectation and not a hang.
  bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!handles_.pipeline->idle()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Makes the dispatcher's callback answer synchronous: the callback fulfils a promise and this
  // thread waits on its future. A command that waits for a worker therefore blocks the test, which
  // must then call it from a second thread.
  Answer call(const std::string& name, Json arguments) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    dispatcher_.invoke(Call{.window_label = "main",
                            .name = name,
                            .arguments = std::move(arguments),
                            .answer = answer_to([&answered](Answer a) { answered.set_value(std::move(a)); })});
    // Silence becomes an ordinary failed Answer, so the caller's own check reports it.
    if (answer.wait_for(30s) != std::future_status::ready) return fail(std::string("no answer"));
    return answer.get();
  }

  // A small file that passes for a video: the task lifecycle only checks it
  // is a regular file; the analysis is a fake.
  std::filesystem::path make_video(const std::string& name = "clip.mp4") {
    // The name may contain folders, such as "clips/./match.mp4". Using the same name twice gives
    // the same path.
    const std::filesystem::path path = env_.root() / name;
    qv::test::write_file(path, "not really a video");
    return path;
  }

  // start_task through the dispatcher; the answered task.
  Json start(const std::filesystem::path& video, Json request_extra = Json::object()) {
    Json request = {{"sourceVideoPath", video.string()}};
    // The extra fields are merged at the top level and replace equal keys, so a test can add
    // preferences or even override the source path.
    request.update(request_extra);
    Answer answer = call("start_task", {{"request", request}, {"authContext", {{"accessToken", "tok-1"}}}});
    // A refusal is reported here, but the test goes on with a null JSON value.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? Json::parse(answer->text) : Json();
  }

  // A task stored directly, as an earlier process left it.
  ClipTask add_stored_task(const std::string& id, const std::string& status, const std::string& created_at = "100",
                           std::optional<std::filesystem::path> video = std::nullopt) {
    // Goes straight to the store, so the task has no worker, no place in the queue and no folders.
    // The texts and the 0.4 are recognisable values that show whether a command overwrote them.
    // Without a video, a file named after the id is created. The result is a copy: insert it again
    // after changing it.
    ClipTask task;
    task.localId = id;
    task.status = status;
    task.message = "earlier";
    task.error = "old error";
    task.progress = 0.4;
    task.sourceVideoPath = (video ? *video : make_video(id + ".mp4")).string();
    task.createdAt = task.updatedAt = created_at;
    EXPECT_TRUE(handles_.store->insert_task(task).has_value());
    return task;
  }

  // Asks the store anew on each call, so a loop around it sees changes made by workers. A missing
  // task fails the test and yields a default record.
  ClipTask stored(const std::string& local_id) {
    auto task = handles_.store->find_task(local_id);
    EXPECT_TRUE(task.has_value()) << local_id;
    return task.value_or(ClipTask{});
  }

  // The session log's lines so far.
  std::string log_text() {
    // Joins all files in the logs folder, whatever their names. Search the text for a fragment, as
    // lines from several files may be in it.
    std::string all;
    for (const std::string& name : qv::test::entries(env_.app_dir() / "logs")) {
      all += qv::test::read_file(env_.app_dir() / "logs" / name);
    }
    return all;
  }

  // The paths lie in the task's work folder, but none of the files is created here. The job id
  // takes at most four characters of the local id: "abcdef" gives "job-abcd", and "up" gives
  // "job-up".
  LocalAnalysisOutcome outcome_in(const std::string& local_id) {
    const auto dir = env_.app_dir() / "tasks" / local_id;
    return LocalAnalysisOutcome{.upstream_job_id = "job-" + local_id.substr(0, 4),
                                .manifest_path = dir / "manifest.json",
                                .highlight_script_path = dir / "highlight-script.json",
                                .editing_script_path = dir / "editing-script.json",
                                .video_spec_path = dir / "video-spec.json",
                                .analysis_status = "completed",
                                .message = std::nullopt};
  }

  // Members are destroyed in reverse order, so declaring the temporary folder first keeps it until
  // everything that uses its paths is gone.
  qv::test::TempEnv env_{"task"};
  RecordingSink sink_;
  MemoryAssetScope scope_;
  // Refers to the sink and the scope, which therefore have to be declared above it.
  AppHandle app_{sink_, &scope_};
  std::shared_ptr<FakeAnalysis> analysis_ = std::make_shared<FakeAnalysis>();
  std::shared_ptr<RecordingTelemetry> telemetry_ = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<CountingTokens> tokens_ = std::make_shared<CountingTokens>();
  std::shared_ptr<CountingModelServers> model_servers_ = std::make_shared<CountingModelServers>();
  std::shared_ptr<FakeRenders> renders_ = std::make_shared<FakeRenders>();
  std::shared_ptr<TaskServices> services_ = std::make_shared<TaskServices>();
  // Guards prewarms_, which the callback set in the constructor may fill from another thread.
  std::mutex prewarm_mutex_;
  std::vector<CoverPrewarmPaths> prewarms_;
  PipelineHandles handles_;
  StateRegistry states_;
  HandlerTable handlers_;
  Runtime runtime_;
  // Holds pointers to the members above, so it is declared last and destroyed first. It is built
  // before the constructor body fills states_ and handlers_, and sees those entries because it
  // points to the tables themselves.
  Dispatcher dispatcher_{{.app = &app_, .states = &states_, .handlers = &handlers_, .runtime = &runtime_}};
};

}  // namespace qv::app::test
