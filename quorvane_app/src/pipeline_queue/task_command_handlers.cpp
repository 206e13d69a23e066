// Handlers of the task commands: argument reading in the order of the
// command table and answers; the bodies are in task_commands.h.
#include "commands/call_context.h"
#include "pipeline_queue/task_commands.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// [app], [store], [runtime], [pipeline]: the first arguments of every
// command that enqueues.
Result<PipelineHandles> read_pipeline_handles(CallContext& c) {
  PipelineHandles h;
  QV_TRY_ASSIGN(h.app, c.app());
  QV_TRY_ASSIGN(h.store, c.state<TaskStore>());
  QV_TRY_ASSIGN(h.runtime, c.state<TaskRuntime>());
  QV_TRY_ASSIGN(h.pipeline, c.state<PipelineQueue>());
  return h;
}

// [app], [store], [runtime], [localAiRuntime], [pipeline]: the commands that
// stop work.
Result<PipelineHandles> read_stopping_handles(CallContext& c, std::shared_ptr<LocalModelServers>& model_servers) {
  PipelineHandles h;
  QV_TRY_ASSIGN(h.app, c.app());
  QV_TRY_ASSIGN(h.store, c.state<TaskStore>());
  QV_TRY_ASSIGN(h.runtime, c.state<TaskRuntime>());
  QV_TRY_ASSIGN(model_servers, c.state<LocalModelServers>());
  QV_TRY_ASSIGN(h.pipeline, c.state<PipelineQueue>());
  return h;
}

Answer task_answer(const Result<ClipTask>& task) {
  if (!task) return fail(task.error());
  return JsonText{clip_task_to_json(*task)};
}

Answer tasks_answer(const Result<std::vector<ClipTask>>& tasks) {
  if (!tasks) return fail(tasks.error());
  return JsonText{clip_tasks_to_json(*tasks)};
}

// ---- arguments records; the auth context is read for its checks where the body needs none ----

struct StartTaskArgs {
  StartTaskRequest request;
  AuthContext authContext;
};
constexpr json::FieldSpec kStartTaskArgsFields[] = {
    json::field<&StartTaskArgs::request>("request", json::Presence::required),
    json::field<&StartTaskArgs::authContext>("authContext", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<StartTaskArgs>) {
  static constexpr json::RecordSpec spec{"StartTaskArgs", kStartTaskArgsFields};
  return spec;
}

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

struct ResumeTaskArgs {
  std::string localId;
  AuthContext authContext;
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

struct ReanalyzeTaskArgs {
  std::string jobId;
  AuthContext authContext;
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};
constexpr json::FieldSpec kReanalyzeTaskArgsFields[] = {
    json::field<&ReanalyzeTaskArgs::jobId>("jobId", json::Presence::required),
    json::field<&ReanalyzeTaskArgs::authContext>("authContext", json::Presence::required),
    json::field<&ReanalyzeTaskArgs::tarnelCloudCredentials>("tarnelCloudCredentials", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<ReanalyzeTaskArgs>) {
  static constexpr json::RecordSpec spec{"ReanalyzeTaskArgs", kReanalyzeTaskArgsFields};
  return spec;
}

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

Answer handle_start_task(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(const StartTaskArgs args, c.arguments<StartTaskArgs>());
  return task_answer(start_task(handles, args.request, args.authContext));
}

Answer handle_copy_task_with_strategy(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(const CopyTaskArgs args, c.arguments<CopyTaskArgs>());
  return task_answer(copy_task_with_strategy(handles, args.request));
}

// resume_task and reanalyze_task: the task's id, then the unused auth context
// and the optional credentials.
template <typename Args, auto Id,
          Result<ClipTask> (*Body)(const PipelineHandles&, std::string_view,
                                   const std::optional<TarnelCloudCredentials>&)>
Answer handle_task_again(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(const Args args, c.arguments<Args>());
  return task_answer(Body(handles, args.*Id, args.tarnelCloudCredentials));
}

Answer handle_resume_task(CallContext& c) {
  return handle_task_again<ResumeTaskArgs, &ResumeTaskArgs::localId, resume_task>(c);
}
Answer handle_reanalyze_task(CallContext& c) {
  return handle_task_again<ReanalyzeTaskArgs, &ReanalyzeTaskArgs::jobId, reanalyze_task>(c);
}

Answer handle_resume_interrupted_tasks(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(const ResumeInterruptedTasksArgs args, c.arguments<ResumeInterruptedTasksArgs>());
  QV_TRY_ASSIGN(std::uint64_t count, resume_interrupted_tasks(handles, args.tarnelCloudCredentials));
  return json_answer(count);
}

Answer handle_mark_interrupted_tasks(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  return tasks_answer(mark_interrupted_tasks(*store));
}

Answer handle_abort_local_pipeline(CallContext& c) {
  std::shared_ptr<LocalModelServers> model_servers;
  QV_TRY_ASSIGN(PipelineHandles handles, read_stopping_handles(c, model_servers));
  QV_TRY_ASSIGN(AbortLocalPipelineRequest request, c.arguments<AbortLocalPipelineRequest>());
  return json_answer(abort_local_pipeline(handles, *model_servers, request));
}

Answer handle_pause_local_tasks_for_exit(CallContext& c) {
  std::shared_ptr<LocalModelServers> model_servers;
  QV_TRY_ASSIGN(PipelineHandles handles, read_stopping_handles(c, model_servers));
  return tasks_answer(pause_local_tasks_for_exit(handles, *model_servers));
}

Answer handle_delete_local_project(CallContext& c) {
  PipelineHandles handles;
  QV_TRY_ASSIGN(handles.store, c.state<TaskStore>());
  QV_TRY_ASSIGN(handles.runtime, c.state<TaskRuntime>());
  QV_TRY_ASSIGN(handles.pipeline, c.state<PipelineQueue>());
  QV_TRY_ASSIGN(auto renders, c.state<ProjectRenders>());
  QV_TRY_ASSIGN(auto model_servers, c.state<LocalModelServers>());
  QV_TRY_ASSIGN(const LocalIdArgs args, c.arguments<LocalIdArgs>());
  const BlockingRunner run_blocking = [&c](std::function<Result<std::vector<ClipTask>>()> body) {
    return c.run_blocking(std::move(body));
  };
  return tasks_answer(delete_local_project(handles, *renders, *model_servers, args.localId, run_blocking));
}

Answer handle_get_tasks(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  return JsonText{clip_tasks_to_json(store->list_tasks())};
}

Answer handle_claim_startup_recovery_tasks(CallContext&) {
  return JsonText{clip_tasks_to_json(startup_recovery_list().claim_startup_recovery_tasks())};
}

Answer handle_get_running_local_task_count(CallContext& c) {
  QV_TRY_ASSIGN(auto runtime, c.state<TaskRuntime>());
  return json_answer(runtime->count());
}

}  // namespace

void register_task_commands(HandlerTable& table) {
  table.add("start_task", handle_start_task);
  table.add("get_running_local_task_count", handle_get_running_local_task_count);
  table.add("copy_task_with_strategy", handle_copy_task_with_strategy);
  table.add("resume_task", handle_resume_task);
  table.add("reanalyze_task", handle_reanalyze_task);
  table.add("resume_interrupted_tasks", handle_resume_interrupted_tasks);
  table.add("mark_interrupted_tasks", handle_mark_interrupted_tasks);
  table.add("abort_local_pipeline", handle_abort_local_pipeline);
  table.add("pause_local_tasks_for_exit", handle_pause_local_tasks_for_exit);
  table.add("delete_local_project", handle_delete_local_project);
  table.add("get_tasks", handle_get_tasks);
  table.add("claim_startup_recovery_tasks", handle_claim_startup_recovery_tasks);
}

}  // namespace qv::app
