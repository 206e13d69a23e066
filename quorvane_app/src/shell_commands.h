// Handlers of the shell commands (provide_access_token, open_external_url,
// reveal_task_source, reveal_rendered_clip, cleanup_macos_update_backup):
// argument reading and answers only; the bodies are in shell_helpers and
// access_token.
//
// Thread rules: all five are sync commands and run on the event-loop thread.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> shell_commands();

}  // namespace qv::app
