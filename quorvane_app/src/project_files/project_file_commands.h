// The command handlers of the project-file bodies that can run in this build:
// load_task_artifacts and get_project_library_stats. The others
// (resolve_playback_video_path, load/save_edit_project, the two thumbnail
// commands, install_sample_project) wait for the playback server, the clip
// render queue and the asset scope on the application handle.
//
// Thread rules: call once, from register_all_commands.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_project_file_commands(HandlerTable& table);

}  // namespace qv::app
