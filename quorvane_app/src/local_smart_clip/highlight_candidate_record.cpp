/*
 * Rounds a number to four decimals and copies three game fields from a session to a candidate,
 * with generic defaults.
 */
#include "local_smart_clip/highlight_candidate_record.h"

#include <cmath>

namespace qv::smart_clip {

double round_to_4(double value) { return std::round(value * 10000.0) / 10000.0; }

void copy_session_game_fields(Json& candidate, const Json& session) {
  const auto copy = [&](const char* key, Json fallback) {
    const auto it = session.find(key);  // end() for a value that is no object
    // The fallback covers only a missing key; a stored null is copied as null.
    candidate[key] = it != session.end() ? *it : std::move(fallback);
  };
  copy("game_name", "generic");
  copy("genre", "generic");
  copy("tags", Json::array());
}

}  // namespace qv::smart_clip
