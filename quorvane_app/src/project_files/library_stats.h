// The figures the project library shows per task, read without building the
// documents: a streaming scan of the manifest and scripts that keeps only
// what the statistics need (highlight counts and the duration). The full
// artifact bundle stays with artifacts; the cover with project_cover.
//
// Thread rules: pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::project_files {

// What the statistics need of one JSON document.
struct DocumentSummary {
  bool is_object = false;
  std::optional<std::size_t> highlights;  // elements of "highlights" when it is an array
  std::optional<double> duration_sec;     // "duration_sec" when it is a number
};

// Scans one JSON text (nesting at most 128 levels, nothing but white space
// after it); fails with a short reason when it is not valid JSON.
[[nodiscard]] Result<DocumentSummary> summarize_json(std::string_view text);

// The same reading from a file: not UTF-8 or unreadable fails too.
[[nodiscard]] Result<DocumentSummary> summarize_json_file(const std::filesystem::path& path);

struct TaskArtifactFigures {
  std::optional<std::size_t> clip_count;
  std::optional<double> duration_sec;
};

// The clip count and duration that load_task_artifacts' bundle would give:
// none when a recorded file fails to read; highlights filled from the
// highlight script when the manifest has none.
[[nodiscard]] std::optional<TaskArtifactFigures> task_artifact_figures(const ClipTask& task);

}  // namespace qv::project_files
