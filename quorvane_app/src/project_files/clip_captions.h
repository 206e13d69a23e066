// The caption steps of a clip spec: cutting the task spec's caption tracks to
// one clip's window, and building the clip's main caption track from its
// transcript in "single-clip-understanding.json" when the clip spec has no
// caption item. Works on generic JSON; the clip spec's derivation itself is
// in clip_video_spec, the style choice with the local AI runtime.
//
// Thread rules: no lock; runs on the caller's thread. The clip spec file is
// replaced atomically, so readers never see a partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "project_files/project_json.h"
#include "project_files/services.h"
#include "quorvane/result.h"

namespace qv::project_files {

// Rebases every caption item onto the window [offset, offset + duration);
// items outside it are dropped, then tracks without items. True when at least
// one track remains; false (and nothing changed) when "captions" is not an array.
bool rebase_caption_items(Json& spec, std::uint64_t offset_ms, std::uint64_t duration_ms);

// Keeps, in order, only the tracks whose "items" is a non-empty array.
void retain_captions_with_items(Json::array_t& tracks);

// The first element whose "clip_id" is a string equal to `clip_id`.
[[nodiscard]] const Json* find_clip_by_id(const Json::array_t& clips, std::string_view clip_id);

// Fills the clip spec at `spec_path` with the main caption track when it has
// no caption item and the understanding has a usable transcript for the clip.
[[nodiscard]] Result<void> refresh_clip_captions(std::string_view local_id, std::string_view clip_id,
                                                 const std::filesystem::path& spec_path,
                                                 CaptionStyleChooser& style_chooser);

// The caption items built from one understanding clip record (empty when it
// has no usable transcript entry); `clip_source_start_ms` is its source start.
[[nodiscard]] Json::array_t build_caption_items(const Json& clip_record, std::uint64_t clip_source_start_ms);

}  // namespace qv::project_files
