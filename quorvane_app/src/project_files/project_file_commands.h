// The command handlers of the project-file bodies that need no render
// queue: load_task_artifacts, get_project_library_stats,
// ensure_project_cover_thumbnails and resolve_playback_video_path. The
// bodies that take the render queue (load_edit_project, save_edit_project,
// ensure_task_thumbnails, install_sample_project) are registered with the
// render commands (clip_render/render_commands.h).
//
// Thread rules: call once, from register_all_commands.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_project_file_commands(HandlerTable& table);

}  // namespace qv::app
