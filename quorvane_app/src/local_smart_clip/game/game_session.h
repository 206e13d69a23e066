// The game-session record: one gameplay stretch of the recording with the
// game detected in it, as the game stage makes it and every later stage reads
// it ("sessions.json", the "sessions" of game-detection.json): start_sec,
// end_sec, reason, session_index, the detection's game_name, game_slug,
// genre, tags, confidence and is_game_video, the strategy and editing-method
// objects, and either the detection's prompt supplements and guidance texts
// or, for the one session covering a video without gameplay of a game,
// fallback_session true.
//
// Thread rules: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

struct GameSession {
  double start_sec = 0.0;  // on the recording's timeline
  double end_sec = 0.0;
  std::string reason;
  std::uint64_t session_index = 0;
  // The detection's values as they came (they hold the model's answer); a
  // null stays null.
  std::optional<Json> game_name = Json("generic");
  std::optional<Json> game_slug = Json("");
  std::optional<Json> genre = Json("generic");
  std::optional<Json> tags = Json::array();
  std::optional<Json> confidence = Json(0.0);
  std::optional<Json> is_game_video = Json(false);
  Json highlight_strategy_json = Json::object();
  Json editing_methods_json = Json::object();
  // Only on a session merged with a detection.
  std::optional<Json> highlight_prompt_supplement;
  std::optional<Json> editing_methods_supplement;
  std::optional<Json> highlight_guidance;
  std::optional<Json> editing_guidance;
  bool fallback_session = false;
};
const json::RecordSpec& record_spec(std::type_identity<GameSession>);

// The session as the stage files hold it: a merged session has no
// "fallback_session", the fallback session none of the four detection texts.
[[nodiscard]] Json game_session_json(const GameSession& session);
[[nodiscard]] std::vector<Json> game_session_values(const std::vector<GameSession>& sessions);

// A member kept as it came, when it is a string.
[[nodiscard]] std::optional<std::string> string_value(const std::optional<Json>& value);

}  // namespace qv::smart_clip
