// The command handlers of the project-file bodies that need no render
// queue: load_task_artifacts, get_project_library_stats,
// ensure_project_cover_thumbnails and resolve_playback_video_path. The
// bodies that take the render queue (load_edit_project, save_edit_project,
// ensure_task_thumbnails, install_sample_project) are registered with the
// render commands (clip_render/render_commands.h).
//
// Thread rules: any thread; the rows are built on first use.
#pragma once

#include <span>

#include "commands/command_table.h"

namespace qv::app {

// The rows of the family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const CommandRow> project_file_commands();

}  // namespace qv::app
