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

Answer handle_start_task(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(StartTaskRequest request, c.record<StartTaskRequest>("request"));
  QV_TRY_ASSIGN(AuthContext auth, c.record<AuthContext>("authContext"));
  return task_answer(start_task(handles, request, auth));
}

Answer handle_copy_task_with_strategy(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(CopyTaskRequest request, c.record<CopyTaskRequest>("request"));
  QV_TRY(c.record<AuthContext>("authContext"));
  return task_answer(copy_task_with_strategy(handles, request));
}

// resume_task and reanalyze_task: the task's id, then the unused auth context
// and the optional credentials.
template <Result<ClipTask> (*Body)(const PipelineHandles&, std::string_view,
                                   const std::optional<TarnelCloudCredentials>&)>
Answer handle_task_again(CallContext& c, std::string_view id_key) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(std::string id, c.text(id_key));
  QV_TRY(c.record<AuthContext>("authContext"));
  QV_TRY_ASSIGN(auto credentials, c.optional_record<TarnelCloudCredentials>("tarnelCloudCredentials"));
  return task_answer(Body(handles, id, credentials));
}

Answer handle_resume_task(CallContext& c) { return handle_task_again<resume_task>(c, "localId"); }
Answer handle_reanalyze_task(CallContext& c) { return handle_task_again<reanalyze_task>(c, "jobId"); }

Answer handle_resume_interrupted_tasks(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY(c.record<AuthContext>("authContext"));
  QV_TRY_ASSIGN(auto credentials, c.optional_record<TarnelCloudCredentials>("tarnelCloudCredentials"));
  QV_TRY_ASSIGN(std::uint64_t count, resume_interrupted_tasks(handles, credentials));
  return json_answer(count);
}

Answer handle_mark_interrupted_tasks(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  return tasks_answer(mark_interrupted_tasks(*store));
}

Answer handle_abort_local_pipeline(CallContext& c) {
  std::shared_ptr<LocalModelServers> model_servers;
  QV_TRY_ASSIGN(PipelineHandles handles, read_stopping_handles(c, model_servers));
  QV_TRY_ASSIGN(AbortLocalPipelineRequest request, c.record<AbortLocalPipelineRequest>("request"));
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
  QV_TRY_ASSIGN(std::string local_id, c.text("localId"));
  const BlockingRunner run_blocking = [&c](std::function<Result<std::vector<ClipTask>>()> body) {
    return c.run_blocking(std::move(body));
  };
  return tasks_answer(delete_local_project(handles, *renders, *model_servers, local_id, run_blocking));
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
