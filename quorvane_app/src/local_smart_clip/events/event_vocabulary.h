// The event vocabulary: the fourteen event types every localized event is
// reduced to (with the alias table that maps the model's wording onto them),
// the five decisive types, and the display labels of key-moment types.
//
// Thread rules: pure; the returned views point at static texts.
#pragma once

#include <array>
#include <string_view>

namespace qv::smart_clip {

inline constexpr std::array<std::string_view, 14> kEventTypes = {
    "setup", "combat", "knock", "elimination", "finish", "death", "squad_wipe",
    "escape", "objective", "movement", "dialogue", "idle", "ui", "other"};

// Events whose outcome decides a fight; their key moments are re-checked.
inline constexpr std::array<std::string_view, 5> kDecisiveEventTypes = {"knock", "elimination", "finish", "death",
                                                                        "squad_wipe"};

[[nodiscard]] bool is_decisive_event_type(std::string_view type);

// Trimmed, ASCII-lowered, "-" and " " made "_", then looked up whole in the
// alias table; anything else is "other".
[[nodiscard]] std::string_view normalize_event_type(std::string_view text);

// "Knock", "Death", "Finish", "Squad wipe", "Elimination" for exactly those
// types; "Key moment" for anything else.
[[nodiscard]] std::string_view key_moment_label(std::string_view type);

}  // namespace qv::smart_clip
