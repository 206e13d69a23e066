// Handlers of the configuration commands: argument reading and answers only;
// the bodies are in config_values.
#include "task_store/config_commands.h"

#include "commands/call_context.h"
#include "task_store/config_values.h"

namespace qv::app {
namespace {

Result<SaveConfigArgs> read_save_config_args(CallContext& c) {
  SaveConfigArgs a;
  QV_TRY_ASSIGN(a.user_id, c.optional_text("userId"));
  QV_TRY_ASSIGN(a.server_url, c.text("serverUrl"));
  QV_TRY_ASSIGN(a.enable_hardware_decode, c.optional_boolean("enableHardwareDecode"));
  QV_TRY_ASSIGN(a.candidate_strategy, c.text("candidateStrategy"));
  QV_TRY_ASSIGN(a.proxy_mode, c.optional_text("proxyMode"));
  QV_TRY_ASSIGN(a.clip_storage_location, c.optional_text("clipStorageLocation"));
  QV_TRY_ASSIGN(a.whisper_model, c.optional_text("whisperModel"));
  QV_TRY_ASSIGN(a.recognition_mode, c.optional_text("recognitionMode"));
  QV_TRY_ASSIGN(a.local_recognition_model, c.optional_text("localRecognitionModel"));
  QV_TRY_ASSIGN(a.local_candidate_max_per_hour, c.optional_u64("localCandidateMaxPerHour"));
  QV_TRY_ASSIGN(a.provider_base_url, c.optional_text("providerBaseUrl"));
  QV_TRY_ASSIGN(a.provider_api_key, c.optional_text("providerApiKey"));
  QV_TRY_ASSIGN(a.provider_model, c.optional_text("providerModel"));
  QV_TRY_ASSIGN(a.provider_context_tokens, c.optional_u64("providerContextTokens"));
  QV_TRY_ASSIGN(a.cloud_recognition_model, c.optional_text("cloudRecognitionModel"));
  QV_TRY_ASSIGN(a.local_notifications, c.optional_record<NotificationPreferences>("localNotifications"));
  QV_TRY_ASSIGN(a.email_notifications, c.optional_record<NotificationPreferences>("emailNotifications"));
  QV_TRY_ASSIGN(a.prevent_system_sleep, c.optional_boolean("preventSystemSleep"));
  QV_TRY_ASSIGN(a.usage_analytics, c.optional_boolean("usageAnalytics"));
  return a;
}

Answer handle_load_config(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  std::optional<AppConfig> config = load_config(*store);
  if (!config) return null_answer();
  return JsonText{app_config_to_json(*config)};
}

Answer handle_save_config(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(SaveConfigArgs args, read_save_config_args(c));
  QV_TRY_ASSIGN(AppConfig config, save_config(*store, args));
  return JsonText{app_config_to_json(config)};
}

Answer handle_dev_reset_auth(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  return null_answer_of(dev_reset_auth(*store));
}

}  // namespace

void register_config_commands(HandlerTable& table) {
  table.add("load_config", handle_load_config);
  table.add("save_config", handle_save_config);
  table.add("dev_reset_auth", handle_dev_reset_auth);
}

}  // namespace qv::app
