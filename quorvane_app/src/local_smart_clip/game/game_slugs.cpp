/*
 * Matches free-form game names to known slugs and settles a record's genre and tags.
 * match_game_slug goes from exact comparison through aliases to shared words, and returns only
 * slugs from the caller's list. lookup_game_genre prefers the entry in genre-map.json, uses the
 * built-in genres only when there is no usable map, and otherwise cleans up the record's own
 * genre. Tag filtering reads the genre from the record, so the genre has to be stored first.
 */
#include "local_smart_clip/game/game_slugs.h"

#include <algorithm>
#include <array>
#include <utility>

#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/game/game_config_tree.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// Limits only the record's own genre; one taken from genre-map.json is stored without this test.
constexpr std::array<std::string_view, 6> kGenres{"battle-royale", "tactical-fps", "fps", "moba", "sandbox", "generic"};
constexpr std::array<std::string_view, 6> kTags{"fps", "building", "battle-royale", "tactical-fps", "moba", "sandbox"};

struct AliasRow {
  std::string_view slug;
  std::vector<std::string_view> aliases;
};

// Aliases must be lower case, because they are compared with a lower-cased name. The table is
// built once, on the first call.
const std::vector<AliasRow>& alias_table() {
  static const std::vector<AliasRow> rows{
      {"mlbb", {"mlbb", "mobile legends", "mobile legends bang bang"}},
      {"fortnite", {"fortnite", "fortnite battle royale"}},
      {"free-fire", {"free fire", "garena free fire"}},
      {"pubg-mobile", {"pubg mobile", "pubg", "playerunknown's battlegrounds mobile"}},
      {"call-of-duty", {"call of duty", "cod", "warzone", "modern warfare"}},
      {"league-of-legends", {"league of legends", "lol"}},
  };
  return rows;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBuiltinGenres{{
    {"mlbb", "moba"},
    {"league-of-legends", "moba"},
    {"fortnite", "battle-royale"},
    {"free-fire", "battle-royale"},
    {"pubg-mobile", "battle-royale"},
    {"valorant", "tactical-fps"},
    {"minecraft", "sandbox"},
    {"call-of-duty", "fps"},
}};

// Plain comparisons don't depend on the locale and also work for bytes above 127, which may be
// negative as char and are then not valid input for std::isalnum.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, std::string_view value) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Json as_string_array(const std::vector<std::string>& values) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& v : values) out.push_back(v);
  return out;
}

// genre-map.json counts only with a non-empty "games" object.
std::optional<Json> read_genre_map(const std::filesystem::path& root) {
  const GameConfigDirs dirs = resolve_game_config_dirs(root);
  // The map sits beside the genres folder: for config/genres it is config/genre-map.json.
  const std::filesystem::path map_root =
      dirs.genres.has_parent_path() ? dirs.genres.parent_path() : std::filesystem::path(".");
  auto map = read_json_if_present(map_root / "genre-map.json");
  if (!map || !map->is_object()) return std::nullopt;
  const auto games = map->find("games");
  if (games == map->end() || !games->is_object() || games->empty()) return std::nullopt;
  return std::move(*games);
}

// The built-in tags also step in when an array holds no usable tag, so an empty list in the map
// doesn't clear them.
std::vector<std::string> tags_or_builtin(const Json& tags, const Json& record, std::string_view slug) {
  if (tags.is_array()) {
    auto normalized = normalize_game_tags(tags, record);
    if (!normalized.empty()) return normalized;
  }
  return builtin_game_tags(slug);
}

}  // namespace

// Each character that isn't an ASCII letter or digit becomes one hyphen, and runs are not merged:
// "Café 2" gives "caf--2". Stepping by `len` makes a multi-byte character count once rather than
// once per byte. Hyphens at both ends are cut, and text with nothing else left gives an empty
// slug.
std::string sanitize_game_slug(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t len = utf8_prefix_bytes(trimmed.substr(i), 1);
    const char c = trimmed[i];
    if (len == 1 && is_ascii_alnum(c)) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    } else {
      out.push_back('-');
    }
    i += len;
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::set<std::string> slug_name_tokens(std::string_view text) {
  std::set<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (is_ascii_alnum(c)) {
      current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    } else if (!current.empty()) {
      tokens.insert(std::exchange(current, {}));
    }
  }
  // The last word has no separator after it, so the loop leaves it in `current`.
  if (!current.empty()) tokens.insert(current);
  return tokens;
}

// Scores shared words against all distinct words of both sides. "call duty mobile" and
// "call-of-duty" share 2 of 4 words, which gives 0.5. Without a shared word there is no score, so
// the slug is no candidate at all.
std::optional<double> slug_similarity(const std::set<std::string>& name_tokens, std::string_view slug) {
  std::string spaced(slug);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const auto slug_tokens = slug_name_tokens(spaced);
  std::size_t shared = 0;
  for (const auto& token : name_tokens) shared += slug_tokens.count(token);
  const std::size_t all = name_tokens.size() + slug_tokens.size() - shared;
  if (shared == 0 || all == 0) return std::nullopt;
  return static_cast<double>(shared) / static_cast<double>(all);
}

std::optional<std::string> match_game_slug(std::string_view raw, const std::vector<std::string>& known) {
  const std::string_view trimmed = trim_unicode_white_space(raw);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = ascii_lower(trimmed);
  // `name` keeps its underscores and spaces for the alias comparison; only `lowered` takes the
  // slug form.
  const std::string name = lowered;
  std::replace(lowered.begin(), lowered.end(), '_', '-');
  if (contains(known, lowered)) return lowered;
  const std::string sanitized = sanitize_game_slug(trimmed);
  if (contains(known, sanitized)) return sanitized;
  // The first hit in the order of `known` wins, even if a later slug would fit more closely.
  for (const auto& slug : known) {
    std::string spaced = slug;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    if (spaced == name) return slug;
    for (const auto& row : alias_table()) {
      if (row.slug != slug) continue;
      for (std::string_view alias : row.aliases) {
        // Containment counts both ways, so "fortnite chapter 2" matches through "fortnite", and
        // "legends" matches aliases of both mlbb and league-of-legends; the one listed first in
        // `known` is returned.
        if (alias == name || name.find(alias) != std::string::npos || alias.find(name) != std::string_view::npos) {
          return slug;
        }
      }
    }
  }
  const auto tokens = slug_name_tokens(name);
  std::optional<std::string> best;
  double best_score = 0.0;
  for (const auto& slug : known) {
    const auto score = slug_similarity(tokens, slug);
    // With >=, the later of two equally scored slugs wins, the reverse of the alias pass above.
    if (score && (!best || *score >= best_score)) {
      best = slug;
      best_score = *score;
    }
  }
  return best;
}

std::vector<std::string> builtin_game_tags(std::string_view slug) {
  if (slug == "fortnite") return {"fps", "building"};
  if (slug == "valorant" || slug == "free-fire" || slug == "pubg-mobile") return {"fps"};
  if (slug == "call-of-duty") return {"fps", "battle-royale"};
  return {};
}

// Keeps the first occurrence of each permitted tag, in input order, without the record's genre.
// With genre "battle-royale", ["FPS", "fps", "Battle Royale", 3] becomes ["fps"].
std::vector<std::string> normalize_game_tags(const Json& tags, const Json& record) {
  std::string genre;
  if (record.is_object()) {
    const auto g = record.find("genre");
    if (g != record.end() && g->is_string()) genre = g->get<std::string>();
  }
  std::vector<std::string> out;
  if (!tags.is_array()) return out;
  for (const auto& tag : tags) {
    if (!tag.is_string()) continue;
    std::string clean = sanitize_game_slug(tag.get_ref<const std::string&>());
    if (in(kTags, clean) && clean != genre && !contains(out, clean)) out.push_back(std::move(clean));
  }
  return out;
}

// Changes the record in place; a record that isn't an object is left alone.
void lookup_game_genre(Json& record, const std::filesystem::path& game_config_root, std::string_view slug) {
  if (!record.is_object()) return;
  const auto map = read_genre_map(game_config_root);
  const Json* entry = nullptr;
  if (map) {
    const auto it = map->find(std::string(slug));
    if (it != map->end()) entry = &*it;
  }
  if (entry != nullptr) {
    const Json* source = nullptr;
    if (entry->is_string()) {
      source = entry;
    } else if (entry->is_object()) {
      // A "primary_genre" that isn't a string is passed over in favour of "genre".
      for (const char* key : {"primary_genre", "genre"}) {
        const auto it = entry->find(key);
        if (it != entry->end() && it->is_string()) {
          source = &*it;
          break;
        }
      }
    }
    // An entry without a genre string leaves the record's genre as it is, but the tags are still
    // set below. The assignment has to come first, since the tag filter drops the tag equal to the
    // genre.
    if (source != nullptr) record["genre"] = sanitize_game_slug(source->get_ref<const std::string&>());
    const Json entry_tags = entry->is_object() ? entry->value("tags", Json()) : Json();
    record["tags"] = as_string_array(tags_or_builtin(entry_tags, record, slug));
    return;
  }
  // A usable map that lacks this slug skips the built-in genres and goes on to the record's own
  // genre; the built-in tags can still apply there.
  if (!map) {
    for (const auto& [builtin_slug, genre] : kBuiltinGenres) {
      if (builtin_slug == slug) {
        record["genre"] = std::string(genre);
        record["tags"] = as_string_array(builtin_game_tags(slug));
        return;
      }
    }
  }
  const auto g = record.find("genre");
  const std::string raw_genre = g != record.end() && g->is_string() ? g->get<std::string>() : "generic";
  const std::string genre = sanitize_game_slug(raw_genre);
  // "Tactical FPS" is cleaned to "tactical-fps" and kept, while "racing" isn't in the list and
  // becomes "generic".
  record["genre"] = in(kGenres, genre) ? genre : std::string("generic");
  const Json own_tags = record.value("tags", Json());
  record["tags"] = as_string_array(tags_or_builtin(own_tags, record, slug));
}

}  // namespace qv::smart_clip
