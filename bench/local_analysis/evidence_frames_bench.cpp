// The analysis's media work on a recording with a long key-frame interval at a
// high bitrate (default 10 minutes of 1080p30 at about 70 Mbit/s, a key frame
// every 10 s), against the ffmpeg command lines that make the same frames and
// thumbnails, in the same run.
//
// First whole analyses with instant stand-ins for the model servers (three by
// default): the wall time of every step, the evidence step's share of the
// whole (target under 10 %) and, inside the evidence step, the clips' model
// requests as the progress table timed them and the time left waiting for
// frames. Then, in pairs, the analysis's two media jobs on the same file
// against their command-line twins:
//   - the 1 fps 360p PNG frames (the frame step's call of the media core)
//     against ffmpeg selecting the first frame of every second;
//   - the focused frames of the analysis's clips (the evidence step over the
//     same clip windows, with an instant model) against one ffmpeg per clip
//     seeking to the clip and selecting the frame of every focused time.
// The two sides take turns at going first. Prints each pair with the CPU
// time of both sides (user + system: this process for the media core, the
// ended children for the command lines) and the machine's load, then the
// median wall and CPU ratios (wall target at most 1.0, frames CPU 0.65).
//
// The fixture is kept in <build>/bench-cache and made again only when missing.
//
//   evidence_frames_bench [minutes] [pairs] [analyses]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local_analysis/analysis_json.h"
#include "local_analysis/core_binding.h"
#include "local_smart_clip/precision/precision_stage.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "timed_analysis.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::app;
using qv::bench::Clock;
using qv::bench::seconds_since;
using nlohmann::json;

constexpr double kFps = 30.0;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool run(const std::vector<std::string>& argv) {
  auto done = qv::platform::run_process({.argv = argv});
  return done && done->status.success();
}

bool make_fixture(const fs::path& video, int minutes) {
  return run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=s=1920x1080:r=30,noise=alls=30:allf=t", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", std::to_string(minutes * 60), "-c:v", "libx264",
              "-preset", "ultrafast", "-x264-params", "keyint=300:min-keyint=300:scenecut=0", "-b:v", "70M",
              "-maxrate", "70M", "-bufsize", "140M", "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()});
}

// The model's answers with one highlight a little after every 2.5 minutes.
json stage_answers(int minutes) {
  json answers = qv::test::smart_clip_stage_answers(30.0);
  for (json& answer : answers) {
    json& content = answer["content_json"];
    if (!content.contains("highlights")) continue;
    const json one = content["highlights"][0];
    content["highlights"] = json::array();
    for (int start = 40; start + 40 < minutes * 60; start += 150) {
      json h = one;
      h["start_sec"] = start;
      h["end_sec"] = start + 25;
      content["highlights"].push_back(h);
    }
  }
  return answers;
}

struct Window {
  double start;
  double end;
};

// The clip windows of the analysis's result.
std::vector<Window> clip_windows(const fs::path& understanding) {
  std::vector<Window> windows;
  auto doc = read_json_file(understanding);
  if (!doc || !doc->is_object() || !doc->contains("clips")) return windows;
  for (const auto& clip : (*doc)["clips"]) {
    windows.push_back({clip.value("source_start_ms", 0.0) / 1000.0, clip.value("source_end_ms", 0.0) / 1000.0});
  }
  return windows;
}

// The frame step's work: the media core's 1 fps 360p frames.
bool core_frames(const fs::path& video, const fs::path& dir) {
  fs::create_directories(dir);
  return core_extract_analysis_frames(video, dir, 1.0, 360, false, nullptr, nullptr, nullptr).has_value();
}

// The first frame at or after every whole second (1 ms early), 360 high, RGB PNG.
bool cli_frames(const fs::path& video, const fs::path& dir) {
  fs::create_directories(dir);
  return run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", video.string(), "-vf",
              "select='isnan(prev_selected_t)+gte(floor(t+0.001)-floor(prev_selected_t+0.001),1)',scale=-2:360",
              "-fps_mode", "passthrough", "-pix_fmt", "rgb24", (dir / "frame-%06d.png").string()});
}

// The evidence step over the windows with an instant model: its focused frames.
bool core_thumbnails(const fs::path& video, const fs::path& work, const std::vector<Window>& windows,
                     const std::string& llm_base) {
  json understanding{{"clips", json::array()}};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    understanding["clips"].push_back({{"clip_id", "clip-" + std::to_string(i + 1)},
                                      {"source_start_ms", std::llround(windows[i].start * 1000)},
                                      {"source_end_ms", std::llround(windows[i].end * 1000)}});
  }
  fs::create_directories(work);
  qv::smart_clip::PrecisionStageInputs in;
  in.base_url = llm_base;
  in.retries = 0;
  in.source_video = video;
  in.work_dir = work;
  in.game_name = "Arena Legends";
  if (!qv::smart_clip::run_single_clip_precision(in, understanding)) return false;
  for (const auto& clip : understanding["clips"]) {
    if (clip["precision"].value("frame_source", "") != "focused_extract") return false;
  }
  return true;
}

// One ffmpeg per clip: a fast seek shortly before the clip, then the first
// frame at or after 40 ms before every focused time, 1280 wide JPEG.
bool cli_thumbnails(const fs::path& video, const fs::path& dir, const std::vector<Window>& windows) {
  fs::create_directories(dir);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto times = qv::smart_clip::focused_frame_times(windows[i].start, windows[i].end);
    std::ostringstream select;
    select.precision(6);
    select << std::fixed << "select='";
    for (std::size_t k = 0; k < times.size(); ++k) {
      select << (k == 0 ? "" : "+") << "between(t," << times[k] - 0.04 << "," << times[k] - 0.04 + 0.999 / kFps
             << ")";
    }
    select << "',scale=1280:-2";
    const double seek = std::max(0.0, times.front() - 1.0);
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", std::to_string(seek), "-i", video.string(),
              "-copyts", "-vf", select.str(), "-fps_mode", "passthrough", "-frames:v", std::to_string(times.size()),
              "-q:v", "3", (dir / ("clip-" + std::to_string(i + 1) + "-%03d.jpg")).string()})) {
      return false;
    }
  }
  return true;
}

// The CPU time of the ended children so far, in seconds.
double children_cpu_sec() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// <build>/bench-cache, beside the folder of this program.
fs::path cache_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::temp_directory_path() / "qv-bench-cache" : exe.parent_path().parent_path() / "bench-cache";
}

struct EvidenceFigures {
  double share = 0.0;      // the evidence step's stage messages over the whole analysis
  double row_share = 0.0;  // its progress-table row over the whole analysis
  double requests = 0.0;   // the clips' request rows inside it
};

// One whole analysis in <root>: its step table and what the evidence step spent.
std::optional<EvidenceFigures> timed_run(const fs::path& video, const fs::path& root, const std::string& llm_base,
                                         int run) {
  const qv::bench::TimedAnalysis analysis = qv::bench::run_timed_analysis(video, root, {.llm_base_url = llm_base});
  if (!analysis.files) {
    std::fprintf(stderr, "analysis failed: %s\n", analysis.files.error().c_str());
    return std::nullopt;
  }
  const double total = analysis.total_sec;
  auto step_sec = analysis.step_sec;
  EvidenceFigures f;
  std::size_t requests = 0;
  for (const auto& row : analysis.rows) {
    if (row.step.starts_with("single_clip_precision/") && row.step.ends_with("/request")) {
      f.requests += row.seconds();
      ++requests;
    }
  }
  const double evidence = step_sec["evidence"];
  f.share = evidence / total;
  f.row_share = analysis.row_sec("single_clip_precision") / total;
  std::printf("analysis %d: %.3f s\n", run, total);
  auto step_cpu = analysis.step_cpu_sec;
  double total_cpu = 0.0;
  for (const auto& [step, cpu] : step_cpu) total_cpu += cpu;
  std::printf("  %-20s %10s %8s %10s %8s\n", "step", "wall s", "share", "CPU s", "share");
  for (const std::string& step : analysis.order) {
    std::printf("  %-20s %10.3f %7.1f%% %10.3f %7.1f%%\n", step.c_str(), step_sec[step], 100.0 * step_sec[step] / total,
                step_cpu[step], 100.0 * step_cpu[step] / total_cpu);
  }
  std::printf("  evidence step %.3f s (its row %.3f s): %zu model requests %.3f s, the rest %.3f s\n", evidence,
              analysis.row_sec("single_clip_precision"), requests, f.requests, evidence - f.requests);
  std::printf("  evidence step share %.1f%% of the whole analysis (its row %.1f%%; target under 10%%)\n",
              100.0 * f.share, 100.0 * f.row_share);
  std::fflush(stdout);
  return f;
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::stoi(argv[1]) : 10;
  const int pairs = argc > 2 ? std::max(0, std::stoi(argv[2])) : 3;
  const int analyses = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
  qv::test::TempEnv env("evidence-bench");
  std::error_code ec;
  fs::create_directories(cache_dir(), ec);
  const fs::path video = cache_dir() / ("evidence-" + std::to_string(minutes) + "min-1080p30-g300-70M.mp4");
  auto started = Clock::now();
  if (!fs::is_regular_file(video, ec)) {
    const fs::path partial = video.string() + ".partial.mp4";
    if (!make_fixture(partial, minutes) || (fs::rename(partial, video, ec), ec)) {
      std::fprintf(stderr, "ffmpeg could not make the fixture\n");
      return 1;
    }
  }
  std::printf("fixture: %d min 1920x1080 %g fps, key frame every 10 s, %.0f Mbit/s, ready in %.1f s (%s)\n", minutes,
              kFps, static_cast<double>(fs::file_size(video)) * 8 / (minutes * 60.0) / 1e6, seconds_since(started),
              video.c_str());

  qv::test::StubServer llm({.script = "llm_stub.py", .answers = stage_answers(minutes)});
  std::vector<double> shares, row_shares;
  for (int a = 0; a < analyses; ++a) {
    const auto figures = timed_run(video, env.root() / ("analysis-" + std::to_string(a)), llm.base_url() + "/v1", a + 1);
    if (!figures) return 1;
    shares.push_back(figures->share);
    row_shares.push_back(figures->row_share);
  }
  std::printf("evidence step share over %d analyses: median %.1f%% (min %.1f%%, max %.1f%%; rows median %.1f%%; "
              "target under 10%%)\n",
              analyses, 100.0 * median(shares), 100.0 * *std::min_element(shares.begin(), shares.end()),
              100.0 * *std::max_element(shares.begin(), shares.end()), 100.0 * median(row_shares));
  const std::vector<Window> windows =
      clip_windows(env.root() / "analysis-0" / "tasks" / "bench" / "single-clip-understanding.json");
  std::size_t focused = 0;
  for (const Window& w : windows) focused += qv::smart_clip::focused_frame_times(w.start, w.end).size();
  std::printf("%zu clips, %zu focused frames:", windows.size(), focused);
  for (const Window& w : windows) std::printf(" %.2f-%.2f", w.start, w.end);
  std::printf(" s\n");
  if (windows.empty()) {
    std::fprintf(stderr, "the analysis kept no clip\n");
    return 1;
  }

  std::vector<double> ratios;
  std::vector<double> frame_ratios;
  std::vector<double> thumb_ratios;
  std::vector<double> frame_cpu_ratios;
  std::vector<double> loads;
  std::printf("%-5s %10s %10s %10s %10s %8s %12s %12s %12s %12s %6s\n", "pair", "core fr s", "cli fr s", "core th s",
              "cli th s", "ratio", "core fr CPU", "cli fr CPU", "core th CPU", "cli th CPU", "load");
  // Each pair takes turns: ours first in one pair, the command lines first
  // in the next, so neither side always meets the warmer page cache.
  bool ours_first = true;
  for (int p = 0; p < pairs; ++p) {
    const fs::path dir = env.root() / ("pair-" + std::to_string(p));
    double core_fr = 0, core_th = 0, cli_fr = 0, cli_th = 0, core_th_cpu = 0, cli_th_cpu = 0;
    double core_fr_cpu = 0, cli_fr_cpu = 0;
    bool ok = true;
    qv::test::run_in_turns(
        ours_first,
        [&] {
          auto t = Clock::now();
          const double fr_cpu = qv::bench::process_cpu_sec();
          ok = ok && core_frames(video, dir / "core-frames");
          core_fr = seconds_since(t);
          core_fr_cpu = qv::bench::process_cpu_sec() - fr_cpu;
          t = Clock::now();
          const double cpu = qv::bench::process_cpu_sec();
          ok = ok && core_thumbnails(video, dir / "core-evidence" / "bench", windows, llm.base_url() + "/v1");
          core_th = seconds_since(t);
          core_th_cpu = qv::bench::process_cpu_sec() - cpu;
        },
        [&] {
          auto t = Clock::now();
          const double fr_cpu = children_cpu_sec();
          ok = ok && cli_frames(video, dir / "cli-frames");
          cli_fr = seconds_since(t);
          cli_fr_cpu = children_cpu_sec() - fr_cpu;
          t = Clock::now();
          const double cpu = children_cpu_sec();
          ok = ok && cli_thumbnails(video, dir / "cli-thumbs", windows);
          cli_th = seconds_since(t);
          cli_th_cpu = children_cpu_sec() - cpu;
        });
    if (!ok) {
      std::fprintf(stderr, "pair %d failed\n", p + 1);
      return 1;
    }
    if (files_in(dir / "cli-thumbs") != focused) {
      std::fprintf(stderr, "the command lines made %zu thumbnails, not %zu\n", files_in(dir / "cli-thumbs"), focused);
      return 1;
    }
    frame_ratios.push_back(core_fr / cli_fr);
    thumb_ratios.push_back(core_th / cli_th);
    ratios.push_back((core_fr + core_th) / (cli_fr + cli_th));
    frame_cpu_ratios.push_back(core_fr_cpu / cli_fr_cpu);
    double load[1] = {0};
    loads.push_back(getloadavg(load, 1) == 1 ? load[0] : -1.0);
    std::printf("%-5d %10.3f %10.3f %10.3f %10.3f %8.3f %12.3f %12.3f %12.3f %12.3f %6.1f\n", p + 1, core_fr, cli_fr,
                core_th, cli_th, ratios.back(), core_fr_cpu, cli_fr_cpu, core_th_cpu, cli_th_cpu, loads.back());
    std::fflush(stdout);
    fs::remove_all(dir);
  }
  if (pairs == 0) return 0;
  std::printf("median ratios: frames %.3f, thumbnails %.3f, media work %.3f (target <= 1.0); frames CPU %.3f "
              "(target <= 0.65); load %.1f\n",
              median(frame_ratios), median(thumb_ratios), median(ratios), median(frame_cpu_ratios), median(loads));
  return 0;
}
