// The highlight-candidate record: one candidate window of a gameplay session
// as the candidate stage makes it and the later smart-clip stages read it
// from "highlight-candidates.json": start_sec, end_sec, score (4 decimals),
// session_index, reason, signals, game_name / genre / tags copied from the
// session, evidence_asr_text, evidence_frame_timestamps_sec and, once the
// audio evidence is cut, evidence_audio_path.
//
// Thread rules: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

inline constexpr std::string_view kHighlightCandidatesFile = "highlight-candidates.json";

// A JSON integer >= 0 (unsigned or signed form); nothing for floats (1.0
// included), negatives and other values.
[[nodiscard]] std::optional<std::uint64_t> non_negative_integer(const Json& value);

struct HighlightCandidate {
  double start_sec = 0.0;  // the window, seconds on the recording's timeline
  double end_sec = 0.0;
  double score = 0.0;
  std::uint64_t session_index = 0;
  std::string reason;
  Json signals = Json::object();  // signal name -> value
  // The session's values as they came; a null stays null.
  std::optional<Json> game_name = Json("generic");
  std::optional<Json> genre = Json("generic");
  std::optional<Json> tags = Json::array();
  std::string evidence_asr_text;
  std::vector<double> evidence_frame_timestamps_sec;  // on the recording's timeline
  std::optional<std::string> evidence_audio_path;     // set once the audio evidence is cut
};
const json::RecordSpec& record_spec(std::type_identity<HighlightCandidate>);

// The candidate as the stage file holds it (no "evidence_audio_path" before
// the audio is cut).
[[nodiscard]] Json candidate_json(const HighlightCandidate& candidate);
[[nodiscard]] std::vector<Json> candidate_values(const std::vector<HighlightCandidate>& candidates);

// Copies the session's game_name, genre and tags into the candidate (a null
// stays null).
void copy_session_game_fields(HighlightCandidate& candidate, const GameSession& session);

}  // namespace qv::smart_clip
