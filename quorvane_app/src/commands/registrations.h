// Which command handlers exist in this build: register_all_commands fills the
// handler table once at start-up by calling each family's registration
// function. A declared command without a registered handler answers
// "Command <name> not found".
//
// Thread rules: call once, before the dispatcher takes its first call.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

// Every family of this build.
void register_all_commands(HandlerTable& table);

}  // namespace qv::app
