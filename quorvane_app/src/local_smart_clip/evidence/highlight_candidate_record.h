// The highlight-candidate record: one candidate window of a gameplay session
// as the later smart-clip stages read it from "highlight-candidates.json":
// start_sec, end_sec, score (4 decimals), session_index, reason, signals,
// game_name / genre / tags copied from the session, evidence_asr_text,
// evidence_frame_timestamps_sec and, once the audio evidence is cut,
// evidence_audio_path.
//
// Thread rules: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

inline constexpr std::string_view kHighlightCandidatesFile = "highlight-candidates.json";

// A JSON number member (any form) as a double; nothing when missing, of
// another kind, or when `object` is no object.
[[nodiscard]] std::optional<double> number_field(const Json& object, std::string_view key);

// A JSON integer >= 0 (unsigned or signed form); nothing for floats (1.0
// included), negatives and other values.
[[nodiscard]] std::optional<std::uint64_t> non_negative_integer(const Json& value);

// Copies the session's game_name, genre and tags into the candidate: a key
// the session lacks gives "generic", "generic" and [] (a null stays null).
void copy_session_game_fields(Json& candidate, const Json& session);

}  // namespace qv::smart_clip
