// The publishing store's command handlers: read the arguments, call the
// bodies of publishing_commands.h and publishing_drafts.h, write the answers.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> publishing_store_commands();

}  // namespace qv::app
