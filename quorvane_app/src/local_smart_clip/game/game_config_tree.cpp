/*
 * Finds per-game files in a config tree that may be laid out in several ways, and reads them as
 * optional text. Folder resolution accepts a tree root or its games folder; file resolution tries
 * a given profile folder, then two flat layouts in the root, then the folder named by the slug.
 * Path resolution does not promise that the file exists: reading it later decides between absent,
 * text and error.
 */
#include "local_smart_clip/game/game_config_tree.h"

#include <fstream>
#include <iterator>

#include "quorvane/os_error.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool folder_at(const fs::path& path) {
  // The error-code form does not throw, so a missing or unreadable path simply counts as no
  // folder.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

GameConfigDirs resolve_game_config_dirs(const fs::path& root) {
  if (folder_at(root / "games")) return {root / "games", root / "genres", root / "tags"};
  if (root.filename() == "games") {
    // When the root is itself the games folder, genres and tags are its siblings. For a bare
    // relative "games", which has no parent path, they are looked for inside it.
    const fs::path parent = root.has_parent_path() && root.parent_path() != root ? root.parent_path() : root;
    return {root, parent / "genres", parent / "tags"};
  }
  return {root, root / "genres", root / "tags"};
}

bool is_game_profile_dir(const fs::path& folder) {
  if (!folder_at(folder)) return false;
  for (const char* name : {"highlight-prompt.md", "editing-methods.md", "game-supplement.md",
                           "editing-methods-supplement.md", "highlight-strategy.json", "editing-methods.json"}) {
    if (regular_file_at(folder / name)) return true;
  }
  return false;
}

bool game_slug_passes_check(std::string_view slug) {
  const std::string_view trimmed = trim_unicode_white_space(slug);
  if (trimmed.empty()) return false;
  for (char c : trimmed) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// "Call of Duty" gives "COD", "free-fire" gives "FF" and the single word "Fortnite" gives
// "FORTNITE". The result is empty when no ASCII letter or digit is found.
std::string game_name_abbreviation(std::string_view game_name) {
  std::string spaced(game_name);
  for (char& c : spaced) {
    if (c == '-') c = ' ';
  }
  const auto words = split_unicode_white_space(spaced);
  std::string out;
  if (words.size() < 2) {
    for (char c : game_name) {
      if (is_ascii_alnum(c)) out.push_back(ascii_upper(c));
    }
    return out;
  }
  // Initials that are not ASCII letters or digits are dropped, so no name can
  // make a path separator or "..".
  for (std::string_view word : words) {
    if (is_ascii_alnum(word.front())) out.push_back(ascii_upper(word.front()));
  }
  return out;
}

// The first layout that matches wins, without falling back to a later one if the requested file is
// missing there. Either of the two marker files selects a flat layout for every file name asked
// for.
std::optional<fs::path> resolve_profile_file(const fs::path& root, const fs::path& games,
                                             const std::optional<fs::path>& profile_dir, std::string_view slug,
                                             std::string_view game_name, std::string_view file_name) {
  if (profile_dir) return *profile_dir / file_name;
  if (regular_file_at(root / "highlight-prompt.md") || regular_file_at(root / "editing-methods.md")) {
    return root / file_name;
  }
  const std::string abbreviation = game_name_abbreviation(game_name);
  // An empty abbreviation is skipped, as it would look for names that start with a bare "-".
  if (!abbreviation.empty() && (regular_file_at(root / (abbreviation + "-highlight-prompt.md")) ||
                                regular_file_at(root / (abbreviation + "-editing-methods.md")))) {
    return root / (abbreviation + "-" + std::string(file_name));
  }
  // The slug becomes a folder name here, so one holding separators or dots is refused.
  if (!game_slug_passes_check(slug)) return std::nullopt;
  return games / std::string(trim_unicode_white_space(slug)) / file_name;
}

// An empty file gives an empty string, which differs from the empty optional of an absent file.
Result<std::optional<std::string>> read_optional_text(const fs::path& path) {
  if (!regular_file_at(path)) return std::optional<std::string>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(last_os_error_text());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(last_os_error_text());
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::string(trim_unicode_white_space(bytes)));
}

}  // namespace qv::smart_clip
