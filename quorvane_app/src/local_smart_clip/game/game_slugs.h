// Game slugs and genres: bringing the model's loose game names onto the known
// game slugs of the game-config tree, and settling a detection's genre and
// tags from genre-map.json, built-in tables and what the model said.
//
// Thread rules: pure, except that lookup_game_genre reads genre-map.json
// afresh at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// Trimmed, ASCII-lowercased, every other character one "-" (per character,
// not per byte), "-" stripped at both ends.
[[nodiscard]] std::string sanitize_game_slug(std::string_view text);

// One of `known`, or none.
[[nodiscard]] std::optional<std::string> match_game_slug(std::string_view raw, const std::vector<std::string>& known);

// Maximal runs of ASCII letters and digits, lowercased.
[[nodiscard]] std::set<std::string> slug_name_tokens(std::string_view text);

// The Jaccard index of the name tokens and the slug's tokens; none when they
// share nothing.
[[nodiscard]] std::optional<double> slug_similarity(const std::set<std::string>& name_tokens, std::string_view slug);

[[nodiscard]] std::vector<std::string> builtin_game_tags(std::string_view slug);

// Sanitised tags of the tag vocabulary, without the record's genre, first-seen order.
[[nodiscard]] std::vector<std::string> normalize_game_tags(const Json& tags, const Json& record);

// Sets the record's "genre" and "tags"; never fails.
void lookup_game_genre(Json& record, const std::filesystem::path& game_config_root, std::string_view slug);

}  // namespace qv::smart_clip
