// Scoring one fixed window of a game session into a highlight candidate: a
// weighted sum of six cheap signals (built-in keywords, audio energy, energy
// spike, visual change, profile keywords, negative terms), a 0.05 floor, and
// for rolling-window sessions the potential of the best-overlapping hint of
// the rolling timeline summary; with the reason text naming strong signals.
//
// Thread rules: reads the calling thread's language-model settings (the
// evidence frame budget); otherwise pure apart from reading frame images.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"

namespace qv::smart_clip {

// The six signal values of a window or anchor step.
struct CandidateSignals {
  double asr_keyword = 0.0;
  double audio_energy = 0.0;
  double emotion_change = 0.0;
  double visual_change = 0.0;
  double strategy_keyword = 0.0;
  double negative_signal = 0.0;
};

// Keyword signals and negative signal of a text against a session's strategy
// object (may be null): asr_keyword, strategy_keyword and negative_signal set.
void add_text_signals(CandidateSignals& signals, const std::string& text, const Json* strategy);
// 0.2 a + 0.2 e + 0.2 s + 0.3 v + 0.1 p - 0.15 n, clamped to 0..1.
[[nodiscard]] double weighted_signal_score(const CandidateSignals& s);
// The six values as the "signals" object keys.
[[nodiscard]] Json signals_json(const CandidateSignals& s);

// "generic highlight signals: <names above 0.1>[; template: <name>]; strategy: <strategy>".
[[nodiscard]] std::string candidate_reason_text(const CandidateSignals& s, std::string_view strategy,
                                                const Json* template_object);

struct ScoringContext {
  const std::vector<std::string>* strategies = nullptr;
  const std::vector<GameSession>* sessions = nullptr;
  const Json* transcript = nullptr;
  const std::vector<double>* energies = nullptr;
  const std::vector<double>* spikes = nullptr;
  const std::vector<double>* visual_changes = nullptr;
  double window_sec = 30.0;
  double step_sec = 15.0;
  const Json* timeline_summary = nullptr;
  const std::vector<AnalysisFrame>* frames = nullptr;
  ThumbnailSource thumbnails;  // empty: decode as needed
};

// The candidate of window `index` of session `session`, or nothing when its
// weighted score is below 0.05 or the session does not exist.
[[nodiscard]] std::optional<HighlightCandidate> score_candidate_window(const ScoringContext& context,
                                                                       std::size_t index, std::size_t session,
                                                                       double start_sec, double end_sec);

}  // namespace qv::smart_clip
