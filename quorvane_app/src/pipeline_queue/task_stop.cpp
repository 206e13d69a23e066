// The commands that stop work under way: abort of one task, deletion of a
// project, and the pause before the application exits.
#include <array>
#include <cmath>
#include <system_error>
#include <thread>

#include "commands/dispatcher.h"
#include "pipeline_queue/task_commands.h"
#include "logger.h"
#include "task_runner/stage_updates.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// Absent and blank text both come out empty, so callers have a single case to test.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(trim_white_space(*text)) : std::string();
}

// The localId the request names: its localId, else the task of its jobId.
std::optional<std::string> abort_target(const TaskStore& store, const AbortLocalPipelineRequest& request) {
  // A localId wins over a jobId sent along with it. It is not looked up here; abort_local_pipeline
  // finds out whether such a task exists.
  if (std::string id = trimmed(request.localId); !id.empty()) return id;
  const std::string job_id = trimmed(request.jobId);
  if (job_id.empty()) return std::nullopt;
  for (const ClipTask& task : store.list_tasks()) {
    if (task.serverJobId == job_id) return task.localId;
  }
  return std::nullopt;
}

// The first text that is not blank wins: error " " with message "Stopped" gives "Stopped". The
// result ends up in the record, the progress event and the log.
std::string abort_text(const AbortLocalPipelineRequest& request) {
  if (std::string error = trimmed(request.error); !error.empty()) return error;
  if (std::string message = trimmed(request.message); !message.empty()) return message;
  return "Task failed";
}

// Deletion's view of the clip render queue.
class QueueProjectRenders final : public ProjectRenders {
 public:
  explicit QueueProjectRenders(std::shared_ptr<render::ClipRenderQueue> queue) : queue_(std::move(queue)) {}
  bool is_project_rendering(std::string_view local_id) override { return queue_->is_project_rendering(local_id); }
  Result<void> remove_project_clip_renders(std::string_view local_id) override {
    return queue_->remove_project_clip_renders(local_id);
  }

 private:
  std::shared_ptr<render::ClipRenderQueue> queue_;
};

// A folder of the project (never a link to one) with everything in it.
Result<void> remove_project_folder(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is left alone. A folder that is
  // not there counts as success, which lets a deletion that failed halfway be run again.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return {};
  fs::remove_all(path, ec);
  if (ec) return fail("Failed to remove project artifacts at " + path.string() + ": " + io_error_text(ec));
  return {};
}

fs::path canonical_or_plain(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // fs::canonical fails when the path does not exist; the path as written is then compared
  // instead.
  return ec ? path : canonical;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  // Whole path parts are compared, not characters. For the folder "/data/app",
  // "/data/app/x/final.mp4" is inside, "/data/app2/final.mp4" is not because "app2" differs from
  // "app", and the folder itself is not because no part is left over.
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

// The final video goes only when the application made it: a file inside its
// own data folder, and never the user's source video.
Result<void> remove_final_video(const ClipTask& task, const fs::path& app_data) {
  if (!task.finalVideoPath) return {};
  const fs::path final_video(std::string(trim_white_space(*task.finalVideoPath)));
  if (final_video.empty()) return {};
  const fs::path final_canonical = canonical_or_plain(final_video);
  // Both sides are made canonical first, so a source video reached through a link or another
  // spelling is still recognised and kept.
  if (final_canonical == canonical_or_plain(fs::path(task.sourceVideoPath))) return {};
  std::error_code ec;
  if (!fs::is_regular_file(final_video, ec)) return {};
  if (!lies_inside(final_canonical, canonical_or_plain(app_data))) {
    write_log(log_level::info, log_target::task,
              "final video outside the application folders kept local_id=" + task.localId + " path=" +
                  final_video.string());
    return {};
  }
  // fs::remove also returns false when the file is already gone; only a set error code is a
  // failure.
  if (!fs::remove(final_video, ec) && ec) {
    return fail("Failed to remove final project video at " + final_video.string() + ": " + io_error_text(ec));
  }
  return {};
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // The cast drops fractions: a limit of 2500 ms is shown as 2 seconds.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// The blocking part of deletion.
Result<std::vector<ClipTask>> delete_stopped_project(const PipelineHandles& handles, ProjectRenders& renders,
                                                     const ClipTask& task, bool in_flight,
                                                     const DeleteProjectOptions& options) {
  const std::string& id = task.localId;
  // A project with nothing under way skips the wait entirely. A clip render is asked about
  // separately because it does not count in in_flight.
  if (in_flight || renders.is_project_rendering(id)) {
    const auto deadline = std::chrono::steady_clock::now() + options.stop_wait_limit;
    while (handles.runtime->is_running(id) || handles.pipeline->is_active(id) || renders.is_project_rendering(id)) {
      // The limit is checked only after the loop condition has found work still going on, so a
      // task that ends during the last sleep is still deleted. Giving up here happens before any
      // file is removed.
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail("The project's task did not stop within " + seconds_text(options.stop_wait_limit) +
                    " seconds; try deleting the project again");
      }
      std::this_thread::sleep_for(options.poll_interval);
    }
  }
  // The cancel request must stay registered until the worker has ended, so it is dropped only
  // after the wait.
  unregister_task_cancel(id);
  QV_TRY(renders.remove_project_clip_renders(id));
  QV_TRY(delete_project_artifacts(task));
  // The record goes last. If removing files fails, the project is still listed and its deletion
  // can be asked for again.
  QV_TRY(handles.store->remove_task(id));
  write_log(log_level::info, log_target::task, "deleted local project local_id=" + id + "; source video preserved");
  return handles.store->list_tasks();
}

}  // namespace

std::shared_ptr<ProjectRenders> project_renders(std::shared_ptr<render::ClipRenderQueue> queue) {
  return std::make_shared<QueueProjectRenders>(std::move(queue));
}

bool abort_local_pipeline(const PipelineHandles& handles, LocalModelServers& model_servers,
                          const AbortLocalPipelineRequest& request) {
  TaskStore& store = *handles.store;
  const std::optional<std::string> target = abort_target(store, request);
  if (!target) return false;
  const std::string& id = *target;
  const std::optional<ClipTask> task = store.find_task(id);
  if (!task) return false;
  const bool active = handles.pipeline->is_active(id) || handles.runtime->is_running(id);
  // Without a worker or an active queue entry, only a task shown as uploading or transcoding can
  // be aborted; for anything else the call returns false and changes nothing.
  if (!active && task->status != "uploading" && task->status != "transcoding") return false;

  const std::string text = abort_text(request);
  request_task_cancel(id, true);
  model_servers.stop_local_ai_runtimes();
  bool found = false;
  auto marked = store.update_data([&](StoreData& data) {
    for (ClipTask& t : data.tasks) {
      if (t.localId != id) continue;
      t.status = "failed";
      t.message = "Task failed";
      t.error = text;
      // Written as a negated comparison so that NaN, which is not greater than 0, also becomes
      // 0.0; a progress of 0.4 is kept.
      if (!(t.progress > 0.0)) t.progress = 0.0;
      t.updatedAt = unix_time_seconds_string();
      found = true;
      return;
    }
  });
  // A failed save does not stop the abort: the event is still sent and the slot still freed.
  if (marked && found) (void)store.save_state_file();
  emit_task_progress(*handles.app, id, "failed", 1.0, text, task->serverJobId, text);
  // The slot is free at once; the stopped worker stays in the running set
  // until it has really ended, so no new worker can start on its folder.
  if (handles.pipeline->finish(id)) dispatch_pipeline(handles);
  write_log(log_level::info, log_target::task, "abort_local_pipeline local_id=" + id + " message=" + text);
  return true;
}

Result<std::vector<ClipTask>> delete_local_project(const PipelineHandles& handles, ProjectRenders& renders,
                                                   LocalModelServers& model_servers, std::string_view local_id,
                                                   const BlockingRunner& run_blocking,
                                                   const DeleteProjectOptions& options) {
  const std::string id(trim_white_space(local_id));
  // The id becomes part of folder names that are deleted later, so one that sanitizing would
  // change is refused instead of quietly adjusted.
  if (id.empty() || id != sanitize_path_component(id)) return fail("Invalid project ID");
  std::optional<ClipTask> task = handles.store->find_task(id);
  if (!task) return fail("Project not found");
  // The waiting job is taken out before the activity check, so the queue cannot start it in
  // between.
  const bool removed = handles.pipeline->remove_pending(id);
  const bool in_flight = handles.runtime->is_running(id) || handles.pipeline->is_active(id);
  if (in_flight) {
    request_task_cancel(id, true);
    model_servers.stop_local_ai_runtimes();
    (void)handles.store->mark_task_stopping_for_deletion(id);
  } else if (removed) {
    // The job was only waiting, so no worker needs the cancel request any more.
    unregister_task_cancel(id);
  }
  // The task is moved into the callable, but handles and renders are captured by reference, so
  // they must stay alive until run_blocking has finished with it.
  return run_blocking([&handles, &renders, task = std::move(*task), in_flight, options] {
    return delete_stopped_project(handles, renders, task, in_flight, options);
  });
}

Result<void> delete_project_artifacts(const ClipTask& task) {
  QV_TRY_ASSIGN(fs::path work_dir, task_work_dir(task.localId));
  QV_TRY_ASSIGN(fs::path temp_dir, task_temp_dir(task.localId));
  QV_TRY_ASSIGN(fs::path app_data, app_data_dir());
  // This path is put together here and not by a helper, so the id is sanitized at this point.
  const fs::path rendered = app_data / "rendered-clips" / sanitize_path_component(task.localId);
  // All the folders are worked out before the first removal, so a failed lookup deletes nothing.
  for (const fs::path& folder : {work_dir, temp_dir, rendered}) QV_TRY(remove_project_folder(folder));
  return remove_final_video(task, app_data);
}

Result<std::vector<ClipTask>> pause_local_tasks_for_exit(const PipelineHandles& handles,
                                                         LocalModelServers& model_servers) {
  // The queue is paused before the running ids are read, so that no waiting job starts and is
  // missed by the cancel loop.
  handles.pipeline->pause();
  const auto running = handles.runtime->running_ids();
  for (const std::string& id : running) request_task_cancel(id, false);
  model_servers.stop_local_ai_runtimes();

  // Tasks in these states are marked even without a worker. A "completed" or "failed" task matches
  // neither test and keeps its status.
  static constexpr std::array<std::string_view, 4> kWithoutWorker = {"queued", "created", "uploading",
                                                                     "transcoding"};
  std::size_t count = 0;
  Result<void> outcome = handles.store->update_data([&](StoreData& data) {
    for (ClipTask& task : data.tasks) {
      if (!running.contains(task.localId) && std::ranges::find(kWithoutWorker, task.status) == kWithoutWorker.end()) {
        continue;
      }
      task.status = "interrupted";
      task.message = kInterruptedForExit;
      task.error.reset();
      ++count;
    }
  });
  if (outcome && count > 0) outcome = handles.store->save_state_file();
  // The exit cannot go ahead with unsaved states, so the queue is set going again before the error
  // is returned.
  if (!outcome) {
    handles.pipeline->unpause();
    dispatch_pipeline(handles);
    return fail(outcome.error());
  }
  // The two counts may differ: one running task and two queued ones give a running_count of 1 and
  // an interrupted_count of 3.
  write_log(log_level::info, log_target::task,
            "prepared local tasks for application exit running_count=" + std::to_string(running.size()) +
                " interrupted_count=" + std::to_string(count));
  return handles.store->list_tasks();
}

}  // namespace qv::app
