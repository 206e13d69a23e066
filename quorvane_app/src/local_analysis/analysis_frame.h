// One analysis frame of a task's source video: its time and the image file
// that holds it. The frame step produces lists of them and every later stage
// (game scenes, the smart-clip stages, precision) reads them.
//
// Not here: extracting, listing or sampling frames (frame_step.h).
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::app {

// Lists of frames are in ascending time order.
struct AnalysisFrame {
  double time_sec = 0.0;  // seconds from the source start
  std::filesystem::path path;
  friend bool operator==(const AnalysisFrame&, const AnalysisFrame&) = default;
};

// The frame step has the media core write two images of each frame's
// picture beside its PNG, so that later stages need not decode the PNG again:
// in "derived" in the frame's folder, "<name>.grey" (the 32 x 32 grey
// thumbnail, 1,024 bytes) and "<name>.jpg" (the frame as the JPEG of quality
// 85 that model requests send).
inline constexpr std::string_view kDerivedFramesFolder = "derived";
inline std::filesystem::path derived_frame_file(const std::filesystem::path& frame, std::string_view extension) {
  std::filesystem::path name = frame.filename();
  name.replace_extension(extension);
  return frame.parent_path() / kDerivedFramesFolder / name;
}
inline std::filesystem::path grey_thumbnail_file(const std::filesystem::path& frame) {
  return derived_frame_file(frame, ".grey");
}
inline std::filesystem::path model_jpeg_file(const std::filesystem::path& frame) {
  return derived_frame_file(frame, ".jpg");
}

}  // namespace qv::app
