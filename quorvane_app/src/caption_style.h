// The caption style preset chooser: picks one of the five built-in caption
// presets for the clips whose caption settings are being written.
//
// Owns: the preset ids, the keyword lists and the choice rules (speech rate
// and word timings, story, combat and reaction keywords, energy, face-cam).
// Does not own: caption settings themselves (the project-file writer and the
// analysis pipeline store the answer under "presetId"), the clip records.
//
// Thread rules: pure; any thread.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::captions {

inline constexpr std::string_view kPresetHookBubble = "popular-01-hook-bubble";
inline constexpr std::string_view kPresetSingbackGreen = "popular-02-singback-green";
inline constexpr std::string_view kPresetSingbackItalic = "popular-03-singback-italic";
inline constexpr std::string_view kPresetEveryHand = "popular-04-every-hand";
inline constexpr std::string_view kPresetEveryGlobe = "popular-05-every-globe";

// The preset for `clips` (smart-clip clip records; measures and flags add up
// over all of them). Fields of another type than expected count as missing.
// An empty list gives kPresetHookBubble.
[[nodiscard]] std::string_view choose_caption_style_preset(std::span<const nlohmann::json> clips);

// Whether `text` contains any of `needles` (an empty needle always matches).
[[nodiscard]] bool contains_any(std::string_view text, std::span<const std::string_view> needles);

}  // namespace qv::captions
