// Handlers of the shell commands (provide_access_token, open_external_url,
// reveal_task_source, reveal_rendered_clip, cleanup_macos_update_backup):
// argument reading and answers only; the bodies are in shell_helpers and
// access_token.
//
// Thread rules: all five are sync commands and run on the event-loop thread.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_shell_commands(HandlerTable& table);

}  // namespace qv::app
