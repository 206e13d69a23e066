// The update rows of the command table: check_client_update,
// report_client_update, start_update_helper, get_update_helper_state,
// restart_for_update (cleanup_macos_update_backup is a shell row).
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> update_commands();

}  // namespace qv::app
