// How a running task reports where it is: the stage update that every stage
// of the analysis calls, the "task-progress" event that tells the page, and
// the effective configuration of an existing task's run.
//
// Owns: update_task_stage (refusal of a stopped task, the "task-stage" log
// line, the stored status, progress and message, stage telemetry, the event),
// the TaskProgressEvent payload, and task_run_config.
// Does not belong here: what ends a run (run_task.h), the queue's waiting
// message (pipeline_queue.h).
//
// Thread rules: called on task threads and on the worker pools inside stages,
// at the same time as commands on other threads. The store's data lock is held
// only while the task record changes; nothing is logged, saved, sent or
// emitted under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_runner/task_services.h"

namespace qv::app {

class AppHandle;

inline constexpr std::string_view kTaskProgressEvent = "task-progress";

// The payload of "task-progress": {localId, status, progress, message,
// serverJobId, error}, all six keys always present (null when absent).
[[nodiscard]] std::string task_progress_json(std::string_view local_id, std::string_view status, double progress,
                                             std::string_view message,
                                             const std::optional<std::string>& server_job_id,
                                             const std::optional<std::string>& error);

// Sends "task-progress" to every window; nothing waits for it.
void emit_task_progress(AppHandle& app, std::string_view local_id, std::string_view status, double progress,
                        std::string_view message, const std::optional<std::string>& server_job_id = std::nullopt,
                        const std::optional<std::string>& error = std::nullopt);

// Records one stage of the reporter's task. Errors: kCancelled (the task was
// told to stop; nothing is logged, stored or emitted), kPoisonedLock, or the
// text of a failed save of state.json. A stored "failed" is never replaced by
// another status. A localId the store does not hold is only announced.
[[nodiscard]] Result<void> update_task_stage(const TaskStageReporter& reporter, std::string_view status,
                                             double progress, std::string_view message,
                                             const std::optional<std::string>& server_job_id = std::nullopt);

// The configuration of an existing task's run: the stored one (defaults when
// none) with the task's userId, serverUrl, candidateStrategy and normalised
// recognition mode, and a new installId when the stored one is blank. The
// cloud fields stay empty; callers apply the request's credentials.
[[nodiscard]] AppConfig task_run_config(const std::optional<AppConfig>& stored, const ClipTask& task);

// The telemetry token of a configuration: none without asking when usage
// analytics is off or the user is anonymous (blank or "anonymous"), else what
// the token source answers. Asking can block for the bridge's wait, so it is
// never done for events that would not be sent.
[[nodiscard]] std::optional<std::string> telemetry_access_token(const TaskServices& services,
                                                               const AppConfig& config);

}  // namespace qv::app
