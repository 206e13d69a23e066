// Handlers of the configuration commands: argument reading and answers only;
// the bodies are in config_values.
#include "task_store/config_commands.h"

#include "commands/command_rows.h"
#include "task_store/config_values.h"

namespace qv::app {

namespace {

Answer handle_load_config(CallContext&, std::shared_ptr<TaskStore> store) {
  std::optional<AppConfig> config = load_config(*store);
  // No stored settings is an answer of its own: the caller gets null, not a record filled with
  // defaults.
  if (!config) return null_answer();
  return JsonText{app_config_to_json(*config)};
}

Answer handle_save_config(CallContext&, std::shared_ptr<TaskStore> store, const SaveConfigArgs& args) {
  // An error text from the save becomes the command's answer here. On success the merged settings
  // go back, which can differ from those sent, since values are normalised and gaps filled.
  QV_TRY_ASSIGN(AppConfig config, save_config(*store, args));
  return JsonText{app_config_to_json(config)};
}

Answer handle_dev_reset_auth(CallContext&, std::shared_ptr<TaskStore> store) {
  return null_answer_of(dev_reset_auth(*store));
}

}  // namespace

std::span<const CommandRow> config_commands() {
  // Static because the returned span points into this array and must stay valid after the call.
  static const CommandRow rows[] = {
      sync_command<handle_load_config>("load_config", answers_or_null<AppConfig>()),
      sync_command<handle_save_config>("save_config", answers<AppConfig>()),
      sync_command<handle_dev_reset_auth>("dev_reset_auth", answers_value<std::nullptr_t>()),
  };
  return rows;
}

}  // namespace qv::app
