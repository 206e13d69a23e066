// The focused frames of one key-moment target: 25 thumbnails every 0.5 s
// through the media core's thumbnail export, against 25 separate
// `ffmpeg -ss t -i src -frames:v 1` runs over the same times (target: the
// core within 0.5x of ffmpeg's time). The source, a 2-minute 1280x720 MPEG-4
// video with a key frame every 2 s, is made with ffmpeg in a scratch folder.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "local_smart_clip/key_moment_repair.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool run(const std::vector<std::string>& argv) {
  auto done = qv::platform::run_process({.argv = argv});
  if (!done || !done->status.success()) {
    std::cerr << argv[0] << " failed: " << (done ? done->stderr_text : done.error()) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main() {
  qv::test::ScratchDir dir("event-bench");
  const fs::path source = dir.path() / "source.mp4";
  if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
            "-t", "120", "-c:v", "mpeg4", "-q:v", "4", "-g", "60", source.string()})) {
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < 25; ++i) times.push_back(60.0 + 0.5 * i);
  const auto extract = qv::smart_clip::core_thumbnail_extractor();
  auto start = Clock::now();
  for (double t : times) {
    if (!extract(source, dir.path() / ("core-" + std::to_string(t) + ".jpg"), t,
                 qv::smart_clip::kFocusedFrameSize)) {
      return 1;
    }
  }
  const double core_sec = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  for (double t : times) {
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", std::to_string(t), "-i", source.string(),
              "-frames:v", "1", (dir.path() / ("cli-" + std::to_string(t) + ".jpg")).string()})) {
      return 1;
    }
  }
  const double cli_sec = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("25 focused frames (0.5 s apart, 1280x720 source): core %.3f s, 25 ffmpeg runs %.3f s, ratio %.2f "
              "(target <= 0.5)\n",
              core_sec, cli_sec, core_sec / cli_sec);
  return 0;
}
