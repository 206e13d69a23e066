// The local analysis's own time against its media work, and the peak memory
// of the analysing process, for recordings of several lengths (default 10, 20
// and 60 minutes), with instant stand-ins for the model servers.
//
// Each analysis runs in a child process of its own, so its peak memory is
// that process's alone. Within the run, the media work is the time of its two
// media steps as the run's progress table recorded them (the 16 kHz audio and
// the 1 fps 360p frames); the own time is the rest of the analysis's wall
// time. Both come from the same run, so a changing load moves them together.
// Prints, per length, every step's wall time and peak memory, the own time
// over the media work (goal at most 0.5) and the own time per recorded
// minute; then how the own time per minute grows from the shortest to the
// longest recording (1.0 is linear) and the peak at each length (goal at most
// 1 GiB at 60 minutes). With several runs per length the medians are shown.
// Each run's line also gives the CPU time ratio and the machine's load, as
// the wall times of a shared machine move with it.
//
//   analysis_overhead_bench [minutes,... (10,20,60)] [fixture folder] [runs per length (1)]
//
// Fixture files already in the folder (recording-<minutes>min.mp4) are used
// as they are; missing ones are made there and kept, so later runs skip it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "timed_analysis.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool make_fixture(const fs::path& video, int minutes) {
  const std::string seconds = std::to_string(minutes * 60);
  fs::path partial = video;
  partial += ".partial.mp4";
  auto made = qv::platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "cellauto=s=256x144:rule=110:r=5", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
                "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                partial.string()}});
  if (!made || !made->status.success()) return false;
  std::error_code ec;
  fs::rename(partial, video, ec);
  return !ec;
}

// The child: one analysis of `video`, its figures written to `result` as
// "key value" lines ("step <wall s> <peak MiB> <CPU s> <name>" in the order they ran,
// "row <s> <name>" for the progress table's steps).
int analyse_one(const fs::path& video, const fs::path& result) {
  qv::test::TempEnv env("analysis-bench");
  // The stand-in logs each request by its size only: an instant model, not one
  // that spends its time writing megabytes of request bodies to its log.
  qv::test::StubServer llm({.script = "llm_stub.py",
                            .args = {"--log-body-max", "0"},
                            .answers = qv::test::smart_clip_stage_answers(45.0)});
  const qv::bench::TimedAnalysis analysis = qv::bench::run_timed_analysis(video, env.root(), llm.base_url() + "/v1");
  if (!analysis.files) {
    std::fprintf(stderr, "analysis failed: %s\n", analysis.files.error().c_str());
    return 1;
  }
  std::ofstream out(result);
  out << "status " << analysis.files->analysis_status << "\n";
  out << "total " << analysis.total_sec << "\n";
  out << "media " << analysis.media_sec() << "\n";
  for (const std::string& step : analysis.order) {
    out << "step " << analysis.step_sec.at(step) << " " << analysis.step_peak_mib.at(step) << " "
        << analysis.step_cpu_sec.at(step) << " " << step << "\n";
  }
  for (const qv::app::StepTimes& row : analysis.rows) out << "row " << row.seconds() << " " << row.step << "\n";
  // Resetting the peak between steps also resets the one the kernel reports
  // at exit, so the whole run's peak is the steps' highest.
  out << "peak " << analysis.peak_mib() << "\n";
  return out.good() ? 0 : 1;
}

struct RunFigures {
  std::string status;
  double total = 0, media = 0;
  double peak_mib = 0;  // the child's maximum resident size
  double cpu_sec = 0;   // the child's user and system time
  struct Step {
    std::string name;
    double wall = 0, peak_mib = 0, cpu = 0;
  };
  std::vector<Step> steps;
  std::map<std::string, double> rows;
  double own() const { return total - media; }
  double ratio() const { return own() / media; }
  double step(const std::string& name) const {
    for (const Step& s : steps) {
      if (s.name == name) return s.wall;
    }
    return 0.0;
  }
  // CPU time of the media steps (the stage messages' audio and frames) and of the rest.
  double media_cpu() const {
    double cpu = 0;
    for (const Step& s : steps) cpu += s.name == "audio" || s.name == "frames" ? s.cpu : 0.0;
    return cpu;
  }
  double own_cpu() const {
    double cpu = 0;
    for (const Step& s : steps) cpu += s.name == "audio" || s.name == "frames" ? 0.0 : s.cpu;
    return cpu;
  }
};

std::optional<RunFigures> run_child(const fs::path& video, const fs::path& result) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--analyse-one", video.string(), result.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  RunFigures run;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.cpu_sec = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream in(result);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, name;
    fields >> key;
    if (key == "status") {
      fields >> run.status;
    } else if (key == "total") {
      fields >> run.total;
    } else if (key == "media") {
      fields >> run.media;
    } else if (key == "step") {
      RunFigures::Step step;
      fields >> step.wall >> step.peak_mib >> step.cpu >> std::ws;
      std::getline(fields, step.name);
      run.steps.push_back(step);
    } else if (key == "row") {
      double sec = 0;
      fields >> sec >> std::ws;
      std::getline(fields, name);
      run.rows[name] = sec;
    } else if (key == "peak") {
      double peak = 0;
      fields >> peak;
      run.peak_mib = std::max(run.peak_mib, peak);
    }
  }
  if (run.media <= 0) return std::nullopt;
  return run;
}

// The machine's load over the last minute: the figures of a shared machine
// are read beside it.
double load_average() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

std::vector<int> parse_minutes(const std::string& list) {
  std::vector<int> minutes;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) minutes.push_back(std::max(1, std::stoi(item)));
  }
  return minutes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--analyse-one") return analyse_one(argv[2], argv[3]);

  const std::vector<int> lengths = parse_minutes(argc > 1 ? argv[1] : "10,20,60");
  qv::test::TempEnv env("analysis-bench-parent");
  const fs::path fixtures = argc > 2 ? fs::path(argv[2]) : env.root() / "fixtures";
  const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 1;
  std::error_code ec;
  fs::create_directories(fixtures, ec);

  struct Length {
    int minutes = 0;
    double ratio = 0, own = 0, media = 0, peak_mib = 0, cpu_ratio = 0;
  };
  std::vector<Length> summary;
  for (const int minutes : lengths) {
    const fs::path video = fixtures / ("recording-" + std::to_string(minutes) + "min.mp4");
    if (!fs::is_regular_file(video, ec) && !make_fixture(video, minutes)) {
      std::fprintf(stderr, "ffmpeg could not make the %d-minute fixture\n", minutes);
      return 1;
    }
    std::vector<RunFigures> figures;
    for (int r = 0; r < runs; ++r) {
      auto run = run_child(video, env.root() / "result.txt");
      if (!run) {
        std::fprintf(stderr, "the %d-minute analysis failed\n", minutes);
        return 1;
      }
      std::printf("%d min run %d: wall %.3f s, media steps %.3f s, own %.3f s, ratio %.3f, CPU ratio %.3f, peak %.0f MiB,"
                  " load %.1f\n",
                  minutes, r + 1, run->total, run->media, run->own(), run->ratio(), run->own_cpu() / run->media_cpu(),
                  run->peak_mib, load_average());
      std::fflush(stdout);
      figures.push_back(std::move(*run));
    }
    std::sort(figures.begin(), figures.end(),
              [](const RunFigures& a, const RunFigures& b) { return a.ratio() < b.ratio(); });
    const RunFigures& middle = figures[figures.size() / 2];
    std::printf("\n%d-minute recording (256x144 5 fps H.264 + AAC tone), status %s, middle run of %d:\n", minutes,
                middle.status.c_str(), runs);
    std::printf("  %-20s %10s %10s %10s\n", "step", "wall s", "CPU s", "peak MiB");
    for (const auto& s : middle.steps) {
      std::printf("  %-20s %10.3f %10.3f %10.0f\n", s.name.c_str(), s.wall, s.cpu, s.peak_mib);
    }
    std::printf("  media steps: audio_extract %.3f s, frame_extract %.3f s\n", middle.rows.count("audio_extract")
                ? middle.rows.at("audio_extract") : 0.0, middle.rows.count("frame_extract")
                ? middle.rows.at("frame_extract") : 0.0);
    // Voice detection runs in the speech step (the tone leaves nothing to
    // transcribe), the classifier in the sessions step.
    std::printf("  own time per recorded minute: %.3f s (voice detection %.3f, game sessions %.3f, smart clip %.3f)\n",
                middle.own() / minutes, middle.step("speech") / minutes, middle.step("sessions") / minutes,
                middle.step("smart-clip stages") / minutes);
    std::printf("  wall %.3f s, media steps %.3f s, own %.3f s: own / media %.3f (goal <= 0.5); peak %.0f MiB\n",
                middle.total, middle.media, middle.own(), middle.ratio(), middle.peak_mib);
    std::printf("  CPU %.1f s: media steps %.1f s, the rest %.1f s, own / media %.3f\n\n", middle.cpu_sec,
                middle.media_cpu(), middle.own_cpu(), middle.own_cpu() / middle.media_cpu());
    std::vector<double> ratios, own, media, peaks, cpu_ratios;
    for (const RunFigures& f : figures) {
      ratios.push_back(f.ratio());
      own.push_back(f.own());
      media.push_back(f.media);
      peaks.push_back(f.peak_mib);
      cpu_ratios.push_back(f.own_cpu() / f.media_cpu());
    }
    summary.push_back({minutes, qv::test::median(ratios), qv::test::median(own), qv::test::median(media),
                       qv::test::median(peaks), qv::test::median(cpu_ratios)});
  }

  std::printf("%-8s %10s %10s %12s %12s %10s %10s\n", "minutes", "own s", "media s", "own / media", "own s / min",
              "CPU ratio", "peak MiB");
  for (const Length& l : summary) {
    std::printf("%-8d %10.3f %10.3f %12.3f %12.3f %10.3f %10.0f\n", l.minutes, l.own, l.media, l.ratio,
                l.own / l.minutes, l.cpu_ratio, l.peak_mib);
  }
  if (summary.size() > 1) {
    const Length& first = summary.front();
    const Length& last = summary.back();
    std::printf("own time per minute, %d min over %d min: %.3f (1.0 is linear); media per minute: %.3f\n",
                last.minutes, first.minutes, (last.own / last.minutes) / (first.own / first.minutes),
                (last.media / last.minutes) / (first.media / first.minutes));
  }
  return 0;
}
