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
#include <string>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/clips/visual_regions.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

// One clip item: a highlight of the script with its bounds clamped to the
// source, its session, scores held to [0, 1] and its texts cleaned.
struct ClipItem {
  std::string id;
  double start_sec = 0.0;  // on the recording's timeline
  double end_sec = 0.0;
  double score = 0.0;
  double highlight_score = 0.0;
  double confidence = 0.0;
  std::string title;
  std::string description;
  std::string reason;
  std::string highlight_type;
  std::optional<Json> evidence_summary = Json("");  // the highlight's, as it came
  std::optional<Json> timeline = Json::array();     // the highlight's beats, as they came
  std::uint64_t session_index = 0;
  std::uint64_t candidate_index = 0;
  // The highlight's evidence members carried over unchanged (time_range,
  // source_events, key moments, events, regions, motion, reactions).
  Json carried = Json::object();
};
const json::RecordSpec& record_spec(std::type_identity<ClipItem>);
// The item with its carried members, as the stage files hold it.
[[nodiscard]] Json clip_item_json(const ClipItem& item);

// Width and height from a PNG (IHDR) or JPEG (first start-of-frame) header;
// nothing for a missing, unreadable or other file.
[[nodiscard]] std::optional<FrameSize> image_header_size(const std::filesystem::path& path);
// One ClipItem per highlight with numeric bounds at least 1 s long once clamped to [0, duration].
[[nodiscard]] std::vector<Json> build_clip_items(const Json& highlight_script, const std::vector<GameSession>& sessions,
                                                 double source_duration_sec);
// The largest finite "end_sec" (else "end") of all the lists, in seconds.
[[nodiscard]] std::optional<double> latest_end_sec(const std::vector<const std::vector<Json>*>& lists);
// {clips, mode "single_clip", schema_version "1.0", source {...}}.
[[nodiscard]] Json build_single_clip_understanding(const std::vector<AnalysisFrame>& frames,
                                                   std::uint64_t sampled_frame_count, const Json& transcript,
                                                   const std::vector<GameSession>& sessions,
                                                   const std::vector<HighlightCandidate>& candidates,
                                                   const std::vector<Json>& clip_items);

}  // namespace qv::smart_clip
