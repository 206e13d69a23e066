// Handlers of the task commands and their rows: the arguments each takes, in
// reading order, and the answers; the bodies are in task_commands.h.
#include "commands/command_rows.h"
#include "pipeline_queue/task_commands.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

using StorePtr = std::shared_ptr<TaskStore>;
using RuntimePtr = std::shared_ptr<TaskRuntime>;
using PipelinePtr = std::shared_ptr<PipelineQueue>;
using ModelServersPtr = std::shared_ptr<LocalModelServers>;

// Turns a body's result into the command's answer: the error passes on unchanged, a task is
// written as JSON text.
Answer task_answer(const Result<ClipTask>& task) {
  if (!task) return fail(task.error());
  return JsonText{clip_task_to_json(*task)};
}

// The list form of task_answer; an empty list is a success, not an error.
Answer tasks_answer(const Result<std::vector<ClipTask>>& tasks) {
  if (!tasks) return fail(tasks.error());
  return JsonText{clip_tasks_to_json(*tasks)};
}

// ---- arguments records; the auth context is read for its checks where the body needs none ----

struct StartTaskArgs {
  StartTaskRequest request;
  // Handed on to start_task, unlike the auth contexts of the other records here, which are only
  // read.
  AuthContext authContext;
};
// Binds each member to its JSON key. The order of the entries is the reading order, so moving one
// can change which argument is reported first when several are wrong.
constexpr json::FieldSpec kStartTaskArgsFields[] = {
    json::field<&StartTaskArgs::request>("request", json::Presence::required),
    json::field<&StartTaskArgs::authContext>("authContext", json::Presence::required)};
// The type_identity parameter carries no data; it only selects the overload for this record type.
// The spec is static, so the returned reference stays valid after the call.
const json::RecordSpec& record_spec(std::type_identity<StartTaskArgs>) {
  static constexpr json::RecordSpec spec{"StartTaskArgs", kStartTaskArgsFields};
  return spec;
}

// The handler passes on only the request; authContext is still a required argument, so a call
// without it is refused.
struct CopyTaskArgs {
  CopyTaskRequest request;
  AuthContext authContext;
};
constexpr json::FieldSpec kCopyTaskArgsFields[] = {
    json::field<&CopyTaskArgs::request>("request", json::Presence::required),
    json::field<&CopyTaskArgs::authContext>("authContext", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<CopyTaskArgs>) {
  static constexpr json::RecordSpec spec{"CopyTaskArgs", kCopyTaskArgsFields};
  return spec;
}

// Serves handle_task_again, which needs a member named tarnelCloudCredentials and takes the id
// member as a template argument.
struct ResumeTaskArgs {
  std::string localId;
  AuthContext authContext;
  // Stays empty when the caller leaves the key out, and reaches the body that way.
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};
constexpr json::FieldSpec kResumeTaskArgsFields[] = {
    json::field<&ResumeTaskArgs::localId>("localId", json::Presence::required),
    json::field<&ResumeTaskArgs::authContext>("authContext", json::Presence::required),
    json::field<&ResumeTaskArgs::tarnelCloudCredentials>("tarnelCloudCredentials", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<ResumeTaskArgs>) {
  static constexpr json::RecordSpec spec{"ResumeTaskArgs", kResumeTaskArgsFields};
  return spec;
}

// The same shape as ResumeTaskArgs, but the task is named by its server job id instead of its
// local id.
struct ReanalyzeTaskArgs {
  std::string jobId;
  AuthContext authContext;
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};
// The key is "jobId"; a caller that sends "localId", as for resume_task, lacks a required
// argument.
constexpr json::FieldSpec kReanalyzeTaskArgsFields[] = {
    json::field<&ReanalyzeTaskArgs::jobId>("jobId", json::Presence::required),
    json::field<&ReanalyzeTaskArgs::authContext>("authContext", json::Presence::required),
    json::field<&ReanalyzeTaskArgs::tarnelCloudCredentials>("tarnelCloudCredentials", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<ReanalyzeTaskArgs>) {
  static constexpr json::RecordSpec spec{"ReanalyzeTaskArgs", kReanalyzeTaskArgsFields};
  return spec;
}

// Names no task, because the command goes through all recoverable tasks; the credentials apply to
// each run it queues.
struct ResumeInterruptedTasksArgs {
  AuthContext authContext;
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};
constexpr json::FieldSpec kResumeInterruptedTasksArgsFields[] = {
    json::field<&ResumeInterruptedTasksArgs::authContext>("authContext", json::Presence::required),
    json::field<&ResumeInterruptedTasksArgs::tarnelCloudCredentials>("tarnelCloudCredentials", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<ResumeInterruptedTasksArgs>) {
  static constexpr json::RecordSpec spec{"ResumeInterruptedTasksArgs", kResumeInterruptedTasksArgsFields};
  return spec;
}

// Every command that enqueues takes [app], [store], [runtime], [pipeline] first.
Answer handle_start_task(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime, PipelinePtr pipeline,
                         const StartTaskArgs& args) {
  // The shared pointers are moved into the handles, so the parameters are empty from here on and
  // only handles may be used.
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  return task_answer(start_task(handles, args.request, args.authContext));
}

Answer handle_copy_task_with_strategy(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime,
                                      PipelinePtr pipeline, const CopyTaskArgs& args) {
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  // The auth context stops here, since the body has no parameter for it.
  return task_answer(copy_task_with_strategy(handles, args.request));
}

// resume_task and reanalyze_task: the task's id, then the unused auth context
// and the optional credentials.
template <typename Args, auto Id,
          Result<ClipTask> (*Body)(const PipelineHandles&, std::string_view,
                                   const std::optional<TarnelCloudCredentials>&)>
Answer handle_task_again(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime, PipelinePtr pipeline,
                         const Args& args) {
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  // Id is a pointer to member, so args.*Id reads args.localId for a resume and args.jobId for a
  // reanalysis. The body gets a view into args, which lives until the call returns.
  return task_answer(Body(handles, args.*Id, args.tarnelCloudCredentials));
}

// A constexpr function pointer, so the instantiation can be named as a template argument in the
// command table like the plain handlers.
constexpr auto handle_resume_task = handle_task_again<ResumeTaskArgs, &ResumeTaskArgs::localId, resume_task>;
constexpr auto handle_reanalyze_task = handle_task_again<ReanalyzeTaskArgs, &ReanalyzeTaskArgs::jobId, reanalyze_task>;

Answer handle_resume_interrupted_tasks(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime,
                                       PipelinePtr pipeline, const ResumeInterruptedTasksArgs& args) {
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  // An error leaves the handler here; otherwise count is the number of runs the queue accepted,
  // which may be zero.
  QV_TRY_ASSIGN(std::uint64_t count, resume_interrupted_tasks(handles, args.tarnelCloudCredentials));
  return json_answer(count);
}

// Needs only the store, since marking tasks neither enqueues nor stops a job.
Answer handle_mark_interrupted_tasks(CallContext&, StorePtr store) {
  return tasks_answer(mark_interrupted_tasks(*store));
}

// The commands that stop work take [app], [store], [runtime], [localAiRuntime], [pipeline].
Answer handle_abort_local_pipeline(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime,
                                   ModelServersPtr model_servers, PipelinePtr pipeline,
                                   Under<"request", AbortLocalPipelineRequest> request) {
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  // A plain bool with no error path: false means that there was nothing to abort. The model
  // servers are lent by reference for the length of the call.
  return json_answer(abort_local_pipeline(handles, *model_servers, request));
}

Answer handle_pause_local_tasks_for_exit(CallContext&, AppHandle* app, StorePtr store, RuntimePtr runtime,
                                         ModelServersPtr model_servers, PipelinePtr pipeline) {
  const PipelineHandles handles{app, std::move(store), std::move(runtime), std::move(pipeline)};
  // Answers the task list on success; on failure the body has already unpaused the queue, so
  // nothing is left to undo here.
  return tasks_answer(pause_local_tasks_for_exit(handles, *model_servers));
}

Answer handle_delete_local_project(CallContext& c, StorePtr store, RuntimePtr runtime, PipelinePtr pipeline,
                                   std::shared_ptr<ProjectRenders> renders, ModelServersPtr model_servers,
                                   const LocalIdArgs& args) {
  // This command takes no application handle, so the handles carry a null app and the deletion
  // body has to work without one.
  const PipelineHandles handles{nullptr, std::move(store), std::move(runtime), std::move(pipeline)};
  // Captures the call context by reference, so the runner is valid only while this handler runs
  // and must not be stored by the body.
  const BlockingRunner run_blocking = [&c](std::function<Result<std::vector<ClipTask>>()> body) {
    return c.run_blocking(std::move(body));
  };
  // The renders and model servers are passed as references; the shared pointers in this handler's
  // parameters keep them alive until the blocking part has been waited for.
  return tasks_answer(delete_local_project(handles, *renders, *model_servers, args.localId, run_blocking));
}

Answer handle_get_tasks(CallContext&, StorePtr store) {
  // Reads the list straight from the store, so there is no error to pass on.
  return JsonText{clip_tasks_to_json(store->list_tasks())};
}

Answer handle_claim_startup_recovery_tasks(CallContext&) {
  // Takes the tasks from the process-wide recovery list, not from the store;
  // mark_interrupted_tasks fills that list, so it has to run first for there to be anything to
  // claim.
  return JsonText{clip_tasks_to_json(startup_recovery_list().claim_startup_recovery_tasks())};
}

Answer handle_get_running_local_task_count(CallContext&, RuntimePtr runtime) {
  // Counts the running set, not the queue: pending jobs are left out, while an aborted task counts
  // until its worker has wound down.
  return json_answer(runtime->count());
}

}  // namespace

// Ties each command name to its handler and to the type it answers. The names are what callers
// send, and the declared answer type has to match what the handler returns, such as std::uint64_t
// for the count of resumed tasks. Deletion is the one async row, because it waits for a running
// task to stop, and it also carries a prefix for its error text.
std::span<const CommandRow> task_commands() {
  // Static, because the returned span only points at the rows; they are built on the first call
  // and last until the process ends.
  static const CommandRow rows[] = {
      sync_command<handle_start_task>("start_task", answers<ClipTask>()),
      sync_command<handle_get_running_local_task_count>("get_running_local_task_count",
                                                         answers_value<std::size_t>()),
      sync_command<handle_copy_task_with_strategy>("copy_task_with_strategy", answers<ClipTask>()),
      sync_command<handle_resume_task>("resume_task", answers<ClipTask>()),
      sync_command<handle_reanalyze_task>("reanalyze_task", answers<ClipTask>()),
      sync_command<handle_resume_interrupted_tasks>("resume_interrupted_tasks", answers_value<std::uint64_t>()),
      sync_command<handle_mark_interrupted_tasks>("mark_interrupted_tasks", answers_list_of<ClipTask>()),
      sync_command<handle_abort_local_pipeline>("abort_local_pipeline", answers_value<bool>()),
      sync_command<handle_pause_local_tasks_for_exit>("pause_local_tasks_for_exit", answers_list_of<ClipTask>()),
      async_command<handle_delete_local_project>("delete_local_project", "Delete project task failed: ",
                                                 answers_list_of<ClipTask>()),
      sync_command<handle_get_tasks>("get_tasks", answers_list_of<ClipTask>()),
      // The server's task list and job progress: admitted, answered "not found" in this build.
      declared_command("list_server_tasks"),
      declared_command("batch_get_job_progress"),
      sync_command<handle_claim_startup_recovery_tasks>("claim_startup_recovery_tasks",
                                                         answers_list_of<ClipTask>()),
  };
  return rows;
}

}  // namespace qv::app
