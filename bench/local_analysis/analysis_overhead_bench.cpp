// The local analysis's own overhead on a long recording: one whole analysis
// of a generated video (default 60 minutes) with instant stand-ins for the
// model servers, against the media core's work on the same file (16 kHz
// audio and the 1 fps 360p frames, timed alone in the same run). Prints the
// wall time of every step, the media share of the steps that have one, and
// the overhead ratio (analysis wall time minus media work) / media work;
// the target is under 0.10.
//
//   analysis_overhead_bench [minutes]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "local_ai_runtime/local_ai_runtime.h"
#include "local_analysis/core_binding.h"
#include "local_analysis_run/local_analysis_run.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::app;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The step a stage message belongs to.
std::string step_of(std::string_view message) {
  const std::pair<std::string_view, const char*> steps[] = {
      {"Extracting 16 kHz", "audio"},           {"Transcribing", "speech"},
      {"Extracting 1 FPS", "frames"},           {"Preparing local game-session", "sessions"},
      {"Detecting gameplay", "sessions"},       {"Game-session detection", "sessions"},
      {"Loading Gemma", "smart-clip stages"},   {"Refining final clip captions", "caption refinement"},
      {"Refining clip evidence", "precision"},  {"Building editable project", "project"}};
  for (const auto& [prefix, step] : steps) {
    if (message.starts_with(prefix)) return step;
  }
  return "";
}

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
  const fs::path video = env.root() / "recording.mp4";
  if (!make_fixture(video, minutes)) {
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

  qv::test::StubServer llm({.script = "llm_stub.py", .answers = qv::test::smart_clip_stage_answers(45.0)});
  LocalAiRuntime runtime;  // never started: the servers below stand in
  AnalysisParts parts = product_analysis_parts(runtime);
  parts.servers.ensure_llm = [&]() -> qv::Result<std::string> { return llm.base_url() + "/v1"; };
  parts.servers.llm_context_tokens = [] { return std::optional<std::uint64_t>(32768); };
  parts.servers.stop_llm = [] {};
  parts.servers.ensure_whisper = [](std::string_view) -> qv::Result<std::string> {
    return std::string("http://127.0.0.1:9/v1");  // a tone: nothing to transcribe
  };
  parts.servers.stop_whisper = [] {};
  parts.shell_data_dir = [&]() -> qv::Result<fs::path> { return env.root() / "shell"; };
  parts.sync_game_config = [](const fs::path&) -> qv::Result<std::optional<std::string>> { return std::nullopt; };

  LocalAnalysisRequest request;
  request.source_video_path = video;
  request.work_dir = env.root() / "tasks" / "bench";
  request.local_id = "bench";
  request.whisper_model = "base";
  request.recognition_mode = "local";
  request.local_candidate_max_per_hour = 30;
  request.enable_hardware_decode = false;
  request.candidate_strategy = "auto";
  request.cancel = std::make_shared<std::atomic<int>>(0);

  std::map<std::string, double> step_sec;
  std::vector<std::string> order;
  std::string current = "start";
  auto step_started = Clock::now();
  const auto switch_to = [&](const std::string& step) {
    if (step.empty() || step == current) return;
    step_sec[current] += seconds_since(step_started);
    if (std::find(order.begin(), order.end(), current) == order.end()) order.push_back(current);
    current = step;
    step_started = Clock::now();
  };
  const AnalysisTask task{.report = [&](double, std::string_view message) -> qv::Result<void> {
                            switch_to(step_of(message));
                            return {};
                          },
                          .is_cancelled = [] { return false; }};
  started = Clock::now();
  auto files = run_local_analysis(request, task, parts);
  const double total = seconds_since(started);
  switch_to("end");
  if (!files) {
    std::fprintf(stderr, "analysis failed: %s\n", files.error().c_str());
    return 1;
  }

  const double media_total = media_audio + media_frames;
  std::printf("fixture: %d min, %s; analysis status %s\n", minutes, "256x144 5 fps H.264 + AAC tone",
              files->analysis_status.c_str());
  std::printf("%-20s %10s %10s %10s\n", "step", "wall s", "media s", "own s");
  for (const std::string& step : order) {
    const double media_share = step == "audio" ? media_audio : step == "frames" ? media_frames : 0.0;
    std::printf("%-20s %10.3f %10.3f %10.3f\n", step.c_str(), step_sec[step], media_share,
                step_sec[step] - media_share);
  }
  std::printf("analysis wall %.3f s, media work alone %.3f s (audio %.3f, frames %.3f)\n", total, media_total,
              media_audio, media_frames);
  std::printf("overhead ratio (wall - media) / media = %.3f (target < 0.10)\n", (total - media_total) / media_total);
  return 0;
}
