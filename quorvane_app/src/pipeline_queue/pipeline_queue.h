// The single-slot queue that runs analysis work one job at a time, and the
// worker threads that run the jobs.
//
// Owns: PipelineQueue (pending jobs in arrival order, the active slot, the
// paused switch), PipelineJob, enqueueing with the duplicate rule and the
// waiting message, dispatch, the slot guard, and the worker thread bodies.
// Does not belong here: what a run does (task_runner/run_task.h), what the
// commands check before they enqueue (task commands).
//
// Thread rules: every function may be called from any thread. The queue's
// mutex is held only inside the PipelineQueue members and is a leaf lock;
// enqueue_pipeline_job and dispatch_pipeline hold no lock while they store,
// log, emit or start a thread. A mutex left by a failed holder makes every
// queue operation throw qv::PoisonedError("pipeline queue poisoned").
// Worker threads are detached; idle() tells when the last one has let go of
// the handles, so an owner that ends before the process (a test, the command
// harness) waits for it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/poison_lock.h"
#include "quorvane/records.h"
#include "task_runner/task_cancel.h"
#include "task_runner/task_services.h"

namespace qv::app {

class AppHandle;
class TaskStore;

inline constexpr std::string_view kPipelinePoisoned = "pipeline queue poisoned";
inline constexpr std::string_view kWaitingForPreviousTask = "Waiting for previous local task";
inline constexpr std::string_view kTaskThreadExited = "Task thread exited unexpectedly: ";

enum class PipelineJobKind { run, copy, reanalyze };

// One queued unit of work; moved into the queue and then into its worker.
struct PipelineJob {
  ClipTask task;                        // the task as it was when the job was made
  std::optional<ClipTask> source_task;  // copy jobs: the task copied from
  std::string local_id;                 // key of the duplicate rule and of the slot
  AppConfig config;                     // the effective configuration of the run
  std::filesystem::path work_dir;       // the task folder
  PipelineJobKind kind = PipelineJobKind::run;
};

// The managed state `pipeline`.
class PipelineQueue {
 public:
  // `services` reach every run the queue starts.
  explicit PipelineQueue(std::shared_ptr<const TaskServices> services);

  struct Enqueued {
    bool accepted = false;
    bool waiting = false;  // the slot was taken or another job was pending
  };
  // Refuses (drops) a job whose localId holds the slot or is pending.
  Enqueued enqueue(PipelineJob job);
  // None while paused, while the slot is taken or when nothing is pending;
  // else the oldest job, its localId now holding the slot.
  std::optional<PipelineJob> pop_next();
  // Frees the slot when it belongs to `local_id`; true then.
  bool finish(std::string_view local_id);
  // Drops every pending job of `local_id`; true when any was dropped.
  bool remove_pending(std::string_view local_id);
  [[nodiscard]] bool contains(std::string_view local_id) const;
  [[nodiscard]] bool is_active(std::string_view local_id) const;
  void pause();
  void unpause();

  // No job holds the slot, none is pending and no worker thread still holds
  // the handles. (With the queue paused, pending jobs count as waiting.)
  [[nodiscard]] bool idle() const;
  [[nodiscard]] const TaskServices& services() const { return *services_; }

  // Worker threads count themselves in and out (pipeline_queue.cpp).
  void worker_started() { live_workers_.fetch_add(1); }
  void worker_ended() { live_workers_.fetch_sub(1); }

 private:
  struct State {
    std::deque<PipelineJob> pending;
    std::optional<std::string> active;
    bool paused = false;
  };
  mutable PoisonLock<State> state_;
  std::shared_ptr<const TaskServices> services_;
  std::atomic<int> live_workers_{0};
};

class TaskRuntime;

// The handles every enqueue, dispatch and worker carries. The application
// handle is borrowed and outlives the process's work; the rest is shared.
struct PipelineHandles {
  AppHandle* app = nullptr;
  std::shared_ptr<TaskStore> store;
  std::shared_ptr<TaskRuntime> runtime;
  std::shared_ptr<PipelineQueue> pipeline;
};

// Hands the job to the queue. A duplicate is logged and answers false; a job
// that must wait marks its task "queued" / kWaitingForPreviousTask and
// announces that; an accepted job is dispatched at once when the slot is free.
bool enqueue_pipeline_job(const PipelineHandles& handles, PipelineJob job);

// Starts the next job when the slot is free: a worker thread of its own.
void dispatch_pipeline(const PipelineHandles& handles);

// The text of a failure caught at a worker's boundary: the exception's
// message, or "unknown panic" for anything that is not an exception with one.
[[nodiscard]] std::string panic_message_text(const std::exception_ptr& failure);

}  // namespace qv::app
