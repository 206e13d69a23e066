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
constexpr double kThumbSec = 600.0;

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

// Peak resident memory (kB) of the last measured child of each name.
std::map<std::string, long>& peak_kb_by_name() {
  static std::map<std::string, long> m;
  return m;
}

fs::path runner() {
  const char* self = std::getenv("QV_BENCH_RUNNER");
  return self != nullptr && *self != '\0' ? fs::path(self) : fs::path("core_bench_runner");
}

// Runs argv under GNU time so the core (through its runner) and the CLI are
// measured the same way: exit code, and the child's peak memory into `name`.
bool measured(const std::string& name, std::vector<std::string> argv) {
  fs::path report = bench_dir() / "out" / (name + ".time");
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  bool ok = run(full) == 0;
  std::ifstream in(report);
  long kb = 0;
  in >> kb;
  peak_kb_by_name()[name] = kb;
  return ok;
}

void BM_frames_core(benchmark::State& state) {
  fs::path dir = scratch("frames_core");
  timed(state, "frames_core", [&] { return measured("frames_core", {runner().string(), "frames", fixture(), dir.string(), "1"}); });
}

void BM_frames_cli(benchmark::State& state) {
  fs::path dir = scratch("frames_cli");
  timed(state, "frames_cli", [&] {
    return measured("frames_cli", {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", fixture(), "-vf",
                                   "fps=1,scale=-2:360", (dir / "out%05d.png").string()});
  });
}

void BM_thumb_core(benchmark::State& state) {
  std::string out = (scratch("thumb_core") / "t.jpg").string();
  timed(state, "thumb_core", [&] {
    return measured("thumb_core", {runner().string(), "thumb", fixture(), out, std::to_string(kThumbSec)});
  });
}

void BM_thumb_cli(benchmark::State& state) {
  std::string out = (scratch("thumb_cli") / "t.jpg").string();
  timed(state, "thumb_cli", [&] {
    return measured("thumb_cli", {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", std::to_string(kThumbSec),
                                  "-i", fixture(), "-frames:v", "1", out});
  });
}

// Proxy at 1 fps with a short side of 480: the single pipeline (no temp
// folder), the parallel segment path (temp folder), and the CLI.
void BM_proxy_single(benchmark::State& state) {
  std::string out = (scratch("proxy_single") / "p.mp4").string();
  timed(state, "proxy_single", [&] {
    return measured("proxy_single", {runner().string(), "transcode", fixture(), out, "-", "1", "480"});
  });
}

void BM_proxy_parallel(benchmark::State& state) {
  fs::path dir = scratch("proxy_parallel");
  timed(state, "proxy_parallel", [&] {
    return measured("proxy_parallel", {runner().string(), "transcode", fixture(), (dir / "p.mp4").string(),
                                       (dir / "work").string(), "1", "480"});
  });
}

void BM_proxy_cli(benchmark::State& state) {
  std::string out = (scratch("proxy_cli") / "p.mp4").string();
  timed(state, "proxy_cli", [&] {
    return measured("proxy_cli", {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", fixture(), "-vf",
                                  "fps=1,scale=-2:480", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", out});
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
BENCHMARK(BM_proxy_single)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_proxy_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_proxy_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qv_set_session_log_path((bench_dir() / "bench.log").c_str());
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = seconds_by_name();
  const auto& kb = peak_kb_by_name();
  const char* pairs[][4] = {{"clip", "clip_core", "clip_cli", "1.1"},           {"wav", "wav_core", "wav_cli", "1.0"},
                            {"frames", "frames_core", "frames_cli", "0.6"},     {"thumb", "thumb_core", "thumb_cli", "0.5"},
                            {"proxy 1", "proxy_single", "proxy_cli", "-"},      {"proxy N", "proxy_parallel", "proxy_cli", "-"}};
  for (const auto& p : pairs) {
    std::string core = p[1];
    std::string cli = p[2];
    if (s.count(core) == 0 || s.count(cli) == 0 || s.at(cli) <= 0) continue;
    std::printf("%-8s core %.3f s  cli %.3f s  ratio %.2f (target <= %s)", p[0], s.at(core), s.at(cli),
                s.at(core) / s.at(cli), p[3]);
    if (kb.count(core) != 0 && kb.count(cli) != 0 && kb.at(cli) > 0) {
      std::printf("  peak memory core %ld MiB  cli %ld MiB  ratio %.2f", kb.at(core) / 1024, kb.at(cli) / 1024,
                  static_cast<double>(kb.at(core)) / static_cast<double>(kb.at(cli)));
    }
    std::printf("\n");
  }
  return 0;
}
