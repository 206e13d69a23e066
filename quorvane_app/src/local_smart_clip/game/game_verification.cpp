/*
 * Turns a detection and a second model answer into a final verdict on the exact game, editing the
 * detection's JSON in place. Both sides are reduced to a comparison key; a match with enough
 * confidence sets the verified flag, and anything else goes through the genre fallback, which a
 * caller can also apply directly with its own message.
 */
#include "local_smart_clip/game/game_verification.h"

#include <cmath>

#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

std::string trimmed_string(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_unicode_white_space(it->get_ref<const std::string&>()));
}

const char* genre_display_name(const Json& detection) {
  const auto genre = detection.find("genre");
  if (genre == detection.end() || !genre->is_string()) return "Generic";
  const auto& g = genre->get_ref<const std::string&>();
  if (g == "fps") return "FPS";
  if (g == "moba") return "MOBA";
  if (g == "sandbox") return "Sandbox";
  if (g == "tactical-fps") return "Tactical FPS";
  if (g == "battle-royale") return "Battle Royale";
  return "Generic";
}

}  // namespace

double round_to_4_decimals(double value) { return std::round(value * 10000.0) / 10000.0; }

// Only ASCII letters are folded, so " Game-A " and "game-a" count as one game. The name is used
// only when the slug is blank or not a string.
std::string game_vote_key(const Json& detection) {
  std::string key = trimmed_string(detection, "game_slug");
  if (key.empty()) key = trimmed_string(detection, "game_name");
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

void apply_genre_fallback(Json& detection, std::string_view message) {
  if (!detection.is_object()) detection = Json::object();
  // The copies must be taken before the slug and name are overwritten below. After one fallback
  // the slug is empty, so a second call keeps the first detected values.
  const auto slug = detection.find("game_slug");
  if (slug != detection.end() && slug->is_string() && !slug->get_ref<const std::string&>().empty()) {
    detection["detected_game_slug"] = *slug;
    detection["detected_game_name"] = member_or_null(detection, "game_name");
  }
  detection["game_profile_reliable"] = false;
  detection["game_profile_verified"] = false;
  detection["game_slug"] = "";
  detection["game_name"] = genre_display_name(detection);
  detection["tags"] = Json::array();
  const auto reason = detection.find("reason");
  std::string text = reason != detection.end() && reason->is_string() ? reason->get<std::string>() : std::string();
  detection["reason"] = text + "; " + std::string(message);
}

void apply_game_verification(Json& detection, const Json& answer) {
  const std::string key = game_vote_key(detection);
  const std::string answer_key = game_vote_key(answer);
  const double confidence = number_or(answer, "confidence", 0.0);
  const Json empty = Json::object();
  const Json& source = answer.is_object() ? answer : empty;
  detection["verification_game_slug"] = member_or_null(source, "game_slug");
  detection["verification_confidence"] = round_to_4_decimals(confidence);
  detection["verification_reason"] = member_or_null(source, "reason");
  // Two blank keys must not count as agreement. The unrounded confidence is tested: 0.74996 is
  // stored as 0.75 yet still falls back.
  if (!key.empty() && key == answer_key && confidence >= 0.75) {
    detection["game_profile_verified"] = true;
  } else {
    apply_genre_fallback(detection, kVerificationDisagreed);
  }
}

}  // namespace qv::smart_clip
