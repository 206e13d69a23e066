// The YouTube and publishing-media command handlers: read the arguments, run
// the bodies (on the blocking pool where they touch the network or files),
// write the answers.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> youtube_publish_commands();

}  // namespace qv::app
