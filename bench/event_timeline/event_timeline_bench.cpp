// The focused frames of one key-moment target: 25 thumbnails every 0.5 s
// through the media core's thumbnail export, against 25 separate
// `ffmpeg -ss t -i src -frames:v 1` runs over the same times (target: the
// core within 0.5x of ffmpeg's time). The source, a 2-minute 1280x720 MPEG-4
// video with a key frame every 2 s, is made with ffmpeg in a scratch folder.
// Both sides read the same source and write 25 JPEGs into a fresh folder of
// their own each pass; they take turns at going first, 5 pairs by default,
// and the figure is the median of the pairs' ratios, core / ffmpeg.
//
//   event_timeline_bench [pairs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "local_smart_clip/events/key_moment_repair.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;

bool run(const std::vector<std::string>& argv) {
  auto done = qv::platform::run_process({.argv = argv});
  if (!done || !done->status.success()) {
    std::cerr << argv[0] << " failed: " << (done ? done->stderr_text : done.error()) << "\n";
    return false;
  }
  return true;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::cerr << what << " failed\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qv::test::ScratchDir dir("event-bench");
  const fs::path source = dir.path() / "source.mp4";
  if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
            "-t", "120", "-c:v", "mpeg4", "-q:v", "4", "-g", "60", source.string()})) {
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < 25; ++i) times.push_back(60.0 + 0.5 * i);
  const auto extract = qv::smart_clip::core_thumbnail_extractor();
  int core_pass = 0;
  int cli_pass = 0;
  const auto frames = qv::test::median_of_pairs(
      [&] {
        const fs::path out = dir.path() / ("core-" + std::to_string(core_pass++));
        fs::create_directories(out);
        for (double t : times) {
          must(extract(source, out / (std::to_string(t) + ".jpg"), t, qv::smart_clip::kFocusedFrameSize).has_value(),
               "core thumbnail");
        }
      },
      [&] {
        const fs::path out = dir.path() / ("cli-" + std::to_string(cli_pass++));
        fs::create_directories(out);
        for (double t : times) {
          must(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", std::to_string(t), "-i",
                    source.string(), "-frames:v", "1", (out / (std::to_string(t) + ".jpg")).string()}),
               "ffmpeg");
        }
      },
      pairs);
  std::printf("25 focused frames (0.5 s apart, 1280x720 source): core %.3f s, 25 ffmpeg runs %.3f s, ratio %.2f "
              "(median of %d pairs in turns; target <= 0.5)\n",
              frames.ours_s, frames.reference_s, frames.ratio, pairs);
  return 0;
}
