// Guidance texts: the highlight and editing instructions for a session's game
// that the highlight-judging stages put into their prompts, composed from the
// game-config tree's genre and tag files and from built-in texts per genre
// and per tag.
//
// Thread rules: pure, except the composition, which reads the tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/game/game_config_tree.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

struct GuidancePair {
  std::string highlight;
  std::string editing;
  friend bool operator==(const GuidancePair&, const GuidancePair&) = default;
};

// Every line ends with CR LF; the texts are used exactly so.
[[nodiscard]] GuidancePair builtin_genre_texts(std::string_view genre);
[[nodiscard]] GuidancePair builtin_tag_addenda(std::string_view tag);

// Appends the trimmed piece after "\n\n" (no separator into an empty text);
// an empty piece appends nothing.
void append_guidance(std::string& text, std::string_view piece);

[[nodiscard]] GuidancePair genre_guidance_text(std::string_view genre, const Json& tags);

// The stored pair when both are strings, else built from the built-ins and
// the session's supplements.
[[nodiscard]] GuidancePair resolve_session_guidance(const GameSession& session);

// Stores "highlight_guidance" and "editing_guidance" composed from the tree's
// genre and tag files (built-ins where absent) and the session's supplements.
[[nodiscard]] Result<void> compose_session_guidance(Json& session, std::string_view genre,
                                                    const GameConfigDirs& dirs);

}  // namespace qv::smart_clip
