// The media core side by side with the ffmpeg CLI doing the same job on the
// same fixture, in one run: exact 60 s clip (from a 20-minute and a 2-minute
// file), mono 16 kHz WAV, analysis frames (1 fps at 360p, from both files,
// and with the frame step's derived images), one thumbnail at
// the core's output size, and the proxy (1 fps, short side 480) with the
// core's rate control, GOP, audio copy and fragmented output.
//
// Both sides run as child processes under GNU time (the core through
// core_bench_runner), so process start, library loading, wall time, CPU time
// and peak memory are measured alike. Each iteration runs one pair, the two
// sides taking turns going first; the table at the end reports the median of
// the per-pair ratios and the median load. For context, the clip and the
// WAV also run with the core called in this process, as the application
// calls it (its libraries already loaded; wall and CPU time only).
//
// The fixtures (1080p30 H.264 + AAC, 20 and 2 minutes) are made once into
// $QV_BENCH_DIR (default: ./core-bench-fixtures under the working folder).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <ctime>

#include "quorvane/platform/process.h"
#include "quorvane_core.h"
#include "quorvane_test/bench_timing.h"

namespace fs = std::filesystem;

namespace {

constexpr double kLongClipStartSec = 600.0;
constexpr double kShortClipStartSec = 30.0;
constexpr double kClipLengthSec = 60.0;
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

// One minute encoded once, then joined `minutes` times by stream copy.
std::string joined_fixture(int minutes) {
  fs::path dir = bench_dir();
  fs::path full = dir / (minutes == 20 ? std::string("twenty_min_1080p.mp4") : std::to_string(minutes) + "_min_1080p.mp4");
  if (fs::exists(full)) return full.string();
  fs::path minute = dir / "one_min_1080p.mp4";
  if (!fs::exists(minute)) {
    fs::path temp = dir / "one_min_1080p.tmp.mp4";
    run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=60", "-ac", "2", "-c:v", "libx264", "-preset", "veryfast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4", temp.string()});
    fs::rename(temp, minute);
  }
  fs::path list = dir / ("list" + std::to_string(minutes) + ".txt");
  {
    std::ofstream out(list);
    for (int i = 0; i < minutes; ++i) out << "file '" << minute.string() << "'\n";
  }
  fs::path temp = dir / (full.stem().string() + ".tmp.mp4");
  run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c",
       "copy", "-f", "mp4", temp.string()});
  fs::rename(temp, full);
  return full.string();
}

const std::string& long_fixture() {
  static const std::string path = joined_fixture(20);
  return path;
}

const std::string& short_fixture() {
  static const std::string path = joined_fixture(2);
  return path;
}

fs::path scratch(const std::string& name) {
  fs::path p = bench_dir() / "out" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

fs::path runner() {
  const char* self = std::getenv("QV_BENCH_RUNNER");
  return self != nullptr && *self != '\0' ? fs::path(self) : fs::path("core_bench_runner");
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

struct Usage {
  double wall_s = 0;
  double cpu_s = 0;  // user + system of the child
  double peak_mib = 0;
  double load = 0;  // the machine's 1-minute load average as the run ended
};

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Runs argv under GNU time: wall time, CPU time and peak memory of the child.
bool measured(const std::string& name, const std::vector<std::string>& argv, Usage& usage) {
  fs::path report = bench_dir() / "out" / (name + ".time");
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%U %S %M", "-o", report.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  auto start = std::chrono::steady_clock::now();
  bool ok = run(full) == 0;
  usage.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(report);
  double user = 0, sys = 0, kb = 0;
  in >> user >> sys >> kb;
  usage.cpu_s = user + sys;
  usage.peak_mib = kb / 1024.0;
  return ok;
}

// One compared job: the core's command line and the CLI's twin.
struct Pair {
  std::string name;
  std::string goal;  // of the wall-time ratio, for the table
  std::vector<std::string> (*core)(const fs::path& out);
  std::vector<std::string> (*cli)(const fs::path& out);
  bool (*in_process)(const fs::path& out) = nullptr;  // replaces `core` when set
};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The core called here; peak memory is not measured (left 0).
bool measured_in_process(bool (*body)(const fs::path&), const fs::path& out, Usage& usage) {
  const double cpu = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body(out);
  usage.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.cpu_s = process_cpu_seconds() - cpu;
  return ok;
}

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> clip_core(const std::string& in, double start, const fs::path& out) {
  return {runner().string(), "clip", in, (out / "clip.mp4").string(), num(start), num(start + kClipLengthSec)};
}

std::vector<std::string> clip_cli(const std::string& in, double start, const fs::path& out) {
  return ffmpeg({"-ss", num(start), "-i", in, "-t", num(kClipLengthSec), "-c", "copy", (out / "clip.mp4").string()});
}

// The core's analysis frames: the first frame at or after every whole second
// (1 ms early), 360 high, RGB PNG. The "+derived" row is the frame step's
// call, which also writes each frame's grey thumbnail and request JPEG (the
// command line makes the PNG files only).
std::vector<std::string> frames_cli(const std::string& in, const fs::path& out) {
  return ffmpeg({"-i", in, "-vf",
                 "select='isnan(prev_selected_t)+gte(floor(t+0.001)-floor(prev_selected_t+0.001),1)',scale=-2:360",
                 "-fps_mode", "passthrough", "-pix_fmt", "rgb24", (out / "frame-%06d.png").string()});
}

// The core's thumbnail: longest side 1280 (bicubic), full-range JPEG at q 3.
constexpr const char* kThumbFilter = "scale=1280:720:flags=bicubic,format=yuvj420p";

const Pair kPairs[] = {
    {"clip 60 s of 20 min", "0.8", [](const fs::path& o) { return clip_core(long_fixture(), kLongClipStartSec, o); },
     [](const fs::path& o) { return clip_cli(long_fixture(), kLongClipStartSec, o); }},
    {"clip 60 s of 2 min", "0.8", [](const fs::path& o) { return clip_core(short_fixture(), kShortClipStartSec, o); },
     [](const fs::path& o) { return clip_cli(short_fixture(), kShortClipStartSec, o); }},
    {"wav 16 kHz mono", "0.75",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "wav", long_fixture(), (o / "a.wav").string(), "16000"};
     },
     [](const fs::path& o) {
       return ffmpeg({"-i", long_fixture(), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                      (o / "a.wav").string()});
     }},
    {"analysis frames", "cpu 0.65, memory 1",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "frames", long_fixture(), o.string(), "1"};
     },
     [](const fs::path& o) { return frames_cli(long_fixture(), o); }},
    {"analysis frames 2 min", "cpu 0.65, memory 1",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "frames", short_fixture(), o.string(), "1"};
     },
     [](const fs::path& o) { return frames_cli(short_fixture(), o); }},
    {"analysis frames+derived", "-",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "frames-derived", long_fixture(), o.string(), "1"};
     },
     [](const fs::path& o) { return frames_cli(long_fixture(), o); }},
    {"thumbnail", "0.5",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "thumb", long_fixture(), (o / "t.jpg").string(),
                                       num(kThumbSec)};
     },
     [](const fs::path& o) {
       return ffmpeg({"-ss", num(kThumbSec), "-i", long_fixture(), "-frames:v", "1", "-vf", kThumbFilter, "-q:v",
                      "3", (o / "t.jpg").string()});
     }},
    {"clip, in process", "-", nullptr, [](const fs::path& o) { return clip_cli(long_fixture(), kLongClipStartSec, o); },
     [](const fs::path& o) {
       return qv_export_highlight_clip(long_fixture().c_str(), (o / "clip.mp4").c_str(), kLongClipStartSec,
                                       kLongClipStartSec + kClipLengthSec) == 0;
     }},
    {"wav, in process", "-", nullptr,
     [](const fs::path& o) {
       return ffmpeg({"-i", long_fixture(), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                      (o / "a.wav").string()});
     },
     [](const fs::path& o) {
       return qv_extract_audio_wav(long_fixture().c_str(), (o / "a.wav").c_str(), 16000, nullptr) == 0;
     }},
    {"proxy, one pipeline", "-",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "transcode", long_fixture(), (o / "p.mp4").string(), "-",
                                       "1", "480"};
     },
     nullptr},
    {"proxy, segments", "-",
     [](const fs::path& o) {
       return std::vector<std::string>{runner().string(), "transcode", long_fixture(), (o / "p.mp4").string(),
                                       (o / "work").string(), "1", "480"};
     },
     nullptr},
};

// The CLI twin of both proxy paths: x264 ultrafast at CRF 28 capped at
// 800 kbit/s (1600 kbit buffer), a key frame every second, the audio copied,
// fragmented MP4.
std::vector<std::string> proxy_cli(const fs::path& out) {
  return ffmpeg({"-i", long_fixture(), "-vf", "fps=1,scale=-2:480", "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                 "28", "-maxrate", "800k", "-bufsize", "1600k", "-g", "1", "-pix_fmt", "yuv420p", "-c:a", "copy",
                 "-movflags", "frag_keyframe+empty_moov+default_base_moof", (out / "p.mp4").string()});
}

struct PairResult {
  std::vector<Usage> core, cli;
};

std::map<std::string, PairResult>& results() {
  static std::map<std::string, PairResult> m;
  return m;
}

void BM_pair(benchmark::State& state, const Pair* pair) {
  auto cli = pair->cli != nullptr ? pair->cli : proxy_cli;
  PairResult& r = results()[pair->name];
  bool core_first = true;
  for (auto _ : state) {
    fs::path core_out = scratch("core");
    fs::path cli_out = scratch("cli");
    Usage core_use, cli_use;
    bool ok = true;
    auto run_core = [&] {
      ok = (pair->in_process != nullptr ? measured_in_process(pair->in_process, core_out, core_use)
                                        : measured("core", pair->core(core_out), core_use)) &&
           ok;
    };
    auto run_cli = [&] { ok = measured("cli", cli(cli_out), cli_use) && ok; };
    qv::test::run_in_turns(core_first, run_core, run_cli);
    core_use.load = cli_use.load = load_average();
    if (!ok) {
      state.SkipWithError(("failed: " + pair->name).c_str());
      break;
    }
    state.SetIterationTime(core_use.wall_s);
    r.core.push_back(core_use);
    r.cli.push_back(cli_use);
  }
}

// The median over pairs of core / cli for one measure.
double median_ratio(const PairResult& r, double Usage::*field) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < r.core.size(); ++i) {
    if (r.cli[i].*field > 0) ratios.push_back(r.core[i].*field / (r.cli[i].*field));
  }
  return qv::test::median(ratios);
}

double median_of(const std::vector<Usage>& v, double Usage::*field) {
  std::vector<double> values;
  for (const Usage& u : v) values.push_back(u.*field);
  return qv::test::median(values);
}

// QV_BENCH_PAIRS=<n> runs every pair n times.
int pairs_override() {
  const char* n = std::getenv("QV_BENCH_PAIRS");
  return n != nullptr ? std::atoi(n) : 0;
}

void register_pairs() {
  struct Rounds {
    const char* prefix;
    int count;
  };
  const Rounds rounds[] = {{"clip", 15}, {"wav", 9}, {"analysis", 3}, {"thumbnail", 15}, {"proxy", 3}};
  if (pairs_override() > 0) {
    for (const Pair& pair : kPairs) {
      benchmark::RegisterBenchmark(pair.name.c_str(), BM_pair, &pair)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(pairs_override());
    }
    return;
  }
  for (const Pair& pair : kPairs) {
    int count = 3;
    for (const Rounds& r : rounds) {
      if (pair.name.starts_with(r.prefix)) count = r.count;
    }
    benchmark::RegisterBenchmark(pair.name.c_str(), BM_pair, &pair)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qv_set_session_log_path((bench_dir() / "bench.log").c_str());
  setenv("QV_BENCH_DIR", bench_dir().c_str(), 1);  // the runner's log goes there too
  long_fixture();
  short_fixture();
  register_pairs();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nmedians of pairs (core / ffmpeg CLI):\n");
  for (const Pair& pair : kPairs) {
    auto it = results().find(pair.name);
    if (it == results().end() || it->second.core.empty()) continue;
    const PairResult& r = it->second;
    std::printf("%-20s pairs %2zu  wall core %.3f s cli %.3f s ratio %.2f  cpu core %.2f s cli %.2f s ratio %.2f",
                pair.name.c_str(), r.core.size(), median_of(r.core, &Usage::wall_s), median_of(r.cli, &Usage::wall_s),
                median_ratio(r, &Usage::wall_s), median_of(r.core, &Usage::cpu_s), median_of(r.cli, &Usage::cpu_s),
                median_ratio(r, &Usage::cpu_s));
    if (pair.in_process == nullptr) {
      std::printf("  peak core %.0f MiB cli %.0f MiB ratio %.2f", median_of(r.core, &Usage::peak_mib),
                  median_of(r.cli, &Usage::peak_mib), median_ratio(r, &Usage::peak_mib));
    }
    std::printf("  load %.1f (goal %s)\n", median_of(r.core, &Usage::load), pair.goal.c_str());
  }
  return 0;
}
