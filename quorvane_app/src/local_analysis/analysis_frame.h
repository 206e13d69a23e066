// One analysis frame of a task's source video: its time and the image file
// that holds it. The frame step produces lists of them and every later stage
// (game scenes, the smart-clip stages, precision) reads them.
//
// Not here: extracting, listing or sampling frames (frame_step.h).
#pragma once

#include <filesystem>

namespace qv::app {

// Lists of frames are in ascending time order.
struct AnalysisFrame {
  double time_sec = 0.0;  // seconds from the source start
  std::filesystem::path path;
  friend bool operator==(const AnalysisFrame&, const AnalysisFrame&) = default;
};

}  // namespace qv::app
