/*
 * Picks a limited number of frames to stand for a time window. The window's candidates are
 * gathered first, and indices into that list are then added to a set in order of priority: fixed
 * anchors, the largest picture changes, an even spread. Since the set stops growing at the limit,
 * an earlier step always wins over a later one. Thumbnails come either from a caller's source or
 * from decoding the candidates.
 */
#include "local_smart_clip/base/window_frame_selection.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "local_smart_clip/base/evidence_compression.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/window_audio_energy.h"

namespace qv::smart_clip {
namespace {

// The candidates' change values, each against the last candidate that decoded.
std::vector<FrameChange> change_list(const std::vector<AnalysisFrame>& candidates, const ThumbnailSource& source) {
  // Without a source the candidates are decoded together on the decode threads.
  std::vector<std::optional<GreyThumbnail>> decoded;
  // An empty std::function tests false, which is how the default argument asks for decoding here.
  if (!source) decoded = grey_thumbnails(candidates);
  std::vector<FrameChange> changes;
  std::optional<GreyThumbnail> previous;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto thumbnail = source ? source(candidates[i]) : decoded[i];
    if (!thumbnail) continue;
    // The index is the position among all candidates, not among the decoded ones, because the
    // caller uses it to choose frames. The first image that decodes has nothing to compare with
    // and gets no entry.
    if (previous) changes.emplace_back(i, static_cast<double>(grey_difference(*thumbnail, *previous)));
    previous = thumbnail;
  }
  return changes;
}

}  // namespace

std::size_t llm_frame_budget() {
  const std::uint64_t c = std::clamp<std::uint64_t>(llm_context_tokens(), 32768, 65536);
  // This is half of llm_window_seconds for the same context, one frame per two seconds: 40000
  // tokens give 18 frames and 36 seconds.
  return static_cast<std::size_t>((c * 15) >> 15);
}

std::vector<AnalysisFrame> select_window_frames(const std::vector<AnalysisFrame>& frames, double start_sec,
                                                double end_sec, std::size_t max_frames,
                                                const ThumbnailSource& thumbnails) {
  std::vector<AnalysisFrame> candidates = collect_window_frames(frames, start_sec, end_sec);
  const std::size_t n = candidates.size();
  // Also covers an empty window, so n - 1 below cannot wrap.
  if (max_frames >= n) return candidates;
  if (max_frames == 0) return {};
  std::set<std::size_t> chosen;
  const auto choose = [&](std::size_t index) {
    if (chosen.size() < max_frames) chosen.insert(index);
  };
  // With 10 candidates the anchors are 0, 5 and 9; a limit of 2 keeps only 0 and 5.
  for (std::size_t anchor : {std::size_t{0}, n / 2, n - 1}) choose(anchor);
  // Skipped when the anchors fill the limit, which saves decoding any image.
  if (chosen.size() < max_frames) {
    std::vector<FrameChange> changes = change_list(candidates, thumbnails);
    sort_frames_by_visual_change(changes);
    for (const auto& [index, change] : changes) choose(index);
  }
  for (std::size_t index : spread_indices(n, max_frames)) choose(index);
  std::vector<std::size_t> indices = collect_selected_indices(chosen);
  // Puts the frames back in time order, whatever order they were chosen in.
  std::ranges::sort(indices);
  if (indices.size() > max_frames) indices.resize(max_frames);
  return frames_at_indices(indices, candidates);
}

ThumbnailSource thumbnails_by_path(const std::vector<AnalysisFrame>& frames,
                                   const std::vector<std::optional<GreyThumbnail>>& thumbnails) {
  auto index = std::make_shared<std::unordered_map<std::string, std::size_t>>();
  // emplace keeps the first entry when a path occurs twice. Frames beyond the end of the thumbnail
  // list are not indexed and get decoded on demand.
  for (std::size_t i = 0; i < frames.size() && i < thumbnails.size(); ++i) index->emplace(frames[i].path.native(), i);
  // The map is shared, so copying the source does not copy it, while the thumbnails are held by
  // reference. An indexed frame with an empty thumbnail yields nothing and is not decoded again.
  return [index, &thumbnails](const AnalysisFrame& frame) -> std::optional<GreyThumbnail> {
    const auto it = index->find(frame.path.native());
    if (it == index->end()) return grey_thumbnail(frame.path);
    return thumbnails[it->second];
  };
}

}  // namespace qv::smart_clip
