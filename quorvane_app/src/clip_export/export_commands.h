// The export commands of the web UI: exact highlight clips, batches, the
// analysis file and rendered masters to folders the user chose.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_export_commands(HandlerTable& table);

}  // namespace qv::app
