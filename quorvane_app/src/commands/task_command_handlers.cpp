// Handlers of the task commands: argument reading in the order of the
// command table and answers; the bodies are in task_commands.h.
#include "commands/call_context.h"
#include "commands/registrations.h"
#include "commands/task_commands.h"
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

Answer task_answer(const Result<ClipTask>& task) {
  if (!task) return fail(task.error());
  return JsonText{clip_task_to_json(*task)};
}

Answer handle_start_task(CallContext& c) {
  QV_TRY_ASSIGN(PipelineHandles handles, read_pipeline_handles(c));
  QV_TRY_ASSIGN(StartTaskRequest request, c.record<StartTaskRequest>("request"));
  QV_TRY_ASSIGN(AuthContext auth, c.record<AuthContext>("authContext"));
  return task_answer(start_task(handles, request, auth));
}

Answer handle_get_running_local_task_count(CallContext& c) {
  QV_TRY_ASSIGN(auto runtime, c.state<TaskRuntime>());
  return json_answer(runtime->count());
}

}  // namespace

void register_task_commands(HandlerTable& table) {
  table.add("start_task", handle_start_task);
  table.add("get_running_local_task_count", handle_get_running_local_task_count);
}

}  // namespace qv::app
