// Handlers of the model commands (get_whisper_model_status,
// get_gemma_model_status, get_local_whisper_runtime_config,
// get_local_llm_hardware_profile): argument reading, thread choice and
// answers; the bodies are in local_ai_models and local_ai_runtime.
//
// Thread rules: the status checks run on the blocking pool, the other two on
// the event-loop thread.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> model_commands();

}  // namespace qv::app
