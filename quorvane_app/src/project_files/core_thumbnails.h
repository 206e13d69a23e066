// The media core's frame export as the thumbnail generator's extractor.
//
// Thread rules: stateless; any thread (the media core serialises nothing here,
// the thumbnail worker lock already lets one extraction run at a time).
#pragma once

#include "project_files/services.h"

namespace qv::project_files {

class CoreThumbnailExtractor final : public ThumbnailExtractor {
 public:
  [[nodiscard]] Result<void> extract_thumbnail(const std::filesystem::path& input, const std::filesystem::path& output,
                                               double time_sec, int size) override;
};

}  // namespace qv::project_files
