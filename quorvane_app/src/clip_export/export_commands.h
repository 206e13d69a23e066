// The export commands of the web UI: exact highlight clips, batches, the
// analysis file and rendered masters to folders the user chose.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> export_commands();

}  // namespace qv::app
