// Task thumbnails: JPEG frames of a task's source video or of its rendered
// clip masters, cached in the task folder's "thumbnails" folder under names
// made of the item's key, its time and a short hash of the input's identity.
// A cached file is reused without any lock; a missing one is made by the
// media core under the process-wide thumbnail worker lock. The project cover
// uses the same generator. Decoding frames is the media core's business.
//
// Thread rules: any thread; cache hits take no lock, extractions take the
// thumbnail worker lock for the second look, the extraction and the rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project_files/services.h"
#include "project_files/thumbnail_records.h"
#include "quorvane/result.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace qv::project_files {

inline constexpr std::size_t kMaxThumbnailItems = 200;
inline constexpr std::uintmax_t kSmallestUsableThumbnailBytes = 129;
inline constexpr int kDefaultThumbnailSize = 640;

struct ThumbnailServices {
  app::AssetScope* asset_scope = nullptr;  // null: the application has none
  ClipRenderQueue& render_queue;
  ThumbnailExtractor& extractor;
};

// The command body: checks, one blocking job of generation, admission of
// every result path. Per-item failures are results; the rest fail the call.
[[nodiscard]] Result<std::vector<ThumbnailResult>> ensure_task_thumbnails(app::TaskStore& store,
                                                                          const ThumbnailServices& services,
                                                                          const EnsureTaskThumbnailsRequest& request);

// Makes or reuses one result per item, in item order; never fails as a whole.
[[nodiscard]] std::vector<ThumbnailResult> generate_thumbnails(const std::filesystem::path& input,
                                                               const std::filesystem::path& folder,
                                                               std::span<const ThumbnailRequestItem> items,
                                                               ThumbnailExtractor& extractor);

// First 12 hex digits of SHA-256 over the path text, the file's length and
// modification time (when readable) and the version text.
[[nodiscard]] std::string thumbnail_cache_hash(const std::filesystem::path& input,
                                               std::optional<std::string_view> version = std::nullopt);

// ASCII letters, digits, "_" and "-" kept, everything else "-", "-" stripped
// from both ends, at most 80 characters, "frame" when empty.
[[nodiscard]] std::string thumbnail_key_slug(std::string_view key);

// timeSec as whole milliseconds, halves away from zero, saturating.
[[nodiscard]] std::uint64_t thumbnail_time_ms(double time_sec);

// True for a regular file (links followed) longer than 128 bytes.
[[nodiscard]] bool is_usable_thumbnail(const std::filesystem::path& path);

}  // namespace qv::project_files
