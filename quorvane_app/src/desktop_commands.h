// Handlers of the desktop commands (get_desktop_behavior, set_close_to_tray,
// set_tray_unread_count, quit_for_update): argument reading and answers only;
// the bodies are in desktop_behavior.
//
// Thread rules: all four are sync commands and run on the event-loop thread.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_desktop_commands(HandlerTable& table);

}  // namespace qv::app
