// Which command handlers exist in this build, part of the composition root
// beside main: register_all_commands fills the handler table once at
// start-up by calling each family's registration function (each family's
// handlers live beside the subsystem that owns their data). A declared command without a registered handler answers
// "Command <name> not found".
//
// Thread rules: call once, before the dispatcher takes its first call.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

// Every family of this build.
void register_all_commands(HandlerTable& table);

}  // namespace qv::app
