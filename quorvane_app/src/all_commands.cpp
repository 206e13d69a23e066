#include "all_commands.h"

#include "clip_export/export_commands.h"
#include "clip_render/render_commands.h"
#include "desktop_commands.h"
#include "diagnostics/diagnostics_commands.h"
#include "local_ai_runtime/model_commands.h"
#include "log_commands.h"
#include "pipeline_queue/task_commands.h"
#include "project_files/project_file_commands.h"
#include "publishing_store/publishing_store_handlers.h"
#include "shell_commands.h"
#include "task_store/config_commands.h"
#include "update_helper/update_commands.h"
#include "youtube_publish/youtube_handlers.h"

namespace qv::app {

void register_all_commands(HandlerTable& table) {
  register_config_commands(table);
  register_log_commands(table);
  register_desktop_commands(table);
  register_project_file_commands(table);
  register_task_commands(table);
  register_shell_commands(table);
  register_model_commands(table);
  render::register_render_commands(table);
  register_export_commands(table);
  register_publishing_store_commands(table);
  register_youtube_publish_commands(table);
  register_update_commands(table);
  register_diagnostics_commands(table);
}

}  // namespace qv::app
