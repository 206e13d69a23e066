// The last step of highlight validation: a highlight whose bounds are fixed
// gets its time range, a description, beats and source events clipped to it,
// its key moments merged and ranked, a decisive claim without a key moment
// downgraded, and a title that says more than its type. Never drops one.
//
// Thread rules: pure; touches only the highlight it is given.
#pragma once

#include <string>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// 5 for squad/team wipes, 4 kill/elimination, 3 finish, 2 knock, 1 death, else 0
// (exact, case-sensitive "type").
[[nodiscard]] int key_moment_priority(const Json& key_moment);
// A title that only names a highlight type ("Kill", "team-fight", "COMBAT PAYOFF").
[[nodiscard]] bool is_generic_title(std::string_view text);
// The reason / evidence summary combination written where no description is.
[[nodiscard]] std::string highlight_summary_text(const Json& highlight);
[[nodiscard]] Json normalize_highlight(Json highlight);

}  // namespace qv::smart_clip
