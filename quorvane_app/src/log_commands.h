// Handlers of the web UI's session-log commands (log_client_event,
// cleanup_old_client_logs): argument reading and answers only; the bodies
// are in logger.h.
//
// Thread rules: both are sync commands and run on the event-loop thread.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_log_commands(HandlerTable& table);

}  // namespace qv::app
