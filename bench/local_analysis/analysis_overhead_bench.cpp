// The local analysis's own time against its media work, and the peak memory
// of the analysing process, for recordings of several lengths (default 10, 20
// and 60 minutes), with instant stand-ins for the model servers.
//
// Each analysis runs in a child process of its own, so its peak memory is
// that process's alone. Within the run, the media work is the time of its two
// media steps as the run's progress table recorded them (the 16 kHz audio and
// the 1 fps 360p frames); the own time is the rest of the analysis's wall
// time. Both come from the same run, so a changing load moves them together.
// Each stage message is saved to the task's state.json as the task runner
// saves it, so the run waits on the disk as the application does.
// Prints, per length, every step's wall time and peak memory, the own time
// over the media work (goal at most 0.5) and the own time per recorded
// minute; then how the own time per minute grows from the shortest to the
// longest recording (1.0 is linear) and the peak at each length (goal at most
// 1 GiB at 60 minutes). With several runs per length the medians are shown.
// Each run's line also gives the CPU time ratio and the machine's load, as
// the wall times of a shared machine move with it.
//
//   analysis_overhead_bench [--minutes 10,20,60] [--runs N (1)] [--fixture realistic|small]
//                           [--fixtures FOLDER] [--disk-writer]
//
// The realistic fixture is a 1080p30 H.264 recording at 8 Mbit/s with speech
// (espeak-ng) over quiet noise in 48 kHz AAC, as a game capture with a voice
// over it; the speech goes to a stand-in speech server. The small one is
// 256x144 at 5 fps with a tone, whose media work is tiny. Fixture files
// already in the folder (default /var/cache/quorvane/bench-fixtures) are used
// as they are; missing ones are made there and kept, so later runs skip it.
//
// --disk-writer runs every analysis twice in turns, once beside a child that
// writes and syncs continuously on the disk of the app-data folder (the game
// capture a user records beside the analysis) and once without it, and
// prints the pairs and both medians.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "task_store/task_store.h"
#include "timed_analysis.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum class Fixture { realistic, small };

std::string fixture_name(Fixture kind, int minutes) {
  const std::string m = std::to_string(minutes) + "min.mp4";
  return kind == Fixture::small ? "recording-" + m : "recording-1080p30-speech-" + m;
}

// Runs ffmpeg to make `out` through a partial file, so a stopped bench never
// leaves a fixture that looks whole.
bool ffmpeg_to(const fs::path& out, std::vector<std::string> args) {
  fs::path partial = out;
  partial += ".partial.mp4";
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(partial.string());
  auto made = qv::platform::run_process({.argv = argv});
  if (!made || !made->status.success()) {
    std::fprintf(stderr, "ffmpeg could not make %s: %s\n", out.c_str(),
                 made ? made->stderr_text.c_str() : made.error().c_str());
    return false;
  }
  std::error_code ec;
  fs::rename(partial, out, ec);
  return !ec;
}

// One minute of the realistic recording: moving detail with grain at
// 1080p30, 8 Mbit/s with a keyframe every 250 frames (a capture program's
// defaults), and a voice every 30 s over pink noise.
bool make_realistic_minute(const fs::path& folder, const fs::path& minute) {
  const fs::path speech = folder / "speech.wav";
  auto spoken = qv::platform::run_process(
      {.argv = {"espeak-ng", "-w", speech.string(),
                "Triple kill in the middle lane. Let's go, that was amazing. Watch the left side, they are coming "
                "around the tower. I need healing, fall back, fall back. Nice shot, he is almost dead, push now. "
                "Okay, we take the dragon after this fight."}});
  if (!spoken || !spoken->status.success()) {
    std::fprintf(stderr, "espeak-ng could not speak the fixture's voice: %s\n",
                 spoken ? spoken->stderr_text.c_str() : spoken.error().c_str());
    return false;
  }
  // The cellular pattern gives the frames the detail of a game scene (the
  // game-session classifier passes them); the test pattern moves over it.
  return ffmpeg_to(minute, {"-f", "lavfi", "-i",
                            "cellauto=s=1920x1080:rule=110:r=30[c];testsrc2=s=1920x1080:r=30[t];"
                            "[c][t]blend=all_mode=average,noise=alls=6:allf=t",
                            "-i", speech.string(), "-f", "lavfi", "-i", "anoisesrc=a=0.01:c=pink:r=48000",
                            "-filter_complex",
                            "[1:a]aresample=48000,apad=whole_dur=30,aloop=loop=-1:size=1440000[s];"
                            "[s][2:a]amix=inputs=2:duration=first:normalize=0,aformat=channel_layouts=stereo[a]",
                            "-map", "0:v", "-map", "[a]", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                            "-b:v", "8M", "-maxrate", "10M", "-bufsize", "16M", "-g", "250", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", "-b:a", "160k"});
}

// The realistic recording is its minute joined to itself (stream copy): the
// decoder's work per minute is the same as for a fresh encode of that length,
// and a 60-minute fixture is made in seconds rather than in an hour of
// encoding.
bool make_fixture(const fs::path& folder, Fixture kind, int minutes) {
  const fs::path video = folder / fixture_name(kind, minutes);
  if (kind == Fixture::small) {
    return ffmpeg_to(video, {"-f", "lavfi", "-i", "cellauto=s=256x144:rule=110:r=5", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=16000", "-t", std::to_string(minutes * 60), "-c:v",
                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  }
  const fs::path minute = folder / "realistic-minute.mp4";
  std::error_code ec;
  if (!fs::is_regular_file(minute, ec) && !make_realistic_minute(folder, minute)) return false;
  const fs::path list = folder / "realistic-list.txt";
  {
    std::ofstream out(list);
    for (int i = 0; i < minutes; ++i) out << "file '" << minute.filename().string() << "'\n";
    if (!out) return false;
  }
  return ffmpeg_to(video, {"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy"});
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
  // Answers each speech chunk at once from its length.
  qv::test::StubServer whisper({.script = "whisper_stub.py", .args = {"--log-body-max", "0"}});
  std::error_code ec;
  fs::create_directories(env.app_dir(), ec);
  auto store = qv::app::TaskStore::load_state_file(env.app_dir() / "state.json");
  const qv::bench::TimedAnalysis analysis = qv::bench::run_timed_analysis(
      video, env.root(),
      {.llm_base_url = llm.base_url() + "/v1", .whisper_base_url = whisper.base_url() + "/v1", .store = store.get()});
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

// The disk writer's child: rewrites a 256 MiB file in 1 MiB blocks, each
// synced with fdatasync, until it is killed (it ends with the bench). Every
// 16 MiB it prints "<MiB synced> <seconds>", so the bench can tell how hard
// it pressed on the disk.
int write_disk(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "the disk writer could not open %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<char> block(1 << 20, 'w');
  const auto started = qv::bench::Clock::now();
  for (long mib = 1;; ++mib) {
    if (::pwrite(fd, block.data(), block.size(), ((mib - 1) % 256) << 20) < 0 || ::fdatasync(fd) != 0) {
      std::fprintf(stderr, "the disk writer failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (mib % 16 == 0) {
      std::printf("%ld %.3f\n", mib, qv::bench::seconds_since(started));
      std::fflush(stdout);
    }
  }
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
  // The running program even when a rebuild has replaced its file meanwhile.
  const std::string self = "/proc/self/exe";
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
  if (argc == 3 && std::string(argv[1]) == "--write-disk") return write_disk(argv[2]);

  std::string minutes_list = "10,20,60";
  fs::path fixtures = "/var/cache/quorvane/bench-fixtures";
  int runs = 1;
  Fixture kind = Fixture::realistic;
  bool disk_writer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--minutes" && has_value) {
      minutes_list = argv[++i];
    } else if (arg == "--fixtures" && has_value) {
      fixtures = argv[++i];
    } else if (arg == "--runs" && has_value) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--fixture" && has_value && (std::string(argv[i + 1]) == "small" ||
                                                   std::string(argv[i + 1]) == "realistic")) {
      kind = std::string(argv[++i]) == "small" ? Fixture::small : Fixture::realistic;
    } else if (arg == "--disk-writer") {
      disk_writer = true;
    } else {
      std::fprintf(stderr,
                   "usage: analysis_overhead_bench [--minutes 10,20,60] [--runs N] [--fixture realistic|small]"
                   " [--fixtures FOLDER] [--disk-writer]\n");
      return 2;
    }
  }
  const std::vector<int> lengths = parse_minutes(minutes_list);
  qv::test::TempEnv env("analysis-bench-parent");
  std::error_code ec;
  fs::create_directories(fixtures, ec);
  if (ec) {
    std::fprintf(stderr, "could not make the fixture folder %s: %s (give another with --fixtures)\n",
                 fixtures.c_str(), ec.message().c_str());
    return 1;
  }
  const char* fixture_text = kind == Fixture::small ? "256x144 5 fps H.264 + AAC tone"
                                                    : "1920x1080 30 fps H.264 8 Mbit/s + AAC speech";

  // The writer runs beside one side of each pair, in the folder that holds
  // the analysis's app data (the same disk).
  std::optional<qv::platform::ChildProcess> writer;
  const fs::path writer_file = env.root() / "disk-writer.bin";
  double writer_mib_per_sec = 0;  // of the writer that ran last
  const auto set_writer = [&](bool on) {
    if (!on) {
      if (writer) {
        (void)writer->kill();
        (void)writer->wait();
        double mib = 0, sec = 0;
        std::istringstream lines(writer->take_stdout());
        for (std::string line; std::getline(lines, line);) std::sscanf(line.c_str(), "%lf %lf", &mib, &sec);
        writer_mib_per_sec = sec > 0 ? mib / sec : 0;
      }
      writer.reset();
      fs::remove(writer_file, ec);
      return true;
    }
    auto started = qv::platform::ChildProcess::spawn(
        {.argv = {"/proc/self/exe", "--write-disk", writer_file.string()}});
    if (!started) {
      std::fprintf(stderr, "could not start the disk writer: %s\n", started.error().c_str());
      return false;
    }
    writer.emplace(std::move(*started));
    return true;
  };

  struct Length {
    int minutes = 0;
    bool beside_writer = false;
    double ratio = 0, own = 0, media = 0, peak_mib = 0, cpu_ratio = 0;
  };
  std::vector<Length> summary;
  for (const int minutes : lengths) {
    const fs::path video = fixtures / fixture_name(kind, minutes);
    if (!fs::is_regular_file(video, ec) && !make_fixture(fixtures, kind, minutes)) return 1;
    // Without the writer: one side; with it, both sides of each pair in turns.
    std::map<bool, std::vector<RunFigures>> figures;
    bool quiet_first = true;
    for (int r = 0; r < runs; ++r) {
      std::vector<bool> sides{false};
      if (disk_writer) sides = quiet_first ? std::vector<bool>{false, true} : std::vector<bool>{true, false};
      quiet_first = !quiet_first;
      for (const bool beside : sides) {
        if (!set_writer(beside)) return 1;
        auto run = run_child(video, env.root() / "result.txt");
        set_writer(false);
        if (!run) {
          std::fprintf(stderr, "the %d-minute analysis failed\n", minutes);
          return 1;
        }
        char writer_text[64] = "";
        if (beside) std::snprintf(writer_text, sizeof writer_text, " (it synced %.0f MiB/s)", writer_mib_per_sec);
        std::printf("%d min run %d%s%s: wall %.3f s, media steps %.3f s, own %.3f s, ratio %.3f, CPU ratio %.3f,"
                    " peak %.0f MiB, load %.1f\n",
                    minutes, r + 1, !disk_writer ? "" : beside ? " beside the disk writer" : " without the writer",
                    writer_text, run->total, run->media, run->own(), run->ratio(), run->own_cpu() / run->media_cpu(),
                    run->peak_mib, load_average());
        std::fflush(stdout);
        figures[beside].push_back(std::move(*run));
      }
      if (disk_writer) {
        const RunFigures& quiet = figures[false].back();
        const RunFigures& busy = figures[true].back();
        std::printf("%d min pair %d: own / media %.3f without the writer, %.3f beside it\n", minutes, r + 1,
                    quiet.ratio(), busy.ratio());
      }
    }
    for (auto& [beside, side] : figures) {
      std::vector<double> ratios, own, media, peaks, cpu_ratios;
      for (const RunFigures& f : side) {
        ratios.push_back(f.ratio());
        own.push_back(f.own());
        media.push_back(f.media);
        peaks.push_back(f.peak_mib);
        cpu_ratios.push_back(f.own_cpu() / f.media_cpu());
      }
      std::sort(side.begin(), side.end(),
                [](const RunFigures& a, const RunFigures& b) { return a.ratio() < b.ratio(); });
      const RunFigures& middle = side[side.size() / 2];
      std::printf("\n%d-minute recording (%s)%s, status %s, middle run of %zu:\n", minutes, fixture_text,
                  !disk_writer ? "" : beside ? " beside the disk writer" : " without the writer",
                  middle.status.c_str(), side.size());
      std::printf("  %-20s %10s %10s %10s\n", "step", "wall s", "CPU s", "peak MiB");
      for (const auto& st : middle.steps) {
        std::printf("  %-20s %10.3f %10.3f %10.0f\n", st.name.c_str(), st.wall, st.cpu, st.peak_mib);
      }
      std::printf("  media steps: audio_extract %.3f s, frame_extract %.3f s\n",
                  middle.rows.count("audio_extract") ? middle.rows.at("audio_extract") : 0.0,
                  middle.rows.count("frame_extract") ? middle.rows.at("frame_extract") : 0.0);
      std::printf("  own time per recorded minute: %.3f s (speech %.3f, game sessions %.3f, smart clip %.3f)\n",
                  middle.own() / minutes, middle.step("speech") / minutes, middle.step("sessions") / minutes,
                  middle.step("smart-clip stages") / minutes);
      std::printf("  wall %.3f s, media steps %.3f s, own %.3f s: own / media %.3f (goal <= 0.5); peak %.0f MiB\n",
                  middle.total, middle.media, middle.own(), middle.ratio(), middle.peak_mib);
      std::printf("  CPU %.1f s: media steps %.1f s, the rest %.1f s, own / media %.3f\n\n", middle.cpu_sec,
                  middle.media_cpu(), middle.own_cpu(), middle.own_cpu() / middle.media_cpu());
      summary.push_back({minutes, beside, qv::test::median(ratios), qv::test::median(own), qv::test::median(media),
                         qv::test::median(peaks), qv::test::median(cpu_ratios)});
    }
  }

  std::printf("%-8s %-8s %10s %10s %12s %12s %10s %10s\n", "minutes", "writer", "own s", "media s", "own / media",
              "own s / min", "CPU ratio", "peak MiB");
  for (const Length& l : summary) {
    std::printf("%-8d %-8s %10.3f %10.3f %12.3f %12.3f %10.3f %10.0f\n", l.minutes, l.beside_writer ? "beside" : "-",
                l.own, l.media, l.ratio, l.own / l.minutes, l.cpu_ratio, l.peak_mib);
  }
  std::printf("load now %.1f\n", load_average());
  for (const bool beside : {false, true}) {
    std::vector<Length> side;
    for (const Length& l : summary) {
      if (l.beside_writer == beside) side.push_back(l);
    }
    if (side.size() < 2) continue;
    const Length& first = side.front();
    const Length& last = side.back();
    std::printf("own time per minute%s, %d min over %d min: %.3f (1.0 is linear); media per minute: %.3f\n",
                beside ? " beside the writer" : "", last.minutes, first.minutes,
                (last.own / last.minutes) / (first.own / first.minutes),
                (last.media / last.minutes) / (first.media / first.minutes));
  }
  return 0;
}
