// The command handlers of the project-file bodies that can run in this build:
// load_task_artifacts, get_project_library_stats and
// ensure_project_cover_thumbnails (frames by the media core, admitted to the
// application handle's asset scope). The others wait for managed state that
// does not exist yet: resolve_playback_video_path and load_edit_project for
// the playback server; save_edit_project, ensure_task_thumbnails and
// install_sample_project for the clip render queue.
//
// Thread rules: call once, from register_all_commands.
#pragma once

#include "commands/dispatcher.h"

namespace qv::app {

void register_project_file_commands(HandlerTable& table);

}  // namespace qv::app
