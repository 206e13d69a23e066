// Handlers of the configuration commands: argument reading and answers only;
// the bodies are in config_values.
#include "task_store/config_commands.h"

#include "commands/command_rows.h"
#include "task_store/config_values.h"

namespace qv::app {

namespace {
constexpr auto kRequired = json::Presence::required;
constexpr auto kOptional = json::Presence::optional_may_be_left_out;
using A = SaveConfigArgs;
constexpr json::FieldSpec kSaveConfigArgsFields[] = {
    json::field<&A::user_id>("userId", kOptional),
    json::field<&A::server_url>("serverUrl", kRequired),
    json::field<&A::enable_hardware_decode>("enableHardwareDecode", kOptional),
    json::field<&A::candidate_strategy>("candidateStrategy", kRequired),
    json::field<&A::proxy_mode>("proxyMode", kOptional),
    json::field<&A::clip_storage_location>("clipStorageLocation", kOptional),
    json::field<&A::whisper_model>("whisperModel", kOptional),
    json::field<&A::recognition_mode>("recognitionMode", kOptional),
    json::field<&A::local_recognition_model>("localRecognitionModel", kOptional),
    json::field<&A::local_candidate_max_per_hour>("localCandidateMaxPerHour", kOptional),
    json::field<&A::provider_base_url>("providerBaseUrl", kOptional),
    json::field<&A::provider_api_key>("providerApiKey", kOptional),
    json::field<&A::provider_model>("providerModel", kOptional),
    json::field<&A::provider_context_tokens>("providerContextTokens", kOptional),
    json::field<&A::cloud_recognition_model>("cloudRecognitionModel", kOptional),
    json::field<&A::local_notifications>("localNotifications", kOptional),
    json::field<&A::email_notifications>("emailNotifications", kOptional),
    json::field<&A::prevent_system_sleep>("preventSystemSleep", kOptional),
    json::field<&A::usage_analytics>("usageAnalytics", kOptional),
};
}  // namespace

// The arguments of save_config.
const json::RecordSpec& record_spec(std::type_identity<SaveConfigArgs>) {
  static constexpr json::RecordSpec spec{"SaveConfigArgs", kSaveConfigArgsFields};
  return spec;
}

namespace {

Answer handle_load_config(CallContext&, std::shared_ptr<TaskStore> store) {
  std::optional<AppConfig> config = load_config(*store);
  if (!config) return null_answer();
  return JsonText{app_config_to_json(*config)};
}

Answer handle_save_config(CallContext&, std::shared_ptr<TaskStore> store, const SaveConfigArgs& args) {
  QV_TRY_ASSIGN(AppConfig config, save_config(*store, args));
  return JsonText{app_config_to_json(config)};
}

Answer handle_dev_reset_auth(CallContext&, std::shared_ptr<TaskStore> store) {
  return null_answer_of(dev_reset_auth(*store));
}

}  // namespace

std::span<const CommandRow> config_commands() {
  static const CommandRow rows[] = {
      sync_command<handle_load_config>("load_config"),
      sync_command<handle_save_config>("save_config", answers<AppConfig>()),
      sync_command<handle_dev_reset_auth>("dev_reset_auth"),
  };
  return rows;
}

}  // namespace qv::app
