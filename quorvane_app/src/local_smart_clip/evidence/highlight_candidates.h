// The highlight-candidate stage body: the game sessions of a task turned into
// a short list of candidate windows for the language-model stages. Fixed
// windows of the evidence window length, stepped by half of it, are scored
// from audio energy, energy spikes, visual change, transcript keywords and
// (rolling-window sessions) timeline hints; emotion-anchor sessions bring
// their own candidates. Each session keeps its best candidates up to an
// hourly quota, overlapping ones (IoU >= 0.3) dropped; the result is ordered
// by start. No language-model request and no file is written here.
//
// Thread rules: runs on the stage's thread and reads its language-model
// settings; decodes the frame images once on short-lived threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/game_session.h"

namespace qv::smart_clip {

struct CandidateInputs {
  const Json* transcript = nullptr;
  std::filesystem::path audio_path;  // the 16 kHz mono analysis WAV
  const std::vector<AnalysisFrame>* frames = nullptr;
  const std::vector<GameSession>* sessions = nullptr;
  const std::vector<std::string>* strategies = nullptr;
  const Json* timeline_summary = nullptr;
  std::uint64_t max_per_hour = 0;
};

// One fixed window of a session.
struct CandidateWindow {
  std::size_t session = 0;
  TimeRange range;
};

// Windows of every session that is not "emotion_anchor": from its start,
// stepped by `step`, each at most `length` and never past its end.
[[nodiscard]] std::vector<CandidateWindow> candidate_windows(const std::vector<GameSession>& sessions,
                                                             const std::vector<std::string>& strategies,
                                                             double length, double step);

// max(2, ceil(hours x m)) with m = 0 counting as 1.
[[nodiscard]] std::size_t session_candidate_quota(double start_sec, double end_sec, std::uint64_t max_per_hour);

// Intersection over union of two candidates' windows; nothing when the union
// is not positive.
[[nodiscard]] std::optional<double> candidate_overlap_ratio(TimeRange a, TimeRange b);

// Copies of the candidates of game session `session`, in list order.
[[nodiscard]] std::vector<HighlightCandidate> candidates_of_session(const std::vector<HighlightCandidate>& candidates,
                                                                  std::size_t session);

[[nodiscard]] std::vector<HighlightCandidate> generate_highlight_candidates(const CandidateInputs& inputs);

}  // namespace qv::smart_clip
