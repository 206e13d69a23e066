/*
 * Maps a GameSession to the JSON that the stage files hold. The field table ties members to keys
 * and presence rules, record_value builds the object from it, and game_session_json then removes
 * the keys that don't fit the kind of session.
 */
#include "local_smart_clip/game/game_session.h"

namespace qv::smart_clip {

// The std::type_identity argument carries no data; it only selects the overload for this record. A
// new GameSession member needs a row in this table to reach the JSON.
const json::RecordSpec& record_spec(std::type_identity<GameSession>) {
  using S = GameSession;
  using json::Presence;
  using Any = json::OptionalAnyValueKind;
  // Table and spec are both static, so the returned reference and the fields behind it stay valid
  // after the call.
  static constexpr json::FieldSpec fields[] = {
      json::field<&S::start_sec>("start_sec", Presence::defaulted, json::Time::sec),
      json::field<&S::end_sec>("end_sec", Presence::defaulted, json::Time::sec),
      json::field<&S::reason>("reason", Presence::defaulted),
      json::field<&S::session_index>("session_index", Presence::defaulted),
      json::field<&S::game_name, Any>("game_name", Presence::defaulted),
      json::field<&S::game_slug, Any>("game_slug", Presence::defaulted),
      json::field<&S::genre, Any>("genre", Presence::defaulted),
      json::field<&S::tags, Any>("tags", Presence::defaulted),
      json::field<&S::confidence, Any>("confidence", Presence::defaulted),
      json::field<&S::is_game_video, Any>("is_game_video", Presence::defaulted),
      json::field<&S::highlight_strategy_json>("highlight_strategy_json", Presence::defaulted),
      json::field<&S::editing_methods_json>("editing_methods_json", Presence::defaulted),
      json::field<&S::highlight_prompt_supplement, Any>("highlight_prompt_supplement",
                                                        Presence::optional_may_be_left_out),
      json::field<&S::editing_methods_supplement, Any>("editing_methods_supplement",
                                                       Presence::optional_may_be_left_out),
      json::field<&S::highlight_guidance, Any>("highlight_guidance", Presence::optional_may_be_left_out),
      json::field<&S::editing_guidance, Any>("editing_guidance", Presence::optional_may_be_left_out),
      json::field<&S::fallback_session>("fallback_session", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"GameSession", fields};
  return spec;
}

Json game_session_json(const GameSession& session) {
  Json value = record_value(session);
  // Exactly one of the two groups is removed, so the presence of fallback_session alone tells the
  // kinds apart. Erasing a key that was already left out does nothing.
  if (session.fallback_session) {
    for (const char* key : {"highlight_prompt_supplement", "editing_methods_supplement", "highlight_guidance",
                            "editing_guidance"})
      value.erase(key);
  } else {
    value.erase("fallback_session");
  }
  return value;
}

std::vector<Json> game_session_values(const std::vector<GameSession>& sessions) {
  std::vector<Json> values;
  values.reserve(sessions.size());
  for (const GameSession& session : sessions) values.push_back(game_session_json(session));
  return values;
}

// Absent, null and non-string values all give no result, but an empty string is returned as an
// empty string, so callers can tell the two apart.
std::optional<std::string> string_value(const std::optional<Json>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace qv::smart_clip
