// Handlers of the model commands; the bodies are in local_ai_models and
// local_ai_runtime.
#include "commands/model_commands.h"

#include <string>

#include "commands/call_context.h"
#include "local_ai_models/model_files.h"
#include "local_ai_runtime/hardware_profile.h"
#include "local_ai_runtime/local_ai_runtime.h"

namespace qv::app {
namespace {

// Answers queries about local models and the machine that runs them as JSON text. The two status
// queries go through run_blocking, while the other two do their work directly in the handler once
// the app handle has been obtained. Results that can fail pass through one helper, which answers
// either the error text or the record's JSON.
template <typename R>
Answer json_of(const Result<R>& record) {
  if (!record) return fail(record.error());
  return JsonText{to_json(*record)};
}

Answer handle_get_whisper_model_status(CallContext& c) {
  QV_TRY_ASSIGN(std::string model, c.text("model"));
  return json_of(c.run_blocking([&] { return get_whisper_model_status(model); }));
}

Answer handle_get_gemma_model_status(CallContext& c) {
  return json_of(c.run_blocking([] { return get_gemma_model_status(); }));
}

Answer handle_get_local_whisper_runtime_config(CallContext& c) {
  // The handle itself is not used; a failure to get it ends the command before the configuration
  // is read.
  QV_TRY(c.app());
  return json_of(get_local_whisper_runtime_config());
}

Answer handle_get_local_llm_hardware_profile(CallContext& c) {
  QV_TRY(c.app());
  // The profile comes back as a plain record, not a Result, so it bypasses json_of. The time limit
  // is the default of a freshly built LocalAiLimits.
  return JsonText{to_json(get_local_llm_hardware_profile(LocalAiLimits{}.list_devices_ms))};
}

}  // namespace

void register_model_commands(HandlerTable& table) {
  table.add("get_whisper_model_status", handle_get_whisper_model_status);
  table.add("get_gemma_model_status", handle_get_gemma_model_status);
  table.add("get_local_whisper_runtime_config", handle_get_local_whisper_runtime_config);
  table.add("get_local_llm_hardware_profile", handle_get_local_llm_hardware_profile);
}

}  // namespace qv::app
