/*
 * Forwards a thumbnail request to the media core and returns its result as it is; the only work
 * done here is converting the size to an unsigned 32-bit value.
 */
#include "project_files/core_thumbnails.h"

#include <cstdint>

#include "local_analysis/core_binding.h"

namespace qv::project_files {

Result<void> CoreThumbnailExtractor::extract_thumbnail(const std::filesystem::path& input,
                                                       const std::filesystem::path& output, double time_sec,
                                                       int size) {
  // Sizes reach here already limited to 160..1920.
  return app::core_extract_thumbnail(input, output, time_sec, static_cast<std::uint32_t>(size));
}

}  // namespace qv::project_files
