// Cheap evidence of a time window for the candidate scoring: how much the
// picture changes inside it, the transcript text spoken in it, and how many
// of the game profile's negative terms that text holds.
//
// Thread rules: pure apart from reading frame images.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/transcript_segments.h"

namespace qv::smart_clip {

// One value in 0..1 per window: min(1, 2 x the largest frame change with
// start <= t < end), where a frame's change is the mean absolute grey
// difference to the previous decodable frame as a fraction of full scale.
// Frames that do not decode are skipped and do not become the previous one.
[[nodiscard]] std::vector<double> window_visual_change(const std::vector<AnalysisFrame>& frames,
                                                       const std::vector<TimeRange>& windows);
// The same over thumbnails made beforehand (index for index with `frames`).
[[nodiscard]] std::vector<double> window_visual_change(const std::vector<AnalysisFrame>& frames,
                                                       const std::vector<std::optional<GreyThumbnail>>& thumbnails,
                                                       const std::vector<TimeRange>& windows);

// The string texts of the segments overlapping the window, joined by blanks.
[[nodiscard]] std::string window_asr_text(const Json& transcript, double start_sec, double end_sec);

// min(1, 0.5 x hits) of the strategy's candidate_rules.negative_keywords
// followed by its top-level negative_signals; 0 without a strategy object.
[[nodiscard]] double window_negative_signal(std::string_view text, const Json* strategy);

}  // namespace qv::smart_clip
