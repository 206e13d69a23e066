// The names of rendered files: a cleaned file name and the first free
// "<base>_quorvane_final" path in a folder, shared by the render commands and
// the highlight export.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::render {

// <folder>/<base>_quorvane_final.mp4, then _002 ... _999, then _<unix seconds>;
// base = clean_file_name of the name source's stem, "quorvane" when empty.
[[nodiscard]] std::filesystem::path unique_final_video_path(const std::filesystem::path& folder,
                                                            const std::filesystem::path& name_source);

// Trims, turns runs of white-space controls into one "_", drops other
// controls and " * / : < > ? \ |, strips trailing "." and " ", keeps 150
// characters.
[[nodiscard]] std::string clean_file_name(std::string_view text);

}  // namespace qv::render
