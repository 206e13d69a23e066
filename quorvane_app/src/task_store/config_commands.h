// Handlers of the configuration commands (load_config, save_config,
// dev_reset_auth): argument reading and answers only; the bodies are in
// config_values.h.
//
// Thread rules: all three are sync commands and run on the event-loop thread.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> config_commands();

}  // namespace qv::app
