// Exports of a task's highlights to folders the user chooses: one exact clip
// with a text sidecar (a stream copy through the media core), a batch of
// re-encoded clips with analysis.json and highlights.txt (all or nothing),
// the analysis file, and copies of rendered masters. A re-exported highlight
// or analysis replaces its earlier file through a temporary file renamed over
// it; batch folders and master copies get new, unique names.
//
// Thread rules: each export runs on its own blocking-pool thread and shares
// nothing of the application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clip_export/export_records.h"
#include "clip_export/highlight_text.h"
#include "quorvane/result.h"

namespace qv::clip_export {

// Every character to one ASCII character: letters, digits and "-" pass, all
// else becomes "_".
[[nodiscard]] std::string export_safe_name(std::string_view text);
// Whole seconds when within 0.001 of an integer, else one decimal with "p".
[[nodiscard]] std::string clip_time_label(double seconds);
[[nodiscard]] Json fallback_highlight(double start_sec, double end_sec, const std::optional<std::string>& highlight_id);
// "{stem}_{start}-{end}s{_id}.mp4"
[[nodiscard]] std::string highlight_clip_file_name(std::string_view source_video_path, double start_sec,
                                                   double end_sec, const std::optional<std::string>& highlight_id);
// A hidden, unique name beside `output` that keeps its extension, so the
// writer picks the same container: a clip is written there and renamed to
// `output` only once whole.
[[nodiscard]] std::filesystem::path partial_beside(const std::filesystem::path& output);
// The sidecar text beside an exported clip.
[[nodiscard]] std::string highlight_sidecar_text(const Json& highlight, const std::optional<Json>& editing_segment);

// The MP4's path (an earlier export of the same range is replaced), or "Original video not found; cannot export",
// "Invalid export directory", "Invalid highlight time range", the media
// core's text, or the sidecar's write error.
[[nodiscard]] Result<std::string> export_highlight_clip(const ExportHighlightClipRequest& request);

// The analysis object of the three artifacts, with "source_filename" set from
// a non-blank sourceFilename when the manifest is an object.
[[nodiscard]] Json export_analysis_object(const ArtifactBundleRecord& artifacts,
                                          const std::optional<std::string>& source_filename);
// "<job>_<stem><suffix>": the safe job id ("unknown_job") and the safe stem of
// sourceFilename (`fallback_stem`).
[[nodiscard]] std::string job_and_stem_name(const Json& analysis, const std::optional<std::string>& source_filename,
                                            std::string_view fallback_stem, std::string_view suffix);

// The written file "<job>_<stem>_analysis.json" (replacing an earlier one of
// that name), or "Invalid export directory", the JSON or the file-system
// error text.
[[nodiscard]] Result<std::string> export_task_manifest(const ExportTaskManifestRequest& request);

}  // namespace qv::clip_export
