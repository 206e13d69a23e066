// The artifact bundle of a finished task: the manifest, highlight script and
// editing script as the task pages load them, and the one analysis document
// the export commands write. Only reads task files; the analysis pipeline
// writes them. Export writing itself and the task record belong elsewhere.
//
// Thread rules: load_task_artifacts may run on any thread (it copies the task
// out of the store and reads files without a lock); the rest are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "project_files/project_json.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {
class TaskStore;
}

namespace qv::project_files {

// load_task_artifacts' answer: {"manifest":…,"highlightScript":…,
// "editingScript":…} in that key order, the documents as they are, null for a
// script without value.
struct ArtifactBundle {
  Json manifest;
  std::optional<Json> highlight_script;  // absent when the task records no path
  std::optional<Json> editing_script;
};
const json::RecordSpec& record_spec(std::type_identity<ArtifactBundle>);

// Reads the three files the task records. Errors: "Task not found",
// "Manifest not downloaded yet", or the file reader's text unchanged.
[[nodiscard]] Result<ArtifactBundle> load_task_artifacts(app::TaskStore& store, std::string_view local_id);

// Fills the manifest's empty sessions, highlights and editing_segments from
// the scripts; a manifest that is not an object is left as it is.
[[nodiscard]] ArtifactBundle build_artifact_bundle(Json manifest, std::optional<Json> highlight_script,
                                                   std::optional<Json> editing_script);

// The export document: seven members built from the three values.
[[nodiscard]] Json read_highlight_script(const Json& manifest, const std::optional<Json>& highlight_script,
                                         const std::optional<Json>& editing_script);

// Copies `highlights`, giving each object element the member "editing_segment"
// when find_editing_segment yields one.
[[nodiscard]] Json attach_editing_segments(std::span<const Json> highlights, std::span<const Json> segments);

// The segment that belongs to the highlight at `position`: by id, by nearly
// equal times (within 0.25 s), by overlap, else by position. Null when none.
[[nodiscard]] const Json* find_editing_segment(const Json& highlight, std::size_t position,
                                               std::span<const Json> segments);

}  // namespace qv::project_files
