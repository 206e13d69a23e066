// The size a player shows a video file at: the first video stream's coded
// size with its sample aspect applied and turned by its display matrix.
//
// Not here: decoding, any choice of what to do without an answer.
// Thread rules: pure; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::media {

struct VideoSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// None when the file cannot be opened, has no video stream or its stream
// says no size.
[[nodiscard]] std::optional<VideoSize> probe_video_display_size(const std::filesystem::path& path);

}  // namespace qv::media
