// Game verification and genre fallback: the two in-place changes of a session
// detection when its exact game can't be trusted or has been checked once
// more, and the key under which detections' games are counted and compared.
//
// Thread rules: pure operations on JSON values.
#pragma once

#include <string>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

inline constexpr std::string_view kVoteNotReliable = "exact game was not applied because the vote was not reliable";
inline constexpr std::string_view kVerificationUnavailable = "exact game verification was unavailable";
inline constexpr std::string_view kVerificationDisagreed =
    "exact game was not applied because the full-session verification disagreed";

// Trimmed game_slug, else trimmed game_name, ASCII-lowercased; may be empty.
[[nodiscard]] std::string game_vote_key(const Json& detection);

// Keeps the genre, drops the game: remembers what was detected, empties the
// slug, names the genre, drops the tags, marks the profile neither reliable
// nor verified and appends "; <message>" to the reason.
void apply_genre_fallback(Json& detection, std::string_view message);

// Records the verification answer and marks the detection verified when the
// answer names the same game with confidence >= 0.75, else falls back.
void apply_game_verification(Json& detection, const Json& answer);

// x to four decimals, halves away from zero.
[[nodiscard]] double round_to_4_decimals(double value);

}  // namespace qv::smart_clip
