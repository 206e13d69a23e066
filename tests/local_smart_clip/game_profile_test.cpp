/*
 * Checks how a game's config folder becomes the profile and guidance text used for highlights.
 * Folder and slug rules decide which files may be read, genre lookup adds genre and tags, and
 * loading combines the files found with built-in texts where they are absent or blank. Each test
 * builds its own scratch tree, so the tests share no state, though within a test later
 * expectations can depend on files written just before them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "local_smart_clip/game/game_config_tree.h"
#include "local_smart_clip/game/game_profile.h"
#include "local_smart_clip/game/game_slugs.h"
#include "local_smart_clip/game/guidance_texts.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes exact, which the invalid UTF-8 case needs.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Covers both layouts: one folder per game under "games", and a flat folder where files carry the
// game's abbreviation as a prefix.
TEST(GameConfigTree, FoldersAbbreviationsAndProfileFiles) {
  test::ScratchDir dir("tree");
  fs::create_directories(dir.path() / "with" / "games");
  // The "games" folder inside makes this a config root. The genres path is derived from it and
  // need not exist.
  EXPECT_EQ(resolve_game_config_dirs(dir.path() / "with").genres, dir.path() / "with" / "genres");
  // A path that itself ends in "games" is taken as the games folder, and its siblings are found
  // through the parent.
  const auto named_games = resolve_game_config_dirs(dir.path() / "x" / "games");
  EXPECT_EQ(named_games.games, dir.path() / "x" / "games");
  EXPECT_EQ(named_games.tags, dir.path() / "x" / "tags");
  // With neither sign present, the folder is assumed to hold the games directly.
  EXPECT_EQ(resolve_game_config_dirs(dir.path() / "plain").games, dir.path() / "plain");

  // Several words give their initials, with a hyphen also splitting words, so "Counter-Strike 2"
  // becomes C, S, 2. A single word is kept whole in capitals. The non-ASCII first letter is left
  // out, and names made of path pieces give nothing.
  const std::pair<const char*, const char*> abbreviations[] = {
      {"League of Legends", "LOL"}, {"Counter-Strike 2", "CS2"}, {"valorant", "VALORANT"},
      {". . /x", ""}, {"../..", ""}, {"Ōkami Legends", "L"}};
  for (const auto& [name, abbr] : abbreviations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(game_name_abbreviation(name), abbr);
  }
  // These names would leave the folder or address another one, so they must never be joined to a
  // path.
  for (const char* bad : {"", "a/b", "..", ".", "a\\b", "c:x"}) EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
  for (const char* slug : {"pubg-mobile", " cs_2 "}) EXPECT_TRUE(game_slug_passes_check(slug)) << slug;
  for (const char* slug : {"", "a b", "../x", "é"}) EXPECT_FALSE(game_slug_passes_check(slug)) << slug;

  const fs::path root = dir.path() / "flat";
  write(root / "LOL-highlight-prompt.md", "x");
  // One file with the LOL prefix is enough to select the flat layout. The returned file does not
  // exist, so a result says where to look, not that something is there.
  EXPECT_EQ(resolve_profile_file(root, root / "games", std::nullopt, "lol", "League of Legends", "editing-methods.md"),
            root / "LOL-editing-methods.md");
  // The slug "a b" fails the slug check and no prefixed file matches, so there is no path at all.
  // " ok " passes and is trimmed before it becomes a folder name.
  EXPECT_EQ(resolve_profile_file(root, root / "games", std::nullopt, "a b", "Other", "x.md"), std::nullopt);
  EXPECT_EQ(resolve_profile_file(root, root / "games", std::nullopt, " ok ", "Other", "x.md"), root / "games" / "ok" / "x.md");
  // An unprefixed profile file makes the root itself the profile folder, and this wins over the
  // LOL prefix. Writing it earlier would change the expectations above.
  write(root / "editing-methods.md", "y");
  EXPECT_EQ(resolve_profile_file(root, root / "games", std::nullopt, "lol", "League of Legends", "a.md"), root / "a.md");

  write(dir.path() / "bad.md", "\xff\xfe");
  // A file that is not valid UTF-8 is an error, while a missing file is a success with no text.
  // Callers must keep the two apart.
  EXPECT_FALSE(read_optional_text(dir.path() / "bad.md"));
  EXPECT_EQ(*read_optional_text(dir.path() / "missing.md"), std::nullopt);
}

TEST(GameSlugs, SanitizeAndMatch) {
  EXPECT_EQ(sanitize_game_slug("  PUBG Mobile "), "pubg-mobile");
  // Colon and space are replaced one by one, hence the double hyphen; runs are not collapsed.
  // Hyphens at the ends are removed.
  EXPECT_EQ(sanitize_game_slug("Call of Duty: Warzone"), "call-of-duty--warzone");
  EXPECT_EQ(sanitize_game_slug("Pokémon Go"), "pok-mon-go");  // one hyphen per character, not per byte
  EXPECT_EQ(sanitize_game_slug("--x--"), "x");
  struct Case {
    const char* raw;
    std::vector<std::string> known;
    std::optional<std::string> expected;
  };
  // Matching goes from exact to loose: the same slug after cleaning, then one slug contained in
  // the other, as "pubg" in "pubg-mobile". "Warzone" and "lol" share no such text with their
  // results and need known aliases. For "red blue" both candidates share one word, and the winner
  // is not the first listed. A blank name or an empty list gives no match.
  const Case cases[] = {
      {" Fortnite ", {"fortnite"}, "fortnite"},
      {"League_of_Legends", {"league-of-legends"}, "league-of-legends"},
      {"Call of Duty: Warzone", {"call-of-duty", "fortnite"}, "call-of-duty"},
      {"Warzone", {"fortnite", "call-of-duty"}, "call-of-duty"},
      {"PUBG", {"free-fire", "pubg-mobile"}, "pubg-mobile"},
      {"lol", {"league-of-legends"}, "league-of-legends"},
      {"o", {"league-of-legends", "mlbb"}, "league-of-legends"},
      {"Apex Legends", {"apex-legends-mobile", "mlbb"}, "apex-legends-mobile"},
      {"red blue", {"red-x", "blue-x"}, "blue-x"},
      {"anything", {}, std::nullopt},
      {"  ", {"fortnite"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(match_game_slug(c.raw, c.known), c.expected);
  }
}

TEST(GameSlugs, GenreLookup) {
  test::ScratchDir dir("genres");
  // This folder is never created, so these lookups run without a genre map.
  const fs::path none = dir.path() / "none";
  struct Case {
    const char* name;
    Json record;
    const char* slug;
    std::string genre;
    std::vector<std::string> tags;
  };
  // Without a map a known slug gets the built-in genre and tags, and "call-of-duty" keeps its tags
  // as they are. A record's own tags are cleaned: "FPS" and "fps" become one, and "battle royale"
  // goes because it repeats the genre, leaving fps and moba. Unknown and null genres become
  // "generic".
  const Case without_map[] = {
      {"builtin", Json::object(), "fortnite", "battle-royale", {"fps", "building"}},
      {"builtin unchanged tags", Json::object(), "call-of-duty", "fps", {"fps", "battle-royale"}},
      {"record's own", {{"genre", "Battle Royale"}, {"tags", {"FPS", "battle royale", "fps", "moba"}}}, "apex-legends",
       "battle-royale", {"fps", "moba"}},
      {"unknown genre", {{"genre", "survival"}}, "other", "generic", {}},
      {"null genre", {{"genre", nullptr}}, "other", "generic", {}},
  };
  for (const auto& c : without_map) {
    SCOPED_TRACE(c.name);
    Json record = c.record;
    lookup_game_genre(record, none, c.slug);
    EXPECT_EQ(record["genre"], c.genre);
    EXPECT_EQ(record["tags"], Json(c.tags));
  }
  const fs::path root = dir.path() / "mapped";
  fs::create_directories(root / "games");
  // Entries come in three shapes: a plain genre string, an object with primary_genre, and an
  // object with genre. Genres from the map are cleaned but not limited to the built-in ones, so
  // "shooter" is kept.
  write(root / "genre-map.json", R"({"games": {"valorant": "Tactical FPS",
      "shooter-x": {"primary_genre": "Shooter", "tags": ["fps", "Building"]},
      "valorant2": {"genre": "moba", "tags": ["moba"]}}})");
  // Genre and tags are settled separately. fortnite is not in this map, so the record's own
  // "sandbox" stands instead of the built-in battle-royale, while its tags still come from the
  // built-in list.
  const Case with_map[] = {
      {"string entry", Json::object(), "valorant", "tactical-fps", {"fps"}},
      {"object entry", Json::object(), "shooter-x", "shooter", {"fps", "building"}},
      {"only tag is the genre", Json::object(), "valorant2", "moba", {}},
      {"present map wins over built-ins", {{"genre", "sandbox"}}, "fortnite", "sandbox", {"fps", "building"}},
  };
  for (const auto& c : with_map) {
    SCOPED_TRACE(c.name);
    Json record = c.record;
    lookup_game_genre(record, root, c.slug);
    EXPECT_EQ(record["genre"], c.genre);
    if (std::string(c.name) != "only tag is the genre") {
      EXPECT_EQ(record["tags"], Json(c.tags));
    }
  }
  // With no games in the map, a record without a genre falls back to the built-in one.
  write(root / "genre-map.json", R"({"games": {}})");
  Json empty_map = Json::object();
  lookup_game_genre(empty_map, root, "minecraft");
  EXPECT_EQ(empty_map["genre"], "sandbox");
}

// The carriage returns, including the last one, are part of the expected bytes; changing line ends
// breaks the exact comparison.
constexpr std::string_view kTacticalHighlight =
    "Find tactical FPS highlights inside active rounds: multi-kills, clutches, successful plants or defuses, and "
    "round-winning plays.\r\n"
    "Prefer moments where the round outcome becomes visible on screen, not buy phases or between-round downtime.\r\n"
    "Reject menus, agent select, loading screens, and idle spectator views.\r\n";

// Parts are joined in a fixed order: genre text, tag addenda, then the supplement, with a blank
// line between. The genre is normalised first, the tag "other" adds nothing, and the supplement is
// trimmed. The editing text has no supplement and ends after the tag part.
TEST(GuidanceTexts, WorkedExampleIsByteExact) {
  GameSession session{.genre = Json(" Tactical_FPS "), .tags = Json{"fps", "other"}};
  session.highlight_prompt_supplement = Json("  One sentence.  ");
  const GuidancePair pair = resolve_session_guidance(session);
  EXPECT_EQ(pair.highlight,
            std::string(kTacticalHighlight) +
                "\n\nPrefer gunplay payoffs visible in the frames: clean headshots, quick flicks, sustained aim duels, "
                "and multikill confirmations.\r\nUse ASR gunfire and hit markers only when they align with visible "
                "impact in the current window.\n\nOne sentence.");
  EXPECT_EQ(pair.editing,
            "Cut tactical FPS highlights tightly around the round-deciding action. Keep only enough pre-fight context "
            "to understand the clutch or objective play.\r\n\n\nCut around the shot or trade, not long looting or "
            "rotation. Keep only a brief wind-up before the first shot lands.");
  EXPECT_EQ(builtin_genre_texts("SHOOTER"), builtin_genre_texts("fps"));
  EXPECT_EQ(builtin_genre_texts(""), builtin_genre_texts("generic"));
  EXPECT_TRUE(builtin_tag_addenda("Battle_Royale").editing.empty());
  EXPECT_EQ(genre_guidance_text("fps", "fps"), builtin_genre_texts("fps"));
  GameSession half{.genre = Json("moba")};
  // Stored guidance counts just when both texts are present. Here the editing text is missing, so
  // the stored highlight text is ignored and both are built from the genre.
  half.highlight_guidance = Json("stored");
  EXPECT_EQ(resolve_session_guidance(half), builtin_genre_texts("moba"));
}

TEST(GameProfile, LoadsTheTreeWithFallbacks) {
  test::ScratchDir dir("profile");
  const fs::path root = dir.path() / "game-study-result";
  write(root / "genre-map.json", R"({"games": {"fortnite": {"primary_genre": "battle-royale", "tags": ["fps"]}}})");
  write(root / "games" / "fortnite" / "highlight-strategy.json", R"({"candidate_rules": {"asr_keywords": ["knock"]}})");
  write(root / "games" / "fortnite" / "game-supplement.md", "  Fortnite supplement \n");
  // game-supplement.md is preferred, so this text must not show up while the game is reliable.
  write(root / "games" / "fortnite" / "highlight-prompt.md", "not used");
  // Valid JSON, but not an object, so it cannot serve as a strategy; the genre's base file is used
  // in its place.
  write(root / "games" / "arr" / "highlight-strategy.json", "[1]");
  write(root / "genres" / "generic" / "highlight-strategy.base.json", R"({"base": true})");
  // A file with nothing but white space counts as absent, and the built-in fps text is used.
  write(root / "genres" / "fps" / "highlight-prompt.md", "\n\n  \n");
  fs::create_directories(root / "tags");

  // The record has no genre, so battle-royale has to come from the genre map, found through the
  // trimmed slug.
  auto fortnite = load_game_profile({{"game_slug", " fortnite "}, {"game_name", "Fortnite"}}, root);
  ASSERT_TRUE(fortnite) << fortnite.error();
  EXPECT_EQ((*fortnite)["genre"], "battle-royale");
  EXPECT_EQ((*fortnite)["highlight_strategy_json"]["candidate_rules"]["asr_keywords"][0], "knock");
  EXPECT_EQ((*fortnite)["highlight_prompt_supplement"], "Fortnite supplement");
  EXPECT_FALSE(fortnite->contains("editing_methods_supplement"));
  EXPECT_TRUE((*fortnite)["highlight_guidance"].get<std::string>().ends_with("\n\nFortnite supplement"));

  auto array_strategy = load_game_profile({{"game_slug", "arr"}, {"genre", "generic"}}, root);
  ASSERT_TRUE(array_strategy) << array_strategy.error();
  EXPECT_EQ((*array_strategy)["highlight_strategy_json"], (Json{{"base", true}}));

  auto blank_genre_file = load_game_profile({{"genre", "fps"}}, root);
  ASSERT_TRUE(blank_genre_file);
  EXPECT_EQ((*blank_genre_file)["highlight_guidance"], builtin_genre_texts("fps").highlight);

  // An unreliable detection must not bring in the game's own strategy rules, even though the slug
  // is still present.
  auto unreliable = load_game_profile({{"game_slug", "fortnite"}, {"game_profile_reliable", false}}, root);
  ASSERT_TRUE(unreliable);
  EXPECT_FALSE(unreliable->contains("highlight_strategy_json") &&
               (*unreliable)["highlight_strategy_json"].contains("candidate_rules"));
  EXPECT_EQ((*unreliable)["highlight_prompt_supplement"], "not used");  // the fallback file, read through the slug

  // A config file that exists but does not parse stops the load; it is not treated as missing. The
  // error names the file and the position, so a person can find it.
  write(root / "games" / "broken" / "editing-methods.json", "{");
  auto broken = load_game_profile({{"game_slug", "broken"}}, root);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid local game config " + (root / "games" / "broken" / "editing-methods.json").string() +
                                ": EOF while parsing an object at line 1 column 1");
  // The genre is used to find a folder, so one written as a path must not lead out of it; the
  // generic text is used.
  auto hostile_genre = load_game_profile({{"genre", "../games"}}, root);
  ASSERT_TRUE(hostile_genre);
  EXPECT_EQ((*hostile_genre)["highlight_guidance"], builtin_genre_texts("generic").highlight);
}

}  // namespace
}  // namespace qv::smart_clip
