/*
 * Builds the highlight and editing instructions in layers: a genre text first, then an addition
 * per tag in tag order, then the session's own supplements. One path composes them with the help
 * of files from the config tree and stores the result in the session JSON; the other hands back a
 * stored pair or rebuilds one from built-in texts without reading any file. Genre and tag lookups
 * share one name normalisation, and tag additions share one append rule.
 */
#include "local_smart_clip/game/guidance_texts.h"

#include <initializer_list>
#include <optional>
#include <tuple>
#include <utility>

#include "local_smart_clip/base/clip_values.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// The last line gets its CR LF too, so a built-in text already ends in a line break before
// anything is appended to it.
std::string lines(std::initializer_list<std::string_view> list) {
  std::string out;
  for (std::string_view line : list) out.append(line).append("\r\n");
  return out;
}

// "Battle_Royale " becomes "battle-royale". Inner spaces stay, so "battle royale" matches no
// built-in key and ends up with the generic texts.
std::string normalize_name(std::string_view value) {
  std::string out(trim_unicode_white_space(value));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '_') c = '-';
  }
  return out;
}

// The pair is built once, on the first call, and shared by reference; builtin_genre_texts returns
// a copy, so callers can append to theirs freely.
const GuidancePair& generic_pair() {
  static const GuidancePair pair{
      lines({"Validate whether each candidate segment is a real video highlight. Use visual context, ASR, and audio cues.",
             "Keep only segments with clear excitement, important action, or notable viewer-facing moments.",
             "Reject idle menus, loading screens, and segments without a visible or audible payoff in the frames."}),
      lines({"Create concise highlight clips from validated candidate segments. Prefer direct clips with small context "
             "before and after the event."})};
  return pair;
}

}  // namespace

// An unknown or empty genre gets the generic pair, so neither text is ever blank.
// compose_session_guidance relies on this for its last fallback.
GuidancePair builtin_genre_texts(std::string_view genre) {
  const std::string key = normalize_name(genre);
  if (key == "fps" || key == "shooter" || key == "hero-shooter") {
    return {lines({"Find fast-paced FPS highlights with clear kill payoffs: multikills, streaks, long-range picks, and "
                   "objective plays with visible impact.",
                   "Prefer high-tempo combat with immediate on-screen confirmation of the result.",
                   "Reject menus, loadouts, spawn screens, and long dead-time between fights."}),
            lines({"Cut FPS highlights on the action beat. Keep a brief wind-up before the kill chain and trim downtime "
                   "between fights."})};
  }
  if (key == "tactical-fps" || key == "tactical-shooter") {
    return {lines({"Find tactical FPS highlights inside active rounds: multi-kills, clutches, successful plants or "
                   "defuses, and round-winning plays.",
                   "Prefer moments where the round outcome becomes visible on screen, not buy phases or between-round "
                   "downtime.",
                   "Reject menus, agent select, loading screens, and idle spectator views."}),
            lines({"Cut tactical FPS highlights tightly around the round-deciding action. Keep only enough pre-fight "
                   "context to understand the clutch or objective play."})};
  }
  if (key == "battle-royale") {
    return {lines({"Find battle royale highlights with visible combat payoffs: multi-kill chains, clutch fights on low "
                   "health, outnumbered wins, and match victory moments.",
                   "Prefer segments where tension builds into an immediate on-screen payoff visible in the frames.",
                   "Reject lobbies, loading screens, idle parachuting, long looting without contact, and post-match "
                   "menus without action."}),
            lines({"Cut battle royale highlights around the visible payoff. Keep a short setup before the fight and a "
                   "brief reaction after the win or elimination.",
                   "Prefer direct clips over long travel or looting segments."})};
  }
  if (key == "moba") {
    return {lines({"Find MOBA highlights with visible team-fight payoffs: multikills, objective steals, base-ending "
                   "plays, and swing fights that decide the game.",
                   "Prefer clips where the fight outcome or objective capture is visible in the frames.",
                   "Reject champion select, loading screens, shop idle time, and post-game lobbies."}),
            lines({"Cut MOBA highlights around the team-fight payoff. Keep enough pre-fight context to understand the "
                   "setup, then end soon after the decisive outcome."})};
  }
  if (key == "sandbox") {
    return {lines({"Find sandbox highlights with clear viewer-facing payoff: impressive builds, discoveries, survival "
                   "turns, funny mishaps, or creative set pieces.",
                   "Prefer visible action or a finished result on screen, not long uneventful wandering.",
                   "Reject idle menus, inventory sorting, and segments with no meaningful change on screen."}),
            lines({"Cut sandbox highlights around the reveal or payoff moment. Keep just enough setup to understand why "
                   "the result matters."})};
  }
  return generic_pair();
}

// An unknown tag yields two empty strings, which append_guidance skips, so callers need no check
// for unsupported tags.
GuidancePair builtin_tag_addenda(std::string_view tag) {
  const std::string key = normalize_name(tag);
  if (key == "fps") {
    return {lines({"Prefer gunplay payoffs visible in the frames: clean headshots, quick flicks, sustained aim duels, "
                   "and multikill confirmations.",
                   "Use ASR gunfire and hit markers only when they align with visible impact in the current window."}),
            lines({"Cut around the shot or trade, not long looting or rotation. Keep only a brief wind-up before the "
                   "first shot lands."})};
  }
  if (key == "building") {
    return {lines({"Watch for build edits, piece control, and height takes that directly enable the elimination or "
                   "survival payoff.",
                   "Reject long uninterrupted farming or idle editing with no nearby threat or payoff."}),
            lines({"When a build play is the payoff, keep the full edit sequence through the confirming elimination or "
                   "escape."})};
  }
  if (key == "battle-royale") {
    // This tag adds to the highlight text only; the empty editing part appends nothing.
    return {lines({"When the primary loop is arena FPS rather than round-based tactics, favor fast multikills and "
                   "streak confirmations over objective UI."}),
            {}};
  }
  return {};
}

// Only the new piece is trimmed, while the existing text keeps its trailing line break. "A" plus
// "B\r\n" gives "A\n\nB", but "A\r\n" plus "B" gives "A\r\n\n\nB". Changing the trimming would
// change the composed texts.
void append_guidance(std::string& text, std::string_view piece) {
  const std::string_view trimmed = trim_unicode_white_space(piece);
  if (trimmed.empty()) return;
  if (!trim_unicode_white_space(text).empty()) text.append("\n\n");
  text.append(trimmed);
}

// Tags that are not an array leave the plain genre text, and entries that are not strings are
// skipped. A tag listed twice has its addition appended twice.
GuidancePair genre_guidance_text(std::string_view genre, const Json& tags) {
  GuidancePair pair = builtin_genre_texts(genre);
  if (!tags.is_array()) return pair;
  for (const auto& tag : tags) {
    if (!tag.is_string()) continue;
    const GuidancePair addenda = builtin_tag_addenda(tag.get_ref<const std::string&>());
    append_guidance(pair.highlight, addenda.highlight);
    append_guidance(pair.editing, addenda.editing);
  }
  return pair;
}

GuidancePair resolve_session_guidance(const GameSession& session) {
  const auto highlight = string_value(session.highlight_guidance);
  const auto editing = string_value(session.editing_guidance);
  // Stored texts are used only as a pair. If just one is there, it is ignored and both are
  // rebuilt, so the two results always come from the same source.
  if (highlight && editing) return {*highlight, *editing};
  // A session without a genre passes "generic", which matches no branch and so selects the generic
  // pair. Missing tags become a JSON null, which adds nothing.
  GuidancePair pair = genre_guidance_text(string_value(session.genre).value_or("generic"), session.tags.value_or(Json()));
  // Appended whatever the text holds, unlike append_guidance.
  for (auto [supplement, text] : {std::pair{&session.highlight_prompt_supplement, &pair.highlight},
                                  std::pair{&session.editing_methods_supplement, &pair.editing}}) {
    if (const auto value = string_value(*supplement)) {
      const std::string_view trimmed = trim_unicode_white_space(*value);
      // A blank supplement adds nothing, not even the separator.
      if (!trimmed.empty()) text->append("\n\n").append(trimmed);
    }
  }
  return pair;
}

// The session must be a JSON object, because value() throws on other types. The result is built in
// a local pair and stored at the very end, so a failed file read returns its error with the
// session unchanged.
Result<void> compose_session_guidance(Json& session, std::string_view genre, const GameConfigDirs& dirs) {
  const GuidancePair builtin = builtin_genre_texts(genre);
  // The genre becomes part of a path, so only a plain folder name is looked up in the tree; any
  // other value goes straight to the built-in text. The folder is searched under the genre as
  // given, whereas the built-in lookup normalises it first.
  const bool genre_folder = is_plain_folder_name(genre);
  GuidancePair composed;
  // The two files are resolved independently: a genre folder holding only highlight-prompt.md
  // supplies that text, while editing still comes from the built-in pair.
  for (auto [file, text, fallback] : {std::tuple{"highlight-prompt.md", &composed.highlight, &builtin.highlight},
                                      std::tuple{"editing-methods.md", &composed.editing, &builtin.editing}}) {
    std::optional<std::string> found;
    if (genre_folder) {
      QV_TRY_ASSIGN(found, read_optional_text(dirs.genres / std::string(genre) / file));
    }
    *text = found ? *found : *fallback;
  }
  const Json tags = session.value("tags", Json());
  if (tags.is_array()) {
    for (const auto& tag_value : tags) {
      if (!tag_value.is_string()) continue;
      const std::string& tag = tag_value.get_ref<const std::string&>();
      const GuidancePair addenda = builtin_tag_addenda(tag);
      // The same path rule holds for each tag. A tag that is no plain folder name can still
      // contribute its built-in addition.
      const bool tag_folder = is_plain_folder_name(tag);
      for (auto [file, text, fallback] : {std::tuple{"highlight-addendum.md", &composed.highlight, &addenda.highlight},
                                          std::tuple{"editing-addendum.md", &composed.editing, &addenda.editing}}) {
        std::optional<std::string> found;
        if (tag_folder) {
          QV_TRY_ASSIGN(found, read_optional_text(dirs.tags / tag / file));
        }
        // A file that exists wins even when it is blank, so an empty addendum file switches off
        // the built-in addition for that tag.
        append_guidance(*text, found ? *found : *fallback);
      }
    }
  }
  append_guidance(composed.highlight, text_of(session, "highlight_prompt_supplement").value_or(""));
  append_guidance(composed.editing, text_of(session, "editing_methods_supplement").value_or(""));
  const Json tag_list = tags.is_array() ? tags : Json::array();
  // Blankness is judged after all layers are in. It arises when the genre file exists but is blank
  // and no tag or supplement added text, so replacing the text loses nothing.
  const bool blank_highlight = trim_unicode_white_space(composed.highlight).empty();
  const bool blank_editing = trim_unicode_white_space(composed.editing).empty();
  if (blank_highlight || blank_editing) {
    // The replacement includes the built-in tag additions, even for tags whose own files were
    // blank. With a blank highlight-prompt.md, genre "fps" and no tags, the highlight text becomes
    // the built-in FPS one, while a filled editing text is left alone.
    const GuidancePair fallback = genre_guidance_text(genre, tag_list);
    if (blank_highlight) composed.highlight = fallback.highlight;
    if (blank_editing) composed.editing = fallback.editing;
  }
  // Values already stored under these keys are replaced. resolve_session_guidance later returns
  // this pair as it stands, so the supplements are not appended a second time.
  session["highlight_guidance"] = std::move(composed.highlight);
  session["editing_guidance"] = std::move(composed.editing);
  return {};
}

}  // namespace qv::smart_clip
