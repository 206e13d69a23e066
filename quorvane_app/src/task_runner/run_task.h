// Running one task on its worker thread: the checks before the analysis, the
// analysis call, the completion record, and the pieces the worker uses when a
// run fails (log lines, user-facing text, finished telemetry).
//
// Owns: run_local_task and run_task_job, the completion texts, the failure
// texts shown to the user, is_resumable_status.
// Does not belong here: the worker thread and the queue slot
// (pipeline_queue.h), the analysis itself (behind LocalAnalysis).
//
// Thread rules: runs on the job's worker thread; the store's data lock is held
// only while the completed task record changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_runner/task_services.h"

namespace qv::app {

class AppHandle;
class TaskStore;

inline constexpr std::string_view kSourceVideoNotFound = "Source video file not found";
// Shown before the error of a run that the disk filling up ended.
inline constexpr std::string_view kDiskFullHelp =
    "The disk is full. Free some space on it, then choose Continue task. Details: ";
// A run that fails with less than this free beside its task folder most
// likely failed for want of space, whatever the failing step said.
inline constexpr std::uint64_t kLowDiskBytes = 64ull << 20;

// What a run reaches besides its task: borrowed, outliving the run.
struct TaskRunContext {
  AppHandle* app = nullptr;
  TaskStore* store = nullptr;
  const TaskServices* services = nullptr;
};

// Checks the source video, creates the work folder, records stage "running",
// runs the analysis and records the task "completed" with its artifact
// paths. Answers kCancelled when the task was stopped (the model servers are
// stopped when the analysis failed because of it). A run that succeeds after
// an abort stored "failed" keeps that record and announces nothing. An
// analysis failure with less than kLowDiskBytes free beside the task folder
// says so after its text.
[[nodiscard]] Result<void> run_local_task(const TaskRunContext& context, const AppConfig& config,
                                          const ClipTask& task, const std::filesystem::path& work_dir,
                                          const CancelFlag& cancel, bool reanalyze);

// The body of a run job: run_local_task without the reanalysis flag.
[[nodiscard]] Result<void> run_task_job(const TaskRunContext& context, const AppConfig& config, const ClipTask& task,
                                        const std::filesystem::path& work_dir, const CancelFlag& cancel);

// "local_id=<localId> job_id=<serverJobId, or <none> when absent or blank>".
[[nodiscard]] std::string log_task_failure_line(const TaskStore& store, std::string_view local_id);
// The warn line with the task's last stored stage.
void log_task_failure_summary(const TaskStore& store, std::string_view local_id);
// The error as shown to the user: a full disk (the OS's or the database's
// text, or the low-space note of run_local_task) gets kDiskFullHelp before
// the error text, a connection failure to the analysis service the
// explanation of how to start it.
[[nodiscard]] std::string user_facing_task_error(std::string_view error);
// task_completed / task_failed for a stored task; nothing for an unknown one.
void send_task_finished_telemetry(const TaskRunContext& context, std::string_view local_id, bool success);

// True when `path` names an existing regular file (links followed); every
// failure answers false.
[[nodiscard]] bool names_regular_file(const std::filesystem::path& path);

// "failed", "queued", "running", "uploading", "interrupted", "transcoding"
// and "downloading".
[[nodiscard]] bool is_resumable_status(std::string_view status);

}  // namespace qv::app
