// How the game-scene classifier's CPU work is best spread: the classification
// of 720 analysis frames (640 x 360 PNG, every third one classified as in a
// task) with one session on the runtime's default intra-op threads against
// several single- or few-threaded sessions running batches side by side, in
// the same run. Prints the median wall time of each split and the median of
// its per-pair ratio to the one-session run (below 1: faster).
//
//   game_scene_split_bench [pairs]
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "local_game_scene/local_game_scene.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::game_scene;

constexpr int kFrames = 720;

bool make_frames(const fs::path& dir) {
  fs::create_directories(dir);
  auto made = qv::platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=s=640x360:r=1,noise=alls=40:allf=t", "-frames:v", std::to_string(kFrames),
                (dir / "frame-%04d.png").string()}});
  return made && made->status.success();
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::stoi(argv[1]) : 5;
  qv::test::TempEnv env("game-scene-split-bench");
  const fs::path frames_dir = env.root() / "frames";
  if (!make_frames(frames_dir)) {
    std::fprintf(stderr, "ffmpeg could not make the frames\n");
    return 1;
  }
  std::vector<SceneFrame> classified;
  for (int i = 0; i < kFrames; i += static_cast<int>(kFrameStep)) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", i + 1);
    classified.push_back({static_cast<double>(i), frames_dir / name});
  }

  int run_number = 0;
  const auto classify = [&](CpuSplit split) {
    auto session = create_cpu_classifier_session(split);
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      std::exit(1);
    }
    const fs::path checkpoints = env.root() / ("run-" + std::to_string(++run_number));
    fs::create_directories(checkpoints);
    auto results = classify_frame_batches(**session, classified, kBackendCpu, checkpoints, {});
    if (!results) {
      std::fprintf(stderr, "%s\n", results.error().c_str());
      std::exit(1);
    }
    fs::remove_all(checkpoints);
  };

  const unsigned cpus = std::thread::hardware_concurrency();
  const CpuSplit reference{.sessions = 1, .threads = 0};
  std::vector<CpuSplit> splits = {{1, 1}, {4, 1}, {8, 1}, {cpus, 1}, {4, 2}, {2, 4}};
  const CpuSplit chosen = default_cpu_split();
  std::printf("%zu frames classified in batches of %zu; %u processors; default split %zu x %d threads\n",
              classified.size(), kBatchSize, cpus, chosen.sessions, chosen.threads);
  std::printf("%-24s %12s %12s %14s\n", "split", "median s", "1x default s", "ratio median");
  for (const CpuSplit split : splits) {
    const auto m = qv::test::median_of_pairs([&] { classify(split); }, [&] { classify(reference); }, pairs);
    std::printf("%2zu session(s) x %d thread%s %12.3f %12.3f %14.3f\n", split.sessions, split.threads,
                split.threads == 1 ? " " : "s", m.ours_s, m.reference_s, m.ratio);
  }
  return 0;
}
