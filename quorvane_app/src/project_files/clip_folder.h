// Ownership of a clip folder. Clip ids become folder names through
// sanitize_path_component, which maps different ids ("Clip #1", "Clip-1") to
// the same name; the first clip that writes a folder records its exact id in
// the folder's ".clip-id" file, and every other id that lands on the same
// folder is refused instead of reading or overwriting that clip's files.
//
// Thread rules: any thread; two first writers of one folder may race, the
// later marker write wins (both wrote the same folder already).
#pragma once

#include <filesystem>
#include <string_view>

#include "quorvane/result.h"

namespace qv::project_files {

inline constexpr std::string_view kClipFolderOwnerFile = ".clip-id";

// The clip folder of `clip_id`, refused with "Clip folder <name> belongs to
// clip <other id>" when another id owns it. With `claim` the folder is
// created and the marker written when it has none.
[[nodiscard]] Result<std::filesystem::path> owned_clip_dir(std::string_view local_id, std::string_view clip_id,
                                                           bool claim);

}  // namespace qv::project_files
