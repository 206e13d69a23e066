// The beats of one clip: its narrative steps, from the highlight's own
// timeline when it has one, else one beat per source event of the clip.
//
// Thread rules: pure. Not here: gathering the source events (the caller hands
// the clip's source-event list in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// "payoff", "reaction", "quote", "discovery", "setup" or "context" by plain
// substrings of the ASCII-lower-cased text, first matching row wins.
[[nodiscard]] std::string beat_role(std::string_view text);
// ClipBeat of one timeline entry held to the clip; nothing when it has no
// numeric start_sec or lies wholly outside the clip. `position` is 0-based.
[[nodiscard]] std::optional<Json> timeline_entry_beat(const Json& entry, std::size_t position, double clip_start_sec,
                                                      double clip_end_sec, std::uint64_t clip_start_ms);
[[nodiscard]] std::vector<Json> beats_from_timeline(const Json& timeline, double clip_start_sec, double clip_end_sec,
                                                    std::uint64_t clip_start_ms);
// Exactly one beat per event, local end capped at the clip length.
[[nodiscard]] std::vector<Json> beats_from_source_events(const std::vector<Json>& events, std::uint64_t clip_start_ms,
                                                         std::uint64_t clip_length_ms);
// Timeline beats when the highlight's "timeline" is a non-empty list (even if
// none survives), else source-event beats.
[[nodiscard]] Json build_clip_beats(const Json& highlight, const std::vector<Json>& events, double start_sec,
                                    double end_sec);

}  // namespace qv::smart_clip
