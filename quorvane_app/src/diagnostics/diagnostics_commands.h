// The log-upload row of the command table: upload_pending_client_logs.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> diagnostics_commands();

}  // namespace qv::app
