// Game sessions: the classifier's gameplay sessions normalised, ordered and
// freed of overlaps; the session detections merged into `GameSession`
// records (or one fallback session for the whole video); the game-detection
// summary; and each session's candidate strategy.
//
// Thread rules: pure, except write_game_detection_files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr double kMinimumSessionSeconds = 60.0;

// {start_sec, end_sec, reason} clamped into 0..duration, or none when a time
// is not a number or the session is shorter than 60 s.
[[nodiscard]] std::optional<Json> normalize_scene_session(const Json& session, double duration_sec);
[[nodiscard]] std::vector<Json> collect_scene_sessions(const Json& classifier_sessions, double duration_sec);
// Walks the ordered sessions: each starts no earlier than the end of the last
// kept one; sessions left shorter than 60 s are dropped.
[[nodiscard]] std::vector<Json> remove_session_overlaps(const std::vector<Json>& ordered);

struct GameSessionsOutcome {
  std::vector<GameSession> sessions;  // the final list
  Json summary;                // the content of game-detection.json
  bool fallback = false;
};

// Merges the detections (with their profiles) into the sessions, or replaces
// them by the fallback session when no session is gameplay of a game.
[[nodiscard]] GameSessionsOutcome merge_game_sessions(const std::vector<Json>& sessions,
                                                      const std::vector<Json>& detections, double duration_sec,
                                                      std::string_view classifier_backend);

// Writes game-detection.json and game-scene-classifications.json.
[[nodiscard]] Result<void> write_game_detection_files(const std::filesystem::path& work_dir, const Json& summary,
                                                      const Json& classifications);

[[nodiscard]] std::string session_candidate_strategy(std::string_view configured, const Json& genre);
[[nodiscard]] std::vector<std::string> collect_session_strategies(const std::vector<GameSession>& sessions,
                                                                  std::string_view configured);
[[nodiscard]] bool has_rolling_window_session(const std::vector<std::string>& strategies);

}  // namespace qv::smart_clip
