// The game-scene classifier's result record: the verdict for each classified
// frame, the gameplay sessions voted from them and the backend that ran the
// network, with its JSON writer and reader for the whole system.
//
// Owns: GameSceneOutput, the two kinds of list entries' keys and texts, and
// the record's JSON form (object, or a three-element array when read).
// Does not own: the file game-scene-output.json (the analysis pipeline writes
// and reads it), the classification itself (local_game_scene.h).
//
// Thread rules: plain data and pure functions.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/result.h"

namespace qv::game_scene {

using Json = nlohmann::json;

inline constexpr const char* kBackendGpu = "DirectML GPU";
inline constexpr const char* kBackendCpu = "CPU";
inline constexpr const char* kFrameReason = "EfficientNet-B0 local classifier";
inline constexpr const char* kClassifierName = "efficientnet_b0";
inline constexpr const char* kSessionReason = "EfficientNet-B0 window voted gameplay";

struct GameSceneOutput {
  // One object per classified frame ("classifier", "frame_path", "index",
  // "is_game_scene", "reason", "score", "threshold", "timestamp_sec"), in frame
  // order. Elements are kept as they are; readers default mistyped keys.
  std::vector<Json> classifications;
  // {"end_sec", "reason", "start_sec"} objects in time order.
  std::vector<Json> sessions;
  // "DirectML GPU", "CPU", or the text of a record rebuilt from older files.
  std::string backend;
  friend bool operator==(const GameSceneOutput&, const GameSceneOutput&) = default;
};

// The record as {"backend", "classifications", "sessions"}; keys of every
// object come out in ascending byte order when written. Never fails for any
// record; the Result lets callers treat it like the other writers.
[[nodiscard]] Result<Json> write_game_scene_output(const GameSceneOutput& output);

// Reads the object form (other keys ignored) or the array form
// [classifications, sessions, backend]. Errors name the record, e.g.
// "missing field `backend`", "invalid type: map, expected a sequence",
// "invalid length 2, expected struct GameSceneOutput with 3 elements".
[[nodiscard]] Result<GameSceneOutput> parse_game_scene_output(const Json& value);

}  // namespace qv::game_scene
