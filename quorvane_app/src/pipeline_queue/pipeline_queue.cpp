/*
 * Runs pipeline jobs one after another through a single slot, each on a worker thread of its own.
 * A job enters through enqueue_pipeline_job, waits in the queue until dispatch_pipeline pops it
 * into the slot, and goes through launch to worker_main. The worker registers its cancel flag,
 * runs the body, sorts the outcome into stopped, failed or done, and gives the slot back, which
 * dispatches the next job. The slot is keyed by localId, so finish does nothing for a job that no
 * longer holds it. Apart from the slot, the runtime's running set and the live worker count are
 * kept in step, so an early exit has to undo whatever it had already taken.
 */
#include "pipeline_queue/pipeline_queue.h"

#include <algorithm>
#include <utility>

#include "commands/app_events.h"
#include "logger.h"
#include "quorvane/runtime.h"
#include "task_runner/run_task.h"
#include "task_runner/stage_updates.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// ---- the worker threads ------------------------------------------------------

// Gives the slot back once: by the worker, or at the latest when the worker's
// body ends by a failure that escaped it.
class TaskSlotGuard {
 public:
  // The handles are held by reference and must outlive the guard; the id is a copy of its own.
  TaskSlotGuard(const PipelineHandles& handles, std::string local_id)
      : handles_(handles), local_id_(std::move(local_id)) {}
  // A copy would carry its own released_ flag and could give the slot back a second time.
  TaskSlotGuard(const TaskSlotGuard&) = delete;
  TaskSlotGuard& operator=(const TaskSlotGuard&) = delete;
  ~TaskSlotGuard() { release(); }

  void release() {
    if (released_) return;
    // Set before finish and the dispatch, so the destructor's later call returns at once after an
    // explicit release.
    released_ = true;
    // After an abort freed the slot, it may belong to the next job already.
    if (handles_.pipeline->finish(local_id_)) dispatch_pipeline(handles_);
  }

 private:
  const PipelineHandles& handles_;
  std::string local_id_;
  bool released_ = false;
};

// The views point at string literals, so a caller may keep them. The return after the switch
// serves only a value outside the enumerators.
std::string_view worker_log_prefix(PipelineJobKind kind) {
  switch (kind) {
    case PipelineJobKind::run: return "task";
    case PipelineJobKind::copy: return "copy task";
    case PipelineJobKind::reanalyze: return "reanalyze";
  }
  return "task";
}

// The job's run, with any failure escaping it turned into an error text.
Result<void> run_job_body(const PipelineHandles& handles, const PipelineJob& job, const CancelFlag& cancel) {
  // Borrows raw pointers out of the handles, which worker_main keeps alive until the run has
  // returned.
  const TaskRunContext context{handles.app, handles.store.get(), &handles.pipeline->services()};
  try {
    switch (job.kind) {
      case PipelineJobKind::run: return run_task_job(context, job.config, job.task, job.work_dir, cancel);
      // Copy and reanalysis share this function; only the last argument tells them apart, false
      // for a copy and true for a reanalysis.
      case PipelineJobKind::copy: return run_local_task(context, job.config, job.task, job.work_dir, cancel, false);
      case PipelineJobKind::reanalyze:
        return run_local_task(context, job.config, job.task, job.work_dir, cancel, true);
    }
    return {};
  } catch (...) {
    // The exception becomes an ordinary error, so it takes the same path as a failure the run
    // returned. A thrown std::runtime_error("disk gone") gives "Task thread exited unexpectedly:
    // disk gone".
    return fail(std::string(kTaskThreadExited) + panic_message_text(std::current_exception()));
  }
}

void log_stop(PipelineJobKind kind, const std::string& id, bool aborted, bool succeeded) {
  // A run or copy that succeeded after an abort gets a warning, because its result does not
  // replace the status the abort left. A reanalysis gets the plain line below in either case.
  if (kind != PipelineJobKind::reanalyze && aborted && succeeded) {
    write_log(log_level::warn, log_target::task,
              std::string(kind == PipelineJobKind::copy ? "copy task" : "task") +
                  " finished ok after external abort; keeping failed status local_id=" + id);
    return;
  }
  write_log(log_level::info, log_target::task, std::string(worker_log_prefix(kind)) + " cancelled/aborted local_id=" + id);
}

void record_failure(const PipelineHandles& handles, PipelineJobKind kind, const std::string& id,
                    const std::string& error) {
  TaskStore& store = *handles.store;
  const std::string line = log_task_failure_line(store, id);
  write_log(log_level::error, log_target::task, std::string(worker_log_prefix(kind)) + " failed " + line, error);
  if (kind == PipelineJobKind::run) log_task_failure_summary(store, id);
  // Two texts are in use from here: the store and the progress message take the user-facing one,
  // while the log above and the last argument of the progress event carry the raw error.
  const std::string text = user_facing_task_error(error);
  // The store keeps a failure it cannot write yet and writes it once there is room.
  if (auto stored = store.mark_task_failed(id, text); !stored) {
    write_log(log_level::error, log_target::task,
              "failed to store the failure of local_id=" + id + "; kept in memory and stored again once the disk has room",
              stored.error());
  }
  // Sent, like the progress event after it, even when the store could not take the failure.
  send_task_finished_telemetry(TaskRunContext{handles.app, &store, &handles.pipeline->services()}, id, false);
  emit_task_progress(*handles.app, id, "failed", 1.0, text, std::nullopt, error);
}

// The body of every worker thread. A run worker gives the slot back last,
// after recording a failure; copy and reanalysis workers give it back as soon
// as their run returned.
void worker_main(PipelineHandles handles, PipelineJob job) {
  {
    // The id refers into job and the guard into handles, so both live in this inner block, which
    // ends before the two are emptied below.
    const std::string& id = job.local_id;
    const CancelFlag cancel = register_task_cancel(id);
    TaskSlotGuard guard(handles, id);
    const Result<void> outcome = run_job_body(handles, job, cancel);
    // Read once, before the cancel flag is unregistered, so that the stop decision and the log
    // line rest on the same answer.
    const bool aborted = was_task_aborted(id);
    // An abort wins over any outcome: aborted with success, aborted with an error and a plain
    // kCancelled error all count as stopped, and no failure is recorded for them here.
    const bool stop = aborted || (!outcome && outcome.error() == kCancelled);
    // From here the next job may start while this id is still in the running set.
    if (job.kind != PipelineJobKind::run) guard.release();
    handles.runtime->finish(id);
    unregister_task_cancel(id);
    if (stop) {
      log_stop(job.kind, id, aborted, outcome.has_value());
    } else if (!outcome) {
      record_failure(handles, job.kind, id, outcome.error());
    }
    // For a run job this comes after record_failure, so the next job starts only once the failure
    // has been handled. For the other kinds it does nothing.
    guard.release();
  }
  // Kept aside because worker_ended needs the queue after the other handles are cleared.
  std::shared_ptr<PipelineQueue> pipeline = std::move(handles.pipeline);
  handles = {};
  job = {};
  pipeline->worker_ended();
}

std::string_view skipped_line(PipelineJobKind kind) {
  switch (kind) {
    case PipelineJobKind::run: return "task already running local_id=";
    case PipelineJobKind::copy: return "copy task already running local_id=";
    case PipelineJobKind::reanalyze: return "reanalyze already running local_id=";
  }
  return "task already running local_id=";
}

// Starts the job's worker; a job that cannot start gives its slot back and
// the next job is dispatched.
void launch(const PipelineHandles& handles, PipelineJob job) {
  // A copy, since job is moved into the thread's closure and the failure path still needs the id.
  const std::string id = job.local_id;
  // Checked before the running set and the worker count are touched, so only the slot has to be
  // given back.
  if (job.kind == PipelineJobKind::copy && !job.source_task) {
    write_log(log_level::error, log_target::task, "copy task missing source_task local_id=" + id);
    handles.pipeline->finish(id);
    dispatch_pipeline(handles);
    return;
  }
  if (handles.runtime->try_start(id)) {
    write_log(log_level::warn, log_target::task, std::string(skipped_line(job.kind)) + id + "; spawn skipped");
    handles.pipeline->finish(id);
    dispatch_pipeline(handles);
    return;
  }
  job.source_task.reset();  // the run reads only the new task
  // Counted before the thread exists; otherwise a fast worker could count itself out before it was
  // counted in.
  handles.pipeline->worker_started();
  auto started = spawn_task_thread("task " + id, [handles, job = std::move(job)]() mutable {
    worker_main(std::move(handles), std::move(job));
  });
  if (!started) {
    // Undoes the count, the running entry and the slot, since no worker_main will do it, then lets
    // the next job try.
    handles.pipeline->worker_ended();
    write_log(log_level::error, log_target::task, "failed to start the worker of local_id=" + id, started.error());
    handles.runtime->finish(id);
    handles.pipeline->finish(id);
    dispatch_pipeline(handles);
  }
}

}  // namespace

// ---- the queue -----------------------------------------------------------------

PipelineQueue::PipelineQueue(std::shared_ptr<const TaskServices> services) : services_(std::move(services)) {}

PipelineQueue::Enqueued PipelineQueue::enqueue(PipelineJob job) {
  // The duplicate check and the push share one lock, so two callers with the same id cannot both
  // get in.
  auto s = state_.lock_or_throw(kPipelinePoisoned);
  const bool duplicate = s->active == job.local_id ||
                         std::ranges::any_of(s->pending, [&](const PipelineJob& p) { return p.local_id == job.local_id; });
  if (duplicate) return {};
  // Taken before the push, so the job does not count itself: the first job into an empty queue
  // gets false, a second one true. A pause alone does not make it true.
  const bool waiting = s->active.has_value() || !s->pending.empty();
  s->pending.push_back(std::move(job));
  return {.accepted = true, .waiting = waiting};
}

std::optional<PipelineJob> PipelineQueue::pop_next() {
  auto s = state_.lock_or_throw(kPipelinePoisoned);
  if (s->paused || s->active || s->pending.empty()) return std::nullopt;
  PipelineJob job = std::move(s->pending.front());
  s->pending.pop_front();
  // The slot is taken under the same lock as the pop, so two threads dispatching at once cannot
  // both get a job.
  s->active = job.local_id;
  return job;
}

bool PipelineQueue::finish(std::string_view local_id) {
  auto s = state_.lock_or_throw(kPipelinePoisoned);
  // An empty slot compares unequal to any id, so finishing twice also answers false.
  if (s->active != local_id) return false;
  s->active.reset();
  return true;
}

// Leaves the active slot alone; a job already popped is not affected.
bool PipelineQueue::remove_pending(std::string_view local_id) {
  auto s = state_.lock_or_throw(kPipelinePoisoned);
  return std::erase_if(s->pending, [&](const PipelineJob& p) { return p.local_id == local_id; }) > 0;
}

bool PipelineQueue::contains(std::string_view local_id) const {
  auto s = state_.lock_or_throw(kPipelinePoisoned);
  return s->active == local_id ||
         std::ranges::any_of(s->pending, [&](const PipelineJob& p) { return p.local_id == local_id; });
}

bool PipelineQueue::is_active(std::string_view local_id) const {
  return state_.lock_or_throw(kPipelinePoisoned)->active == local_id;
}

void PipelineQueue::pause() { state_.lock_or_throw(kPipelinePoisoned)->paused = true; }
// Starts nothing by itself; pending jobs wait for the next dispatch_pipeline call.
void PipelineQueue::unpause() { state_.lock_or_throw(kPipelinePoisoned)->paused = false; }

bool PipelineQueue::idle() const {
  {
    auto s = state_.lock_or_throw(kPipelinePoisoned);
    if (s->active || (!s->paused && !s->pending.empty())) return false;
  }
  // A worker frees its slot before it counts itself out, so an empty slot alone does not mean that
  // its thread is done.
  return live_workers_.load() == 0;
}

// ---- enqueue and dispatch ------------------------------------------------------

bool enqueue_pipeline_job(const PipelineHandles& handles, PipelineJob job) {
  const std::string id = job.local_id;
  const PipelineQueue::Enqueued enqueued = handles.pipeline->enqueue(std::move(job));
  if (!enqueued.accepted) {
    write_log(log_level::info, log_target::task, "pipeline enqueue skipped duplicate local_id=" + id);
    return false;
  }
  if (enqueued.waiting) {
    bool found = false;
    auto marked = handles.store->update_data([&](StoreData& data) {
      for (ClipTask& task : data.tasks) {
        if (task.localId != id) continue;
        task.status = "queued";
        task.message = kWaitingForPreviousTask;
        task.updatedAt = unix_time_seconds_string();
        found = true;
        return;
      }
    });
    // The message only informs the page; a store that can't take it changes nothing.
    if (marked && found) (void)handles.store->save_state_file();
    emit_task_progress(*handles.app, id, "queued", 0.0, kWaitingForPreviousTask);
  }
  write_log(log_level::info, log_target::task,
            "pipeline enqueued local_id=" + id + " waiting=" + (enqueued.waiting ? "true" : "false"));
  // Called for a waiting job too; pop_next hands out nothing while the slot is taken.
  dispatch_pipeline(handles);
  return true;
}

void dispatch_pipeline(const PipelineHandles& handles) {
  while (std::optional<PipelineJob> job = handles.pipeline->pop_next()) {
    if (handles.runtime->is_running(job->local_id)) {
      write_log(log_level::warn, log_target::task, "pipeline dispatch skipped already running local_id=" + job->local_id);
      // The skipped job is dropped, not put back. With A still running and A, B pending, A is
      // popped and discarded, its slot is freed, and the loop goes on to launch B.
      handles.pipeline->finish(job->local_id);
      continue;
    }
    launch(handles, std::move(*job));
    // One launch fills the slot; a launch that fails dispatches again itself.
    return;
  }
}

// The pointer must hold an exception, since rethrowing a null one is undefined. A thrown
// std::string or C string gives its text, and a thrown int gives "unknown panic".
std::string panic_message_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace qv::app
