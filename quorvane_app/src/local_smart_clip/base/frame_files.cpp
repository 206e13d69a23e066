/*
 * Extracts the frames under their partial names, through the seam or the media core, then renames
 * them in list order until one fails.
 */
#include "local_smart_clip/base/frame_files.h"

#include <string>
#include <system_error>

#include "local_analysis/core_binding.h"

namespace qv::smart_clip {

namespace fs = std::filesystem;

bool make_frame_files(const fs::path& video, const std::vector<FrameFileShot>& shots, std::uint32_t size,
                      int threads, const ThumbnailExtractor& seam) {
  std::vector<app::ThumbnailShot> partials;
  for (const FrameFileShot& shot : shots) partials.push_back({shot.time_sec, shot.partial});
  std::vector<Result<void>> answers;
  if (seam) {
    for (const app::ThumbnailShot& shot : partials) {
      answers.push_back(seam(video, shot.output, shot.time_sec, size));
      if (!answers.back()) break;
    }
    // Padding the shots after a seam failure gives the loop below an answer at each index.
    answers.resize(shots.size(), std::unexpected(std::string("not extracted")));
  } else {
    answers = app::core_extract_thumbnails(video, partials, size, threads);
  }
  for (std::size_t k = 0; k < shots.size(); ++k) {
    std::error_code ec;
    if (answers[k]) fs::rename(shots[k].partial, shots[k].path, ec);
    if (!answers[k] || ec) {
      // Cleanup starts at k itself, whose partial may remain after a failed extraction or rename.
      // Later frames go too, even when their extraction succeeded.
      for (std::size_t rest = k; rest < shots.size(); ++rest) fs::remove(shots[rest].partial, ec);
      return false;
    }
  }
  return true;
}

}  // namespace qv::smart_clip
