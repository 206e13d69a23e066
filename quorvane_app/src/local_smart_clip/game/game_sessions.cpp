/*
 * Turns the classifier's gameplay stretches into the final session list, its summary and the
 * candidate strategies. Stretches are first clamped and filtered, then trimmed against each other,
 * which needs them sorted by start time. Merging pairs sessions with detections by position, so
 * both lists must keep the same order. If no detection reports a game, or no session is left, a
 * single session over the full video takes their place.
 */
#include "local_smart_clip/game/game_sessions.h"

#include <algorithm>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/base/time_range.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// Members not named here keep their defaults, so the genre is "generic" and
// session_candidate_strategy answers "sliding_window" for it under "auto".
GameSession fallback_session(double duration_sec) {
  return {.start_sec = 0.0,
          .end_sec = duration_sec,
          .reason = "No game session detected; analyzing the full video with the generic fallback",
          .fallback_session = true};
}

// The detection's value of `key` as it came; a missing one is null.
std::optional<Json> detected(const Json& detection, const char* key) {
  return value_as_came(detection.value(key, Json()));
}

// Missing, null or differently typed values become an empty object, so the strategy and editing
// methods of a merged session are objects in every case.
Json object_or_empty(std::optional<Json> value) {
  return value && value->is_object() ? std::move(*value) : Json::object();
}

}  // namespace

std::optional<Json> normalize_scene_session(const Json& session, double duration_sec) {
  if (!session.is_object()) return std::nullopt;
  const auto start_value = session.find("start_sec");
  const auto end_value = session.find("end_sec");
  if (start_value == session.end() || !start_value->is_number()) return std::nullopt;
  if (end_value == session.end() || !end_value->is_number()) return std::nullopt;
  // The start is clamped first and then serves as the lower bound of the end. With a duration of
  // 600, times -5 and 700 become 0 and 600, while 300 and 200 become 300 and 300, which the length
  // test drops.
  const double start = std::min(duration_sec, std::max(0.0, start_value->get<double>()));
  const double end = std::min(duration_sec, std::max(start, end_value->get<double>()));
  // The clamped length counts: 580 to 700 in a 600 s video leaves 20 s and is dropped, while
  // exactly 60 s is kept.
  if (end - start < kMinimumSessionSeconds) return std::nullopt;
  const auto reason = session.find("reason");
  return Json{{"start_sec", start},
              {"end_sec", end},
              {"reason", reason != session.end() && reason->is_string() ? reason->get<std::string>()
                                                                       : std::string("Gameplay session")}};
}

std::vector<Json> collect_scene_sessions(const Json& classifier_sessions, double duration_sec) {
  std::vector<Json> out;
  if (!classifier_sessions.is_array()) return out;
  for (const auto& session : classifier_sessions) {
    if (auto normalized = normalize_scene_session(session, duration_sec)) out.push_back(std::move(*normalized));
  }
  return out;
}

// `cursor` is the end of the last kept session. Given 0-200, 150-300 and 250-350, the second
// becomes 200-300; the third would start at 300 with 50 s left, so it is dropped and the cursor
// stays at 300. A session lying wholly inside an earlier kept one gets a negative length and goes
// too.
std::vector<Json> remove_session_overlaps(const std::vector<Json>& ordered) {
  std::vector<Json> kept;
  double cursor = 0.0;
  for (const auto& session : ordered) {
    const double start = std::max(number_or(session, "start_sec", 0.0), cursor);
    // A missing end falls back to the start, which gives length zero and drops the session.
    const double end = number_or(session, "end_sec", start);
    if (end - start < kMinimumSessionSeconds) continue;
    Json moved = session;
    moved["start_sec"] = start;
    kept.push_back(std::move(moved));
    cursor = end;
  }
  return kept;
}

GameSessionsOutcome merge_game_sessions(const std::vector<Json>& sessions, const std::vector<Json>& detections,
                                        double duration_sec, std::string_view classifier_backend) {
  GameSessionsOutcome out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const TimeRange range = time_range_of(sessions[i]);
    GameSession session{.start_sec = range.start_sec,
                        .end_sec = range.end_sec,
                        .reason = text_of(sessions[i], "reason").value_or(""),
                        .session_index = i};
    if (!detections.empty()) {
      // Sessions beyond the last detection reuse it: with two detections, sessions 2 and 3 both
      // take detection 1. The emptiness test above keeps size() - 1 from wrapping round.
      const Json& detection = detections[std::min(i, detections.size() - 1)];
      session.game_name = detected(detection, "game_name");
      session.game_slug = detected(detection, "game_slug");
      session.genre = detected(detection, "genre");
      session.tags = detected(detection, "tags");
      session.confidence = detected(detection, "confidence");
      // Unlike the other values, a missing flag becomes false rather than null.
      session.is_game_video = value_as_came(detection.value("is_game_video", Json(false)));
      session.highlight_strategy_json = object_or_empty(detected(detection, "highlight_strategy_json"));
      session.editing_methods_json = object_or_empty(detected(detection, "editing_methods_json"));
      session.highlight_prompt_supplement = detected(detection, "highlight_prompt_supplement");
      session.editing_methods_supplement = detected(detection, "editing_methods_supplement");
      session.highlight_guidance = detected(detection, "highlight_guidance");
      session.editing_guidance = detected(detection, "editing_guidance");
    }
    out.sessions.push_back(std::move(session));
  }
  out.summary = detections.empty() || !detections.front().is_object() ? Json::object() : detections.front();
  // Only a boolean true counts, not 1 or "true". One such detection keeps the whole list,
  // including sessions whose own detection says otherwise.
  const bool any_game = std::any_of(detections.begin(), detections.end(), [](const Json& d) {
    const auto it = d.is_object() ? d.find("is_game_video") : d.end();
    return d.is_object() && it != d.end() && it->is_boolean() && it->get<bool>();
  });
  // Overwrites the flag copied from the first detection, which may be false although a later one
  // is true.
  out.summary["is_game_video"] = any_game;
  if (out.sessions.empty() || !any_game) {
    out.fallback = true;
    out.sessions = {fallback_session(duration_sec)};
    out.summary["fallback_session"] = true;
    out.summary["fallback_reason"] = "no game sessions detected; analyzing the full video with the generic fallback";
  }
  // Filled in after the fallback decision, so the summary lists the sessions that are really
  // returned.
  out.summary["sessions"] = game_session_values(out.sessions);
  out.summary["session_detections"] = detections;
  out.summary["session_classifier"] = "efficientnet_b0";
  out.summary["session_classifier_backend"] = std::string(classifier_backend);
  return out;
}

Result<void> write_game_detection_files(const std::filesystem::path& work_dir, const Json& summary,
                                        const Json& classifications) {
  // The classifications go first: if that write fails, its error is returned and
  // game-detection.json is not written.
  QV_TRY(write_stage_json(work_dir / "game-scene-classifications.json", classifications));
  return write_stage_json(work_dir / "game-detection.json", summary);
}

// Blank text and "legacy_generic" mean the sliding window, and a name other than "auto" is passed
// on in lower case. Only "auto" looks at the genre: " AUTO " with genre "MOBA" gives
// "rolling_window", while a genre that isn't a string counts as "generic" and gives
// "sliding_window".
std::string session_candidate_strategy(std::string_view configured, const Json& genre) {
  const std::string strategy = ascii_lower(trim_unicode_white_space(configured));
  if (strategy.empty() || strategy == "legacy_generic") return "sliding_window";
  if (strategy != "auto") return strategy;
  std::string g(genre.is_string() ? trim_unicode_white_space(genre.get_ref<const std::string&>()) : "generic");
  std::replace(g.begin(), g.end(), '_', '-');
  std::replace(g.begin(), g.end(), ' ', '-');
  return ascii_lower(g) == "moba" ? "rolling_window" : "sliding_window";
}

// Entry i belongs to session i, so the order must not change.
std::vector<std::string> collect_session_strategies(const std::vector<GameSession>& sessions,
                                                    std::string_view configured) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session_candidate_strategy(configured, session.genre.value_or(Json())));
  return out;
}

bool has_rolling_window_session(const std::vector<std::string>& strategies) {
  return std::find(strategies.begin(), strategies.end(), "rolling_window") != strategies.end();
}

}  // namespace qv::smart_clip
