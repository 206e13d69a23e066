/*
 * Asks the model whether sampled frames show a game and turns its answer into a record with a
 * known slug, a display name and a policy version. The system prompt lists the known slugs, and
 * the answer's slug is matched against the same list, so the prompt is not relied on to keep the
 * model within it. Display names come from the config tree first and from built-in rules second.
 * Answers of the wrong form are asked for again up to a limit, while other request errors end the
 * detection at once.
 */
#include "local_smart_clip/game/game_identification.h"

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/game/game_config_tree.h"
#include "local_smart_clip/game/game_slugs.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

constexpr std::string_view kUserText =
    "Are these frames from a video game? If yes, set game_slug to the matching supported slug, genre to the best "
    "matching primary genre, and tags to any supported secondary facets. Reply with only the JSON object described "
    "in the system message.";
constexpr std::string_view kRetrySentence =
    " Your previous response was invalid because it was not a JSON object. Reply again with only one JSON object.";
constexpr std::string_view kPromptTail =
    "Supported primary genre values (choose exactly one when is_game_video is true): battle-royale, tactical-fps, fps, "
    "moba, sandbox, generic. Supported secondary tag values (optional array when is_game_video is true): fps, "
    "building, battle-royale, tactical-fps, moba, sandbox. Do not repeat the primary genre in tags. Distinguish similar "
    "battle royale games from visible HUD and rendering evidence: Fortnite uses a stylized cartoon world, building "
    "materials and blueprint controls, shield bars and Fortnite inventory slots; PUBG Mobile uses realistic rendering "
    "and mobile touch controls; Free Fire uses its own mobile HUD, ability icons and touch controls. Never identify "
    "PUBG Mobile or Free Fire when desktop Fortnite building or inventory UI is visible. Prefer an empty game_slug with "
    "the correct genre when exact-game evidence is insufficient. Explain the decisive visual cue in reason. Respond "
    "with exactly one JSON object and no other text. Do not use markdown code fences, YAML, bullet points, or "
    "natural-language sentences. Required keys: is_game_video (boolean), game_slug (string), genre (string), tags "
    "(array of strings), confidence (number 0-1), reason (string).";

// The listed slugs need fixed names because the general rule, which capitalises each piece between
// hyphens, would give "Mlbb", "Pubg Mobile" or "Call Of Duty". An unlisted slug such as
// "rocket-league" becomes "Rocket League".
std::string builtin_display_name(std::string_view slug) {
  if (slug == "mlbb") return "MLBB";
  if (slug == "free-fire") return "Free Fire";
  if (slug == "pubg-mobile") return "PUBG Mobile";
  if (slug == "call-of-duty") return "Call of Duty";
  if (slug == "league-of-legends") return "League of Legends";
  std::string out;
  bool piece_start = true;
  for (char c : slug) {
    if (c == '-') {
      out.push_back(' ');
      piece_start = true;
      continue;
    }
    out.push_back(piece_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    piece_start = false;
  }
  return out;
}

// Rewrites the model's record in place so that later readers find the same name and slug keys
// whether or not it is a game. Only a JSON true counts as a game; a missing flag or the string
// "true" takes the other branch.
void normalize_answer(Json& record, const std::filesystem::path& root, const std::vector<std::string>& known) {
  const auto is_game = record.find("is_game_video");
  if (is_game != record.end() && is_game->is_boolean() && is_game->get<bool>()) {
    std::string raw;
    const auto slug = record.find("game_slug");
    // game_name stands in only when the game_slug key is absent. An empty game_slug is taken as
    // the model's answer and does not fall back.
    const auto chosen = slug != record.end() ? slug : record.find("game_name");
    if (chosen != record.end() && chosen->is_string()) raw = chosen->get<std::string>();
    // A slug that matches none of the known ones becomes empty, while the record still counts as a
    // game, so a genre can be kept without an exact title.
    const std::string matched = match_game_slug(raw, known).value_or("");
    record["game_slug"] = matched;
    record["game_name"] = matched.empty() ? std::string() : game_display_name(root, matched);
    lookup_game_genre(record, root, matched);
  } else {
    // Clears whatever the model put in these fields, so a non-game record carries no leftover
    // genre or tags.
    record["game_name"] = "";
    record["game_slug"] = "";
    record["genre"] = "";
    record["tags"] = Json::array();
  }
  // Stamped in both branches, which ties a negative result to the policy it was made under as
  // well.
  record["game_detection_policy_version"] = kGameDetectionPolicyVersion;
}

}  // namespace

// Without known slugs the sentence listing them is left out, so the model is not told to choose
// from an empty list.
std::string game_detection_system_prompt(const std::vector<std::string>& known_slugs) {
  std::string prompt = "You determine whether sampled frames come from game video content. ";
  if (!known_slugs.empty()) {
    prompt += "Supported game_slug values (choose exactly one when is_game_video is true): ";
    for (std::size_t i = 0; i < known_slugs.size(); ++i) prompt += (i ? ", " : "") + known_slugs[i];
    prompt += ". ";
  }
  return prompt + std::string(kPromptTail);
}

Json game_detection_schema() {
  return {{"type", "object"},
          {"properties",
           {{"is_game_video", {{"type", "boolean"}}},
            {"game_slug", {{"type", "string"}}},
            {"genre", {{"type", "string"}}},
            {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}}},
            {"reason", {{"type", "string"}}},
            {"confidence", {{"type", "number"}}}}},
          {"required", {"is_game_video", "game_slug", "genre", "tags", "reason", "confidence"}}};
}

// A missing summary, one that is not an object, or a blank or non-string name all lead to the
// built-in name. The name is trimmed only for the blank test and returned as it was written.
std::string game_display_name(const std::filesystem::path& root, std::string_view slug) {
  if (slug.empty()) return {};
  const auto summary =
      read_json_if_present(resolve_game_config_dirs(root).games / std::string(slug) / "summary.json");
  if (summary && summary->is_object()) {
    const auto name = summary->find("game_name");
    if (name != summary->end() && name->is_string() &&
        !trim_unicode_white_space(name->get_ref<const std::string&>()).empty()) {
      return name->get<std::string>();
    }
  }
  return builtin_display_name(slug);
}

// Makes at most three requests. Only an answer of the wrong JSON type or an incomplete one leads
// to another attempt.
Result<Json> detect_game_in_frames(std::string_view endpoint, const std::vector<AnalysisFrame>& frames,
                                   const std::filesystem::path& root, const std::vector<std::string>& known,
                                   const LlmRequestServices& services) {
  const std::string system_prompt = game_detection_system_prompt(known);
  std::string last_invalid;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The content is moved into the request, so each attempt has to build its image parts again.
    Json content = Json::array();
    QV_TRY(build_frame_image_parts(content, frames));
    std::string text(kUserText);
    if (attempt > 1) text += kRetrySentence;
    content.push_back({{"type", "text"}, {"text", std::move(text)}});
    auto answer = request_llm_json(endpoint, "game_detection", system_prompt, 0.0, std::move(content),
                                   game_detection_schema(), 1024, services);
    // A JSON null is accepted as an empty object, which normalising then turns into a complete
    // non-game record instead of using up an attempt.
    if (answer && (answer->is_object() || answer->is_null())) {
      Json record = answer->is_null() ? Json::object() : std::move(*answer);
      normalize_answer(record, root, known);
      return record;
    }
    if (answer) {
      // Reached for valid JSON of another type, such as an array or a string.
      last_invalid = "Game detection answer was not a JSON object";
    } else if (answer.error().find("did not contain complete JSON") != std::string::npos) {
      last_invalid = answer.error();
    } else {
      return std::unexpected(answer.error());
    }
  }
  // Carries only the reason of the last attempt; the earlier ones are overwritten.
  return std::unexpected("Local game detection returned invalid JSON after 3 attempts: " + last_invalid);
}

}  // namespace qv::smart_clip
