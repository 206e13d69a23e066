// Which commands exist in this build, part of the composition root beside
// main: register_all_commands joins every family's rows (each family's rows
// and handlers live beside the subsystem that owns their data) into the
// handler table once at start-up. The joined rows are the permission's allow
// list; a declared row answers "Command <name> not found".
//
// Thread rules: call once, before the dispatcher takes its first call.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

// Every family of this build.
void register_all_commands(HandlerTable& table);

}  // namespace qv::app
