// Game profile loading: gives one gameplay session its profile from the
// game-config tree — the highlight strategy and editing methods JSON, the two
// prompt supplements, and the composed highlight and editing guidance.
//
// Thread rules: stateless; reads files only.
#pragma once

#include <filesystem>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// The session (a game detection object) with its profile keys set, or the
// first read/parse error: "Invalid local game config <path>: <parser text>",
// "Invalid local genre config <path>: <parser text>", or a read error's text.
[[nodiscard]] Result<Json> load_game_profile(Json session, const std::filesystem::path& game_config_root);

}  // namespace qv::smart_clip
