// The highlight-candidate stage on 2 hours of 360p analysis frames (7,200 PNG)
// and a 230 MB analysis WAV (target: under 10 s), the 32 x 32 grey thumbnail
// per frame on one thread against ffmpeg's bicubic scale to grey on one thread
// (target: within 1.2x), and the audio energy of the WAV against cat (target:
// within 2x, measured as dd's 128 KiB read loop into /dev/null; peak memory under file size + 10 MB).
//
// Usage: highlight_candidates_bench [fixture folder]; the fixtures are made
// there with ffmpeg on the first run and reused afterwards.
// highlight_candidates_bench --energy <wav> runs only the energy pass (for the
// peak-memory figure, measured by /usr/bin/time around it).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/evidence/candidate_audio_evidence.h"
#include "local_smart_clip/evidence/highlight_candidates.h"
#include "quorvane/platform/process.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::smart_clip;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 7200;
constexpr int kThumbnailFrames = 600;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  auto done = qv::platform::run_process({.argv = argv});
  if (!done || !done->status.success()) {
    std::cerr << argv[0] << " failed: " << (done ? done->stderr_text : done.error()) << "\n";
    return false;
  }
  if (out != nullptr) *out = done->stderr_text;
  return true;
}

fs::path frame_path(const fs::path& dir, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%06d.png", i);
  return dir / name;
}

bool make_fixtures(const fs::path& dir) {
  fs::create_directories(dir / "frames");
  if (!fs::exists(frame_path(dir / "frames", kFrames))) {
    std::cerr << "making 7200 frames...\n";
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=640x360:rate=1", "-frames:v", std::to_string(kFrames),
              (dir / "frames" / "f%06d.png").string()})) {
      return false;
    }
  }
  if (!fs::exists(dir / "audio.wav")) {
    std::cerr << "making 2 h of audio...\n";
    if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=16000:duration=7200,volume=enable='lt(mod(t,97),3)':volume=8",
              "-ac", "1", "-c:a", "pcm_s16le", (dir / "audio.wav").string()})) {
      return false;
    }
  }
  return true;
}

std::vector<TimeRange> energy_windows(double seconds) {
  std::vector<TimeRange> windows;
  for (double u = 0; u < seconds; u += 15) windows.push_back({u, std::min(u + 30, seconds)});
  return windows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--energy") {
    const auto energy = window_audio_energy(argv[2], energy_windows(7200));
    std::printf("%zu windows\n", energy.size());
    return 0;
  }
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv-candidate-bench";
  if (!make_fixtures(dir)) return 1;
  std::vector<AnalysisFrame> frames;
  for (int i = 1; i <= kFrames; ++i) frames.push_back({static_cast<double>(i - 1), frame_path(dir / "frames", i)});
  const fs::path wav = dir / "audio.wav";

  // 1. The whole step: candidates and their audio evidence.
  ScopedLlmSettings settings(LlmRequestSettings{.context_tokens = 32768});
  const Json transcript = Json{{"segments", Json::array()}};
  const std::vector<GameSession> sessions = {{.end_sec = 7200}};
  const std::vector<std::string> strategies = {"sliding_window"};
  const Json timeline = Json{{"sessions", Json::array()}};
  fs::remove_all(dir / "work");
  auto start = Clock::now();
  auto candidates = generate_highlight_candidates({&transcript, wav, &frames, &sessions, &strategies, &timeline, 15});
  if (!extract_candidate_audio_evidence(dir / "work", wav, candidates)) return 1;
  const double step_sec = seconds_since(start);
  std::printf("candidate step, 7200 frames + 230 MB audio: %.2f s (%zu candidates; target < 10 s)\n", step_sec,
              candidates.size());

  // 2. Thumbnails on one thread against ffmpeg on one thread.
  const std::vector<AnalysisFrame> some(frames.begin(), frames.begin() + kThumbnailFrames);
  start = Clock::now();
  const auto thumbs = grey_thumbnails(some, 1);
  const double ours = seconds_since(start);
  start = Clock::now();
  if (!run({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-filter_threads", "1", "-i",
            (dir / "frames" / "f%06d.png").string(), "-frames:v", std::to_string(kThumbnailFrames), "-vf",
            "scale=32:32:flags=bicubic,format=gray", "-f", "null", "-"})) {
    return 1;
  }
  const double theirs = seconds_since(start);
  std::printf("32x32 grey, %d frames, one thread: ours %.3f s, ffmpeg %.3f s, ratio %.2f (target <= 1.2)\n",
              kThumbnailFrames, ours, theirs, ours / theirs);

  // 3. Audio energy against cat; peak memory of the energy pass alone.
  (void)window_audio_energy(wav, energy_windows(7200));  // page cache warm for both
  start = Clock::now();
  const auto energy = window_audio_energy(wav, energy_windows(7200));
  const double energy_sec = seconds_since(start);
  start = Clock::now();
  // cat's own read loop (128 KiB reads) into /dev/null, without a shell.
  if (!run({"dd", "if=" + wav.string(), "of=/dev/null", "bs=128k", "status=none"})) return 1;
  const double cat_sec = seconds_since(start);
  std::string time_report;
  if (!run({"/usr/bin/time", "-f", "%M", argv[0], "--energy", wav.string()}, &time_report)) return 1;
  const double peak_mb = std::stod(time_report) / 1024.0;
  const double file_mb = static_cast<double>(fs::file_size(wav)) / (1024.0 * 1024.0);
  std::printf("audio energy of %.0f MB (%zu windows): %.3f s, cat %.3f s, ratio %.2f (target <= 2); "
              "peak memory %.1f MB (target < %.0f MB)\n",
              file_mb, energy.size(), energy_sec, cat_sec, energy_sec / cat_sec, peak_mb, file_mb + 10);
  return 0;
}
