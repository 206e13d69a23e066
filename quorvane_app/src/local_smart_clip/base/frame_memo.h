// Frame images made once per analysis. The stages of one analysis show the
// same frame files again and again (overlapping windows, the same candidate
// in several requests), so while a FrameMemoScope is open the grey
// thumbnails and the JPEG data URLs of frame files are kept, within a memory
// bound, and served again as long as the file keeps its size and
// modification time. With no scope open nothing is kept, and closing the
// last scope frees everything.
//
// Not here: how a thumbnail or a data URL is made (grey_thumbnail,
// frame_images); only what they made is kept.
// Thread rules: every function may be called from any thread; scopes may
// nest and overlap across threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// Keeps made frame images while it lives.
class FrameMemoScope {
 public:
  FrameMemoScope();
  ~FrameMemoScope();
  FrameMemoScope(const FrameMemoScope&) = delete;
  FrameMemoScope& operator=(const FrameMemoScope&) = delete;
};

// The bounds: the oldest-used entries go first once a memo holds more.
inline constexpr std::size_t kThumbnailMemoBytes = 32U << 20;
inline constexpr std::size_t kDataUrlMemoBytes = 64U << 20;

// The kept thumbnail of `path` while the file is unchanged, else make()'s,
// kept when it is one and a scope is open.
[[nodiscard]] std::optional<GreyThumbnail> memo_thumbnail(
    const std::filesystem::path& path, const std::function<std::optional<GreyThumbnail>()>& make);

// The kept thumbnail or data URL of `path` while the file is unchanged;
// nothing when none is kept (or no scope is open). Never makes one.
[[nodiscard]] std::optional<GreyThumbnail> kept_thumbnail(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::string> kept_data_url(const std::filesystem::path& path);

// The same for a frame's data URL; failures are never kept.
[[nodiscard]] Result<std::string> memo_data_url(const std::filesystem::path& path,
                                                const std::function<Result<std::string>()>& make);

}  // namespace qv::smart_clip
