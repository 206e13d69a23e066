// Which command handlers exist in this build: register_all_commands fills the
// handler table once at start-up by calling each family's registration
// function. A declared command without a registered handler answers
// "Command <name> not found".
//
// Thread rules: call once, before the dispatcher takes its first call.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

// load_config, save_config, dev_reset_auth.
void register_config_commands(HandlerTable& table);
// log_client_event, cleanup_old_client_logs.
void register_log_commands(HandlerTable& table);
// get_desktop_behavior, set_close_to_tray, set_tray_unread_count,
// quit_for_update (commands/desktop_commands.cpp).
void register_desktop_commands(HandlerTable& table);

// The task commands (start_task, resume_task, delete_local_project, ...),
// get_tasks and claim_startup_recovery_tasks
// (commands/task_command_handlers.cpp).
void register_task_commands(HandlerTable& table);

// Every family above.
void register_all_commands(HandlerTable& table);

}  // namespace qv::app
