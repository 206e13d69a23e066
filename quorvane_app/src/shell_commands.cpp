// Handlers of the shell commands; the bodies are in shell_helpers and
// access_token.
#include "shell_commands.h"

#include <optional>
#include <string>

#include "access_token.h"
#include "commands/call_context.h"
#include "shell_helpers.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

Answer handle_provide_access_token(CallContext& c) {
  QV_TRY_ASSIGN(std::string request_id, c.text("requestId"));
  QV_TRY_ASSIGN(std::optional<std::string> token, c.optional_text("accessToken"));
  return null_answer_of(provide_access_token(request_id, token));
}

Answer handle_open_external_url(CallContext& c) {
  QV_TRY_ASSIGN(std::string url, c.text("url"));
  return null_answer_of(open_external_url(url));
}

Answer handle_reveal_task_source(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(std::string local_id, c.text("localId"));
  return null_answer_of(reveal_task_source(*store, local_id));
}

Answer handle_reveal_rendered_clip(CallContext& c) {
  QV_TRY_ASSIGN(std::string local_id, c.text("localId"));
  QV_TRY_ASSIGN(std::string clip_id, c.text("clipId"));
  return null_answer_of(reveal_rendered_clip(local_id, clip_id));
}

// Another platform keeps a backup after an update; there is none here.
Answer handle_cleanup_macos_update_backup(CallContext&) { return null_answer(); }

}  // namespace

void register_shell_commands(HandlerTable& table) {
  table.add("provide_access_token", handle_provide_access_token);
  table.add("open_external_url", handle_open_external_url);
  table.add("reveal_task_source", handle_reveal_task_source);
  table.add("reveal_rendered_clip", handle_reveal_rendered_clip);
  table.add("cleanup_macos_update_backup", handle_cleanup_macos_update_backup);
}

}  // namespace qv::app
