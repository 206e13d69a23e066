// The update rows of the command table: check_client_update,
// report_client_update, start_update_helper, get_update_helper_state,
// restart_for_update (cleanup_macos_update_backup is a shell row).
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_update_commands(HandlerTable& table);

}  // namespace qv::app
