// Handlers of the web UI's session-log commands (log_client_event,
// cleanup_old_client_logs): argument reading and answers only; the bodies
// are in logger.h.
//
// Thread rules: both are sync commands and run on the event-loop thread.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> log_commands();

}  // namespace qv::app
