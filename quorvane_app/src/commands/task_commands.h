// The bodies of the task commands. The credentials of a request reach a
// run's configuration through apply_tarnel_cloud_credentials (records.h).
//
// Owns: what each command checks, stores and enqueues, and its error texts.
// Does not belong here: argument reading (task_command_handlers.cpp), the
// queue and its workers (pipeline_queue.h), the run (task_runner/).
//
// Thread rules: the commands run on the event-loop thread; enqueueing may
// start the job's worker before a command returns.
#pragma once

#include <optional>
#include <string_view>

#include "commands/task_requests.h"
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

}  // namespace qv::app
