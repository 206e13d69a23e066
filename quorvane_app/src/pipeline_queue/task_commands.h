// The bodies of the task commands. The credentials of a request reach a
// run's configuration through apply_tarnel_cloud_credentials (records.h).
//
// Owns: what each command checks, stores and enqueues, and its error texts.
// Does not belong here: argument reading (task_command_handlers.cpp), the
// queue and its workers (pipeline_queue.h), the run (task_runner/).
//
// Thread rules: the commands run on the event-loop thread, except deletion,
// which runs on an async worker and waits on the blocking pool; enqueueing
// may start the job's worker before a command returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clip_render/render_queue.h"
#include "commands/command_table.h"
#include "commands/state_registry.h"
#include "pipeline_queue/task_requests.h"
#include "pipeline_queue/pipeline_queue.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::app {

inline constexpr std::string_view kSelectValidVideo = "Select a valid video file";

// Stores a new task for the request's video ("queued", "Task created"),
// creates its two folders, admits the video to the web view, sends
// task_created and enqueues its run. Answers the task as stored after the
// enqueue (already waiting or running, possibly).
[[nodiscard]] Result<ClipTask> start_task(const PipelineHandles& handles, const StartTaskRequest& request,
                                          const AuthContext& auth);

// ---- resume and start-up recovery ----

inline constexpr std::string_view kInterruptedAtStartup =
    "Local processing was interrupted. Continue to resume from saved progress.";

// Queues one resumable task again ("queued", "Preparing to resume task").
[[nodiscard]] Result<ClipTask> resume_task(const PipelineHandles& handles, std::string_view local_id,
                                           const std::optional<TarnelCloudCredentials>& credentials);
// The first call of the process marks every task still in flight
// "interrupted" and keeps the interrupted tasks as the start-up recovery
// list; later calls change nothing. Answers all tasks.
[[nodiscard]] Result<std::vector<ClipTask>> mark_interrupted_tasks(TaskStore& store);
// Queues a run for every recoverable task without a job whose video still
// exists, newest first; answers how many the queue accepted.
[[nodiscard]] Result<std::uint64_t> resume_interrupted_tasks(
    const PipelineHandles& handles, const std::optional<TarnelCloudCredentials>& credentials);

// ---- reanalysis and copy ----

// Runs the analysis of the task with this serverJobId again in its folder.
[[nodiscard]] Result<ClipTask> reanalyze_task(const PipelineHandles& handles, std::string_view job_id,
                                              const std::optional<TarnelCloudCredentials>& credentials);
// A new task on the same video with another candidate strategy.
[[nodiscard]] Result<ClipTask> copy_task_with_strategy(const PipelineHandles& handles,
                                                       const CopyTaskRequest& request);

// ---- abort, deletion, exit preparation ----

// What deletion needs of the clip render queue.
class ProjectRenders {
 public:
  virtual ~ProjectRenders() = default;
  // True while the render job that runs now belongs to the project.
  [[nodiscard]] virtual bool is_project_rendering(std::string_view local_id) = 0;
  // Drops the project's pending renders and render states; refuses with
  // "Wait for the active clip render to finish before deleting this
  // project" while one of them renders.
  [[nodiscard]] virtual Result<void> remove_project_clip_renders(std::string_view local_id) = 0;
};

// Deletion's view of the clip render queue.
[[nodiscard]] std::shared_ptr<ProjectRenders> project_renders(std::shared_ptr<render::ClipRenderQueue> queue);

// Stops the request's task and records it "failed"; frees its queue slot at
// once while its worker (still in the running set) winds down. False when
// there was nothing to abort.
[[nodiscard]] bool abort_local_pipeline(const PipelineHandles& handles, LocalModelServers& model_servers,
                                        const AbortLocalPipelineRequest& request);

struct DeleteProjectOptions {
  // How long deletion waits for a running task to stop.
  std::chrono::milliseconds stop_wait_limit{60'000};
  std::chrono::milliseconds poll_interval{50};
};

// The checks and the stop request of deletion, then the blocking part through
// `run_blocking` (the command's blocking job): wait for the task to stop,
// drop its renders, remove its folders and the task. Answers the remaining
// tasks. The source video is never removed.
using BlockingRunner = std::function<Result<std::vector<ClipTask>>(std::function<Result<std::vector<ClipTask>>()>)>;
[[nodiscard]] Result<std::vector<ClipTask>> delete_local_project(const PipelineHandles& handles,
                                                                 ProjectRenders& renders,
                                                                 LocalModelServers& model_servers,
                                                                 std::string_view local_id,
                                                                 const BlockingRunner& run_blocking,
                                                                 const DeleteProjectOptions& options = {});
// The file part of deletion: the task folder, the temporary task folder, the
// rendered clips folder, and the final video when the application made it.
[[nodiscard]] Result<void> delete_project_artifacts(const ClipTask& task);

inline constexpr std::string_view kInterruptedForExit = "Local processing was interrupted. Click to resume.";

// Pauses the queue for the rest of the process, asks running tasks to stop,
// stops the model servers and marks work in flight "interrupted". On failure
// the queue is unpaused again.
[[nodiscard]] Result<std::vector<ClipTask>> pause_local_tasks_for_exit(const PipelineHandles& handles,
                                                                       LocalModelServers& model_servers);

// ---- start-up ----

// Registers the task runtime, the pipeline queue (with this build's task
// services), the clip render queue loaded from <app data>/clip-render-queue.json
// (with deletion's view of it) and the port the stopping commands take for
// the local AI runtime; answers the pipeline queue.
std::shared_ptr<PipelineQueue> register_task_states(StateRegistry& states);

// The rows of the task commands (start_task, resume_task,
// delete_local_project, ...), get_tasks and claim_startup_recovery_tasks,
// with their handlers (task_command_handlers.cpp).
[[nodiscard]] std::span<const CommandRow> task_commands();

}  // namespace qv::app
