// A batch export of N highlights against the same N ffmpeg command lines
// started directly (posix_spawn and waitpid, nothing else), in the same run,
// in alternating turns over R rounds. What the batch adds beyond its ffmpeg
// runs (checks, names, the folder, spawning through the process layer, the
// analysis and text files written durably) is the difference, per clip.
//
// A loaded machine makes ffmpeg's own run time swing by more than the whole
// budget, so the same comparison runs again with a stand-in for ffmpeg (a
// shell script that only creates its output file), where the difference is
// the batch's own cost almost alone. The stand-in part is this program
// started again with QUORVANE_FFMPEG_PATH set, since ffmpeg is looked up once
// per process.
//
// usage: batch_export_bench [clips = 20] [rounds = 5]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clip_export/batch_export.h"
#include "clip_render/renderer_runtime.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::json::Value;

constexpr double kClipSeconds = 1.0;
constexpr double kClipSpacing = 3.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool spawn_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::stoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const bool stand_in = argc > 3 && std::string_view(argv[3]) == "--stand-in";
  qv::test::ScratchDir work("batch-export-bench");
  const fs::path source = work.path() / "match.mp4";
  const std::string duration = std::to_string(static_cast<int>(clips * kClipSpacing + 2));
  if (stand_in) {
    std::ofstream(source) << "stand-in";
  }
  auto made = stand_in ? qv::platform::run_process({.argv = {"true"}}) : qv::platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                "testsrc2=size=320x240:rate=30:duration=" + duration, "-f", "lavfi", "-i",
                "sine=frequency=440:duration=" + duration, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                "veryfast", "-g", "60", "-c:a", "aac", "-shortest", source.string()}});
  if (!made || !made->status.success()) {
    std::fprintf(stderr, "could not make the source video\n");
    return 1;
  }
  Value highlights = Value::array();
  for (int i = 0; i < clips; ++i) {
    const double start = 1.0 + i * kClipSpacing;
    highlights.push_back({{"title", "Clip " + std::to_string(i + 1)}, {"start_sec", start},
                          {"end_sec", start + kClipSeconds}, {"score", 0.8}});
  }
  const fs::path out = work.path() / "out";
  const fs::path direct_dir = work.path() / "direct";
  fs::create_directories(out);
  fs::create_directories(direct_dir);
  const qv::clip_export::BatchExportHighlightsRequest request{
      source.string(), out.string(), {Value{{"job_id", "bench"}, {"highlights", highlights}}, {}, {}}, "match.mp4"};
  const std::string ffmpeg = qv::render::locate_ffmpeg().string();

  const auto run_direct = [&]() -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < clips; ++i) {
      const double clip_start = 1.0 + i * kClipSpacing;
      std::vector<std::string> args{ffmpeg};
      for (auto& arg : qv::clip_export::batch_clip_ffmpeg_args(fs::canonical(source), clip_start,
                                                                clip_start + kClipSeconds,
                                                                direct_dir / ("clip" + std::to_string(i) + ".mp4"))) {
        args.push_back(std::move(arg));
      }
      if (!spawn_and_wait(args)) return std::nullopt;
    }
    return seconds_since(start);
  };
  const auto run_batch = [&]() -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    auto folder = qv::clip_export::batch_export_highlights(request);
    const double seconds = seconds_since(start);
    if (!folder) {
      std::fprintf(stderr, "batch export failed: %s\n", folder.error().c_str());
      return std::nullopt;
    }
    fs::remove_all(*folder);
    return seconds;
  };

  double best_direct = 1e9;
  double best_batch = 1e9;
  std::vector<double> overheads_ms;
  for (int round = 0; round < rounds; ++round) {
    // Turns alternate, so neither side always runs on a warmer machine.
    std::optional<double> direct;
    std::optional<double> batch;
    if (round % 2 == 0) {
      direct = run_direct();
      batch = run_batch();
    } else {
      batch = run_batch();
      direct = run_direct();
    }
    if (!direct || !batch) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    overheads_ms.push_back((*batch - *direct) / clips * 1000.0);
    std::printf("round %d: direct ffmpeg runs %.3f s, batch export %.3f s, %+.1f ms per clip\n", round + 1, *direct,
                *batch, overheads_ms.back());
    best_direct = std::min(best_direct, *direct);
    best_batch = std::min(best_batch, *batch);
  }
  std::sort(overheads_ms.begin(), overheads_ms.end());
  const double best_overhead_ms = (best_batch - best_direct) / clips * 1000.0;
  const double median_ms = overheads_ms[overheads_ms.size() / 2];
  std::printf("%s: %d clips of %.1f s, %d rounds: best direct %.3f s, best batch %.3f s (ratio %.3f)\n",
              stand_in ? "stand-in for ffmpeg" : "real ffmpeg", clips,
              kClipSeconds, rounds, best_direct, best_batch, best_batch / best_direct);
  std::printf("overhead per clip: %.1f ms between the bests, %.1f ms median of the rounds (target < 50 ms: %s)\n",
              best_overhead_ms, median_ms, std::max(best_overhead_ms, median_ms) < 50.0 ? "met" : "not met");
  if (stand_in) return 0;

  const fs::path script = work.path() / "ffmpeg-stand-in";
  std::ofstream(script) << "#!/bin/sh\nfor a; do last=\"$a\"; done\n: > \"$last\"\n";
  fs::permissions(script, fs::perms::owner_all);
  std::fflush(stdout);
  auto again = qv::platform::ChildProcess::spawn(
      {.argv = {fs::read_symlink("/proc/self/exe").string(), std::to_string(clips), std::to_string(rounds * 4),
                "--stand-in"},
       .extra_env = {{"QUORVANE_FFMPEG_PATH", script.string()}},
       .on_stdout_line = [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); }});
  if (!again || !again->wait()) return 1;
  return 0;
}
