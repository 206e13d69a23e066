// Handlers of the desktop commands (get_desktop_behavior, set_close_to_tray,
// set_tray_unread_count, quit_for_update): argument reading and answers only;
// the bodies are in desktop_behavior.
//
// Thread rules: all four are sync commands and run on the event-loop thread.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> desktop_commands();

}  // namespace qv::app
