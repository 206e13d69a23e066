// The editable project of a finished analysis: eight JSON files in the task
// work folder (manifest, highlight script, editing script, video spec,
// sessions, single-clip understanding, candidate summaries, event timeline)
// built from the smart-clip outcome and the run's identity.
//
// Owns: the layout of those files as written and their order. Does not own:
// the record builders (project_segments.h, clip_captions.h), the outcome's
// content (the smart-clip stages), the checkpoint row (the derived-artifacts
// runner of local_progress_store.h calls this writer).
//
// Thread rules: runs on the task's analysis thread; builds every document in
// memory before the first write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

// What the smart-clip stages hand over (the members the project reads).
struct SmartClipOutcome {
  std::string analysis_status;  // "completed" or "unsupported_content"
  std::string game_name;
  std::vector<json::Value> sessions;
  std::vector<json::Value> candidates;
  std::vector<json::Value> highlights;  // each with a string "id"
  std::optional<std::string> reason;
  json::Value event_timeline;
  json::Value raw = json::Value::object();
  json::Value editing_script;  // null: the default editing script
  json::Value single_clip_understanding = json::Value::object();
};

struct DerivedProjectFiles {
  std::string execution_id;
  std::filesystem::path manifest_path;
  std::filesystem::path highlight_script_path;
  std::filesystem::path editing_script_path;
  std::filesystem::path video_spec_path;
  std::string analysis_status;
  std::optional<std::string> reason;
};

struct ProjectIdentity {
  std::filesystem::path work_dir;
  std::string job_id;        // the task's local id
  std::string execution_id;  // UUID v4 of the run
  std::filesystem::path source_video;  // also read for the size it is shown at
  double duration_sec = 0.0;
  std::string format;  // the reframe preference, "9:16" by default
};

// The eight file names, in writing order.
[[nodiscard]] const std::vector<std::string>& editable_project_file_names();

// Builds and writes the eight files; the first failed write ends it with the
// writer's text (later files keep their earlier content).
[[nodiscard]] Result<DerivedProjectFiles> write_editable_project(const ProjectIdentity& identity,
                                                                 SmartClipOutcome outcome);

}  // namespace qv::app
