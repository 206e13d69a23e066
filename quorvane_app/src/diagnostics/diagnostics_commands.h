// The log-upload row of the command table: upload_pending_client_logs.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_diagnostics_commands(HandlerTable& table);

}  // namespace qv::app
