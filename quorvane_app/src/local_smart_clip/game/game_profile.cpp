/*
 * Fills a session object with the game's strategy, editing methods, prompt supplements and
 * guidance from the game-config tree. Genre and tags are settled first, because the genre picks
 * the fallback strategy file and is handed to the guidance step at the end. A file that isn't
 * there is skipped, while one that can't be read or parsed ends the load with its error.
 */
#include "local_smart_clip/game/game_profile.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "local_smart_clip/game/game_config_tree.h"
#include "local_smart_clip/game/game_slugs.h"
#include "local_smart_clip/game/guidance_texts.h"
#include "quorvane/os_error.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The error text is taken straight after the failed stream step, since a later system call could
  // replace the last OS error.
  if (!in) return std::unexpected(last_os_error_text());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(last_os_error_text());
  return bytes;
}

// Reads a JSON file into `key` when it is a regular file.
Result<void> load_json_file(Json& session, const char* key, const fs::path& path, const char* kind) {
  // A missing file leaves `key` untouched, so a value the session already carries survives.
  if (!regular_file_at(path)) return {};
  QV_TRY_ASSIGN(const std::string bytes, read_bytes(path));
  auto parsed = json::parse_text(bytes);
  if (!parsed) return std::unexpected("Invalid local " + std::string(kind) + " config " + path.string() + ": " + parsed.error());
  // Any JSON type is stored, so load_game_profile checks for an object before it keeps a strategy.
  session[key] = std::move(*parsed);
  return {};
}

Result<void> load_supplement(Json& session, const char* key, const std::optional<fs::path>& file) {
  if (!file || !regular_file_at(*file)) return {};
  QV_TRY_ASSIGN(const auto text, read_optional_text(*file));
  if (text) session[key] = *text;
  return {};
}

}  // namespace

Result<Json> load_game_profile(Json session, const fs::path& root) {
  // The key lookups and assignments below need an object, so anything else starts as an empty one.
  if (!session.is_object()) session = Json::object();
  const auto slug_value = session.find("game_slug");
  const std::string slug(slug_value != session.end() && slug_value->is_string()
                             ? trim_unicode_white_space(slug_value->get_ref<const std::string&>())
                             : std::string_view());
  const auto reliable = session.find("game_profile_reliable");
  // Only a boolean false in game_profile_reliable switches the profile off; a missing or
  // non-boolean value leaves it on.
  const bool profile_on = game_slug_passes_check(slug) &&
                          !(reliable != session.end() && reliable->is_boolean() && !reliable->get<bool>());
  if (profile_on) lookup_game_genre(session, root, slug);

  const GameConfigDirs dirs = resolve_game_config_dirs(root);
  std::optional<fs::path> profile_dir;
  if (profile_on && is_game_profile_dir(dirs.games / slug)) profile_dir = dirs.games / slug;
  const auto name_value = session.find("game_name");
  const std::string game_name =
      name_value != session.end() && name_value->is_string() ? name_value->get<std::string>() : slug;

  if (profile_on) {
    for (auto [key, file] : {std::pair{"highlight_strategy_json", "highlight-strategy.json"},
                             std::pair{"editing_methods_json", "editing-methods.json"}}) {
      if (const auto path = resolve_profile_file(root, dirs.games, profile_dir, slug, game_name, file)) {
        QV_TRY(load_json_file(session, key, *path, "game"));
      }
    }
  }
  for (auto [key, preferred, fallback] :
       {std::tuple{"highlight_prompt_supplement", "game-supplement.md", "highlight-prompt.md"},
        std::tuple{"editing_methods_supplement", "editing-methods-supplement.md", "editing-methods.md"}}) {
    std::optional<fs::path> file;
    // Once the game has its own folder the search stays inside it: with neither file there, the
    // key is left alone. Without a folder only the fallback name is looked up.
    if (profile_dir) {
      if (regular_file_at(*profile_dir / preferred)) {
        file = *profile_dir / preferred;
      } else if (regular_file_at(*profile_dir / fallback)) {
        file = *profile_dir / fallback;
      }
    } else {
      file = resolve_profile_file(root, dirs.games, std::nullopt, slug, game_name, fallback);
    }
    QV_TRY(load_supplement(session, key, file));
  }

  const auto genre_value = session.find("genre");
  const std::string genre =
      genre_value != session.end() && genre_value->is_string() ? genre_value->get<std::string>() : "generic";
  const auto strategy = session.find("highlight_strategy_json");
  // The genre's base strategy also replaces a game strategy that isn't an object, such as an
  // array. The genre can still be the detection's own text here, so it must be a plain folder name
  // before it joins the path.
  if ((strategy == session.end() || !strategy->is_object()) && is_plain_folder_name(genre)) {
    QV_TRY(load_json_file(session, "highlight_strategy_json", dirs.genres / genre / "highlight-strategy.base.json",
                          "genre"));
  }
  QV_TRY(compose_session_guidance(session, genre, dirs));
  return session;
}

}  // namespace qv::smart_clip
