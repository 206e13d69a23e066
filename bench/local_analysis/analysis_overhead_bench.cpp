// The local analysis's own overhead on a long recording: one whole analysis
// of a generated video (default 60 minutes) with instant stand-ins for the
// model servers, against the media core's work on the same file (16 kHz
// audio and the 1 fps 360p frames, timed alone in the same run). Prints the
// wall time of every step, the media share of the steps that have one, and
// the overhead ratio (analysis wall time minus media work) / media work;
// the goal is at most 0.5. Each pair times the media work and then one whole
// analysis; the steps of the middle pair and the median of the pairs' ratios
// are reported.
//
//   analysis_overhead_bench [minutes] [fixture.mp4] [pairs (3)]
//
// A fixture file that exists is used as it is (it must be `minutes` long);
// otherwise it is made there and kept, so later runs skip making it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "local_analysis/core_binding.h"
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

bool make_fixture(const fs::path& video, int minutes) {
  const std::string seconds = std::to_string(minutes * 60);
  auto made = qv::platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "cellauto=s=256x144:rule=110:r=5", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
                "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                video.string()}});
  return made && made->status.success();
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::stoi(argv[1]) : 60;
  qv::test::TempEnv env("analysis-bench");
  const fs::path video = argc > 2 ? fs::path(argv[2]) : env.root() / "recording.mp4";
  std::error_code ec;
  if (!fs::is_regular_file(video, ec) && !make_fixture(video, minutes)) {
    std::fprintf(stderr, "ffmpeg could not make the fixture\n");
    return 1;
  }

  const int pairs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
  // The stand-in logs each request by its size only: an instant model, not one
  // that spends its time writing megabytes of request bodies to its log.
  qv::test::StubServer llm({.script = "llm_stub.py",
                            .args = {"--log-body-max", "0"},
                            .answers = qv::test::smart_clip_stage_answers(45.0)});
  struct Pair {
    double media_audio = 0, media_frames = 0;
    qv::bench::TimedAnalysis analysis;
    double ratio() const {
      const double media = media_audio + media_frames;
      return (analysis.total_sec - media) / media;
    }
  };
  std::vector<Pair> runs;
  for (int pair = 0; pair < pairs; ++pair) {
    Pair run;
    // The media work alone: the two extractions the analysis asks of the core.
    const fs::path media = env.root() / "media";
    fs::create_directories(media / "frames");
    auto started = Clock::now();
    if (!core_extract_audio_wav(video, media / "audio.wav", 16000, nullptr)) return 1;
    run.media_audio = seconds_since(started);
    started = Clock::now();
    if (!core_extract_analysis_frames(video, media / "frames", 1.0, 360, false, nullptr, nullptr, nullptr)) return 1;
    run.media_frames = seconds_since(started);
    fs::remove_all(media);

    const fs::path work = env.root() / ("analysis-" + std::to_string(pair));
    fs::create_directories(work);
    run.analysis = qv::bench::run_timed_analysis(video, work, llm.base_url() + "/v1");
    if (!run.analysis.files) {
      std::fprintf(stderr, "analysis failed: %s\n", run.analysis.files.error().c_str());
      return 1;
    }
    fs::remove_all(work, ec);
    std::printf("pair %d: media %.3f s, analysis %.3f s, ratio %.3f\n", pair + 1,
                run.media_audio + run.media_frames, run.analysis.total_sec, run.ratio());
    std::fflush(stdout);
    runs.push_back(std::move(run));
  }
  std::vector<double> ratios;
  for (const Pair& run : runs) ratios.push_back(run.ratio());
  const double median_ratio = qv::test::median(ratios);
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return runs[a].ratio() < runs[b].ratio(); });
  const Pair& middle = runs[order[order.size() / 2]];
  const double media_audio = middle.media_audio;
  const double media_frames = middle.media_frames;
  const qv::bench::TimedAnalysis& analysis = middle.analysis;
  const double total = analysis.total_sec;
  auto step_sec = analysis.step_sec;

  const double media_total = media_audio + media_frames;
  std::printf("fixture: %d min, %s; analysis status %s\n", minutes, "256x144 5 fps H.264 + AAC tone",
              analysis.files->analysis_status.c_str());
  std::printf("%-20s %10s %10s %10s\n", "step", "wall s", "media s", "own s");
  for (const std::string& step : analysis.order) {
    const double media_share = step == "audio" ? media_audio : step == "frames" ? media_frames : 0.0;
    std::printf("%-20s %10.3f %10.3f %10.3f\n", step.c_str(), step_sec[step], media_share,
                step_sec[step] - media_share);
  }
  // The own time by part: voice detection runs in the speech step (the tone
  // leaves nothing to transcribe), the classifier in the sessions step.
  double rest = total - media_total;
  for (const char* part : {"speech", "sessions", "smart-clip stages"}) rest -= step_sec[part];
  std::printf("own time: voice detection %.3f s, game sessions %.3f s, smart clip %.3f s, the rest %.3f s\n",
              step_sec["speech"], step_sec["sessions"], step_sec["smart-clip stages"], rest);
  std::printf("analysis wall %.3f s, media work alone %.3f s (audio %.3f, frames %.3f)\n", total, media_total,
              media_audio, media_frames);
  std::printf("overhead ratio (wall - media) / media: median of %d pairs %.3f (goal <= 0.5), middle pair shown above\n",
              pairs, median_ratio);
  return 0;
}
