// Handlers of the configuration commands (load_config, save_config,
// dev_reset_auth): argument reading and answers only; the bodies are in
// config_values.h.
//
// Thread rules: all three are sync commands and run on the event-loop thread.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_config_commands(HandlerTable& table);

}  // namespace qv::app
