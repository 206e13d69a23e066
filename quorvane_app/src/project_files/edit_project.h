// The clip editor's edit project: loading its material (video spec, saved
// edit project, playable source video) in task mode or clip mode, saving the
// user's work as "edit-project.json" plus the spec alone as
// "edited-video-spec.json", and the first-open widening of a clip spec to the
// clip's whole range in the source video. Marking a clip's render stale after
// a save is the command's job (render queue), not this module's.
//
// Thread rules: any thread (the commands run these on the blocking pool); the
// project files take no lock, each file replacement is atomic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project_files/project_json.h"
#include "project_files/services.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace qv::project_files {

inline constexpr std::string_view kEditTaskMissing = "任务不存在";
inline constexpr std::string_view kEditLocalIdMissing = "缺少本机任务 ID";
inline constexpr std::string_view kEditSpecInvalid = "编辑工程缺少有效的 VideoSpec";

// load_edit_project's answer, with the keys clipId, videoSpec, editProject,
// sourceVideoPath, playbackVideoUrl, editProjectPath in that order: the
// clip's spec and its stored project as they are, and where they came from.
struct EditProjectBundle {
  std::optional<std::string> clip_id;  // null in task mode
  Json video_spec;
  Json edit_project;  // null when the file has no content
  std::string source_video_path;
  std::string playback_video_url;
  std::string edit_project_path;
};
const json::RecordSpec& record_spec(std::type_identity<EditProjectBundle>);

struct EditProjectServices {
  app::AssetScope* asset_scope = nullptr;  // null: the application has none
  PlaybackRegistry& playback;
  CaptionStyleChooser& style_chooser;
};

[[nodiscard]] Result<EditProjectBundle> load_edit_project(app::TaskStore& store, const EditProjectServices& services,
                                                          std::string_view local_id,
                                                          std::optional<std::string_view> clip_id);

struct SavedEditProject {
  std::string edit_project_path;
  std::optional<std::string> clip_id;  // present after a clip-mode save
};

[[nodiscard]] Result<SavedEditProject> save_edit_project(app::TaskStore& store, std::string_view local_id,
                                                         std::optional<std::string_view> clip_id,
                                                         const Json& project);

// Widens the spec's first segment to the clip's range from the single-clip
// understanding when that range contains it and is longer, moving everything
// timed on the segment so it keeps its moment in the source video. True when
// the spec changed.
[[nodiscard]] Result<bool> rebase_clip_video_spec(std::string_view local_id, std::string_view clip_id, Json& spec);

}  // namespace qv::project_files
