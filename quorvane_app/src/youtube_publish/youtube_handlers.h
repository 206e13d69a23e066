// The YouTube and publishing-media command handlers: read the arguments, run
// the bodies (on the blocking pool where they touch the network or files),
// write the answers.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_youtube_publish_commands(HandlerTable& table);

}  // namespace qv::app
