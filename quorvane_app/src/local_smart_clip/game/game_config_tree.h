// The game-config tree: per-game, per-genre and per-tag files that tune
// highlight finding and editing. This file fixes how the rest of the system
// finds its way in a tree (its three folders, profile folders, per-game file
// paths, the slug check, optional text files). Only the game-config sync
// writes a tree; everything here only reads.
//
// Thread rules: stateless; the tree is read afresh at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::smart_clip {

struct GameConfigDirs {
  std::filesystem::path games;
  std::filesystem::path genres;
  std::filesystem::path tags;
};

[[nodiscard]] GameConfigDirs resolve_game_config_dirs(const std::filesystem::path& root);

// A folder holding at least one of the six per-game files.
[[nodiscard]] bool is_game_profile_dir(const std::filesystem::path& folder);

// Trimmed, non-empty, only ASCII letters, digits, "_" and "-".
[[nodiscard]] bool game_slug_passes_check(std::string_view slug);

// A genre or tag usable as one folder name: non-empty, no "/", "\" or ":",
// not "." or "..".
[[nodiscard]] bool is_plain_folder_name(std::string_view name);

// The game name's abbreviation for the flat "<ABBR>-file" layout: the initials
// of its words (the ASCII letters and digits of a one-word name), upper-cased.
// Only ASCII letters and digits ever appear in it.
[[nodiscard]] std::string game_name_abbreviation(std::string_view game_name);

// Where a per-game file is looked for; none when the slug may not be joined
// into a path (the file then counts as absent).
[[nodiscard]] std::optional<std::filesystem::path> resolve_profile_file(
    const std::filesystem::path& root, const std::filesystem::path& games,
    const std::optional<std::filesystem::path>& profile_dir, std::string_view slug, std::string_view game_name,
    std::string_view file_name);

// Nothing when the path is no regular file; else its text trimmed of Unicode
// white space, or the read error's text (also for text that is not UTF-8).
[[nodiscard]] Result<std::optional<std::string>> read_optional_text(const std::filesystem::path& path);

[[nodiscard]] bool regular_file_at(const std::filesystem::path& path);

}  // namespace qv::smart_clip
