// The clips the rest of the system works on: every highlight of the
// highlight script reduced to a clip item (times clamped to the source, its
// game session, normalised scores and texts, its evidence carried over), and
// the single-clip understanding document wrapping one clip record per item
// with a short description of the source.
//
// Thread rules: pure, except that the document reads image headers of the
// analysis frames. Not here: writing single-clip-understanding.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/clips/visual_regions.h"

namespace qv::smart_clip {

// Width and height from a PNG (IHDR) or JPEG (first start-of-frame) header;
// nothing for a missing, unreadable or other file.
[[nodiscard]] std::optional<FrameSize> image_header_size(const std::filesystem::path& path);
// One ClipItem per highlight with numeric bounds at least 1 s long once clamped to [0, duration].
[[nodiscard]] std::vector<Json> build_clip_items(const Json& highlight_script, const std::vector<Json>& sessions,
                                                 double source_duration_sec);
// The largest finite "end_sec" (else "end") of all the lists, in seconds.
[[nodiscard]] std::optional<double> latest_end_sec(const std::vector<const std::vector<Json>*>& lists);
// {clips, mode "single_clip", schema_version "1.0", source {...}}.
[[nodiscard]] Json build_single_clip_understanding(const std::vector<AnalysisFrame>& frames,
                                                   std::uint64_t sampled_frame_count, const Json& transcript,
                                                   const std::vector<Json>& sessions,
                                                   const std::vector<Json>& candidates,
                                                   const std::vector<Json>& clip_items);

}  // namespace qv::smart_clip
