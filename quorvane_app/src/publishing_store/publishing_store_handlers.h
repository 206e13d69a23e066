// The publishing store's command handlers: read the arguments, call the
// bodies of publishing_commands.h and publishing_drafts.h, write the answers.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_publishing_store_commands(HandlerTable& table);

}  // namespace qv::app
