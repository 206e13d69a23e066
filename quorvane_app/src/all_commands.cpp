/*
 * Gathers the command rows of the separate families and feeds them to one HandlerTable, family by
 * family in the listed order. build_application_context later turns the table's allow list into
 * grants, so a family left out of this list gets neither its handlers nor its permissions from
 * here.
 */
#include "all_commands.h"

#include <initializer_list>
#include <span>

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
  // The spans only view the rows, which stay with their families.
  for (std::span<const CommandRow> family : {
           shell_commands(),
           diagnostics_commands(),
           config_commands(),
           update_commands(),
           model_commands(),
           task_commands(),
           project_file_commands(),
           render::render_commands(),
           export_commands(),
           publishing_store_commands(),
           youtube_publish_commands(),
           log_commands(),
           desktop_commands(),
       }) {
    table.add(family);
  }
}

}  // namespace qv::app
