// The media core side by side with the ffmpeg CLI on the same fixture, in one
// run: exact clip, mono 16 kHz WAV, analysis frames (1 fps at 360p) and one
// thumbnail. Wall time (the CLI runs as a child process). At the end the
// core/CLI ratio of each pair is printed.
//
// The fixture, a 20-minute 1080p30 H.264 + AAC video, is made once into
// $QV_BENCH_DIR (default: ./core-bench-fixtures under the working folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_core.h"

namespace fs = std::filesystem;

namespace {

constexpr double kClipStartSec = 600.0;
constexpr double kClipLengthSec = 30.0;
constexpr double kThumbSec = 700.0;

int run(const std::vector<std::string>& argv) {
  qv::platform::SpawnOptions options;
  options.argv = argv;
  auto child = qv::platform::ChildProcess::spawn(std::move(options));
  if (!child) return -1;
  auto status = child->wait();
  return status && status->code ? *status->code : -1;
}

fs::path bench_dir() {
  const char* dir = std::getenv("QV_BENCH_DIR");
  fs::path path = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::current_path() / "core-bench-fixtures";
  fs::create_directories(path);
  return path;
}

// One minute encoded once, then joined twenty times by stream copy.
const std::string& fixture() {
  static const std::string path = [] {
    fs::path dir = bench_dir();
    fs::path full = dir / "twenty_min_1080p.mp4";
    if (fs::exists(full)) return full.string();
    fs::path minute = dir / "one_min_1080p.mp4";
    run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=60", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", minute.string()});
    fs::path list = dir / "list.txt";
    {
      std::ofstream out(list);
      for (int i = 0; i < 20; ++i) out << "file '" << minute.string() << "'\n";
    }
    fs::path temp = dir / "twenty_min_1080p.tmp.mp4";
    run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c",
         "copy", temp.string()});
    fs::rename(temp, full);
    return full.string();
  }();
  return path;
}

fs::path scratch(const std::string& name) {
  fs::path p = bench_dir() / "out" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::map<std::string, double>& seconds_by_name() {
  static std::map<std::string, double> m;
  return m;
}

// Times `body` per iteration and keeps the mean for the ratio table.
template <typename Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError(("failed: " + name + " " + qv_last_error()).c_str());
  }
  seconds_by_name()[name] = total / static_cast<double>(state.iterations());
}

void BM_clip_core(benchmark::State& state) {
  std::string out = (scratch("clip_core") / "clip.mp4").string();
  timed(state, "clip_core", [&] {
    return qv_export_highlight_clip(fixture().c_str(), out.c_str(), kClipStartSec, kClipStartSec + kClipLengthSec) == 0;
  });
}

void BM_clip_cli(benchmark::State& state) {
  std::string out = (scratch("clip_cli") / "clip.mp4").string();
  timed(state, "clip_cli", [&] {
    return run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", std::to_string(kClipStartSec), "-i",
                fixture(), "-t", std::to_string(kClipLengthSec), "-c", "copy", out}) == 0;
  });
}

void BM_wav_core(benchmark::State& state) {
  std::string out = (scratch("wav_core") / "a.wav").string();
  timed(state, "wav_core", [&] { return qv_extract_audio_wav(fixture().c_str(), out.c_str(), 16000, nullptr) == 0; });
}

void BM_wav_cli(benchmark::State& state) {
  std::string out = (scratch("wav_cli") / "a.wav").string();
  timed(state, "wav_cli", [&] {
    return run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", fixture(), "-vn", "-ac", "1", "-ar", "16000",
                "-c:a", "pcm_s16le", out}) == 0;
  });
}

void BM_frames_core(benchmark::State& state) {
  fs::path dir = scratch("frames_core");
  timed(state, "frames_core", [&] {
    int count = 0;
    return qv_extract_analysis_frames(fixture().c_str(), dir.c_str(), 1.0, 360, 0, nullptr, nullptr, nullptr,
                                      &count) == 0;
  });
}

void BM_frames_cli(benchmark::State& state) {
  fs::path dir = scratch("frames_cli");
  timed(state, "frames_cli", [&] {
    return run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", fixture(), "-vf", "fps=1,scale=-2:360",
                (dir / "out%05d.png").string()}) == 0;
  });
}

void BM_thumb_core(benchmark::State& state) {
  std::string out = (scratch("thumb_core") / "t.jpg").string();
  timed(state, "thumb_core", [&] { return qv_extract_thumbnail(fixture().c_str(), out.c_str(), kThumbSec, 1280) == 0; });
}

void BM_thumb_cli(benchmark::State& state) {
  std::string out = (scratch("thumb_cli") / "t.jpg").string();
  timed(state, "thumb_cli", [&] {
    return run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", std::to_string(kThumbSec), "-i", fixture(),
                "-frames:v", "1", out}) == 0;
  });
}

BENCHMARK(BM_clip_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_clip_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_wav_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_wav_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_frames_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_frames_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_thumb_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_thumb_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  qv_set_session_log_path((bench_dir() / "bench.log").c_str());
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = seconds_by_name();
  const char* pairs[][3] = {{"clip", "1.1"}, {"wav", "1.0"}, {"frames", "0.6"}, {"thumb", "0.5"}};
  for (const auto& p : pairs) {
    std::string core = std::string(p[0]) + "_core";
    std::string cli = std::string(p[0]) + "_cli";
    if (s.count(core) == 0 || s.count(cli) == 0 || s.at(cli) <= 0) continue;
    std::printf("%-7s core %.3f s  cli %.3f s  ratio %.2f (target <= %s)\n", p[0], s.at(core), s.at(cli),
                s.at(core) / s.at(cli), p[1]);
  }
  return 0;
}
