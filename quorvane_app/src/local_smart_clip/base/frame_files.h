// Focused frame files cut from the source video: each is written under a
// temporary name and renamed, so a frame's name only ever holds a whole JPEG;
// the frames of one list come from one pass of the media core.
//
// Thread rules: no state; may run on several threads at once (the seam, when
// set, must allow that too).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "quorvane/result.h"

namespace qv::smart_clip {

// Writes the frame of `video` at `time_sec` as a JPEG at `output`.
using ThumbnailExtractor = std::function<Result<void>(const std::filesystem::path& video,
                                                      const std::filesystem::path& output, double time_sec,
                                                      std::uint32_t size)>;

struct FrameFileShot {
  double time_sec = 0.0;
  std::filesystem::path path;
  std::filesystem::path partial;  // written first, then renamed to `path`
};

// Makes the shots' files at longest side `size`: in one pass of the media
// core decoding on `threads` threads (0: the processors), or through `seam`
// one after the other when it is set. True when all were made; otherwise the
// files before the first failure (in the given order) stay and no other file
// or partial one is left.
[[nodiscard]] bool make_frame_files(const std::filesystem::path& video, const std::vector<FrameFileShot>& shots,
                                    std::uint32_t size, int threads, const ThumbnailExtractor& seam);

}  // namespace qv::smart_clip
