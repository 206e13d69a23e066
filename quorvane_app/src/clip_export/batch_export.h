// Batch highlight export: every highlight of an analysis re-encoded into its
// own MP4 (one ffmpeg run after the other) in a new, uniquely named folder,
// then analysis.json and highlights.txt beside them. A failing clip removes
// the whole folder, so a batch yields every clip or none.
//
// Thread rules: runs on one blocking-pool thread; shares nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clip_export/export_records.h"
#include "quorvane/result.h"

namespace qv::clip_export {

// The first free "<name>", "<name>_1" … "<name>_999" under `folder`.
[[nodiscard]] Result<std::filesystem::path> unique_export_dir(const std::filesystem::path& folder,
                                                              const std::string& name);
// The ffmpeg arguments (without the program) of one clip.
[[nodiscard]] std::vector<std::string> batch_clip_ffmpeg_args(const std::filesystem::path& source, double start_sec,
                                                              double end_sec, const std::filesystem::path& output);
[[nodiscard]] Result<std::string> batch_export_highlights(const BatchExportHighlightsRequest& request);

// The copy of a clip's rendered master under a free name, or the failure text.
[[nodiscard]] Result<std::string> export_rendered_clip(const ExportRenderedClipRequest& request);

}  // namespace qv::clip_export
