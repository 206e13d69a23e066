// The local analysis's own overhead on a long recording: one whole analysis
// of a generated video (default 60 minutes) with instant stand-ins for the
// model servers, against the media core's work on the same file (16 kHz
// audio and the 1 fps 360p frames, timed alone in the same run). Prints the
// wall time of every step, the media share of the steps that have one, and
// the overhead ratio (analysis wall time minus media work) / media work;
// the target is under 0.10.
//
//   analysis_overhead_bench [minutes] [fixture.mp4]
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

  // The media work alone: the two extractions the analysis asks of the core.
  const fs::path media = env.root() / "media";
  fs::create_directories(media / "frames");
  auto started = Clock::now();
  if (!core_extract_audio_wav(video, media / "audio.wav", 16000, nullptr)) return 1;
  const double media_audio = seconds_since(started);
  started = Clock::now();
  if (!core_extract_analysis_frames(video, media / "frames", 1.0, 360, false, nullptr, nullptr, nullptr)) return 1;
  const double media_frames = seconds_since(started);
  fs::remove_all(media);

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
  std::printf("overhead ratio (wall - media) / media = %.3f (target < 0.10)\n", (total - media_total) / media_total);
  return 0;
}
