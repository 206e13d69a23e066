// The video spec files of a task and of one clip: which file holds the task's
// spec, which one a clip render takes, the derivation of a clip's own spec
// ("video-spec.json" in the clip folder) from the task spec the first time it
// is needed, and the one-time turn of the brand's segment header into an
// intro-title element. Never writes the task spec, the manifest, the task
// record or the user's "edited-video-spec.json".
//
// Thread rules: no lock; concurrent calls for one clip are not coordinated,
// but every write replaces its file atomically.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "project_files/project_json.h"
#include "project_files/services.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::project_files {

inline constexpr std::string_view kClipNotInArtifacts = "Local analysis artifacts do not contain this clip";

// editedVideoSpecPath, videoSpecPath, then "video-spec.json" in the task
// folder, the first with content; else "video-spec.json not downloaded;
// refresh analysis results first".
[[nodiscard]] Result<std::filesystem::path> read_task_video_spec(const ClipTask& task, std::string_view local_id);

// The clip folder's "edited-video-spec.json", else its "video-spec.json".
[[nodiscard]] Result<std::filesystem::path> choose_video_spec_file(std::string_view local_id,
                                                                   std::string_view clip_id);

// Makes sure the clip spec exists (derived from the task spec when missing or
// empty), refreshes its captions, applies the intro title, answers its path.
[[nodiscard]] Result<std::filesystem::path> load_clip_video_spec(const ClipTask& task, std::string_view local_id,
                                                                 std::string_view clip_id,
                                                                 CaptionStyleChooser& style_chooser);

// The clip spec of the segment at `index` of `task_spec` (segments checked by
// the caller): one segment, captions cut to the clip window, projectId made
// unique per clip.
[[nodiscard]] Json derive_clip_spec(const Json& task_spec, std::size_t index, std::string_view clip_id);

// Turns "brand"."segmentHeaderEnabled" true into false and, when `intro_title`
// is wanted and the first segment has a usable title, makes the intro-title
// element the only element. Leaves the file untouched otherwise.
[[nodiscard]] Result<void> apply_clip_intro_title(const std::filesystem::path& spec_path, bool intro_title);

// The element described above for the trimmed `title` and the spec's first segment.
[[nodiscard]] Json intro_title_element(const Json& first_segment, std::string title);

}  // namespace qv::project_files
