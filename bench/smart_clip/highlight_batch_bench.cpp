// Building one highlight batch request with 30 base64 frames (the context
// that allows 30 frames per candidate), against the 20 ms target: the run
// reports the measured time and its ratio to the target. JPEG frames are
// sent as their own bytes; PNG analysis frames are re-encoded, so that case
// is reported beside it for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/requests/highlight_batch_request.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {
using namespace qv::smart_clip;

constexpr double kTargetMs = 20.0;

// Makes 60 test pictures, one per second, and pairs file number with time: f000 is second 0 and
// f059 is second 59. Returns an empty list when ffmpeg cannot start or fails, which the caller
// takes as the signal to skip.
std::vector<AnalysisFrame> make_frames(const std::filesystem::path& dir, const char* ext) {
  const std::string pattern = (dir / (std::string("f%03d.") + ext)).string();
  // The start number 0 has to match the loop below, because ffmpeg numbers image files from 1 by
  // default. The extension in the pattern selects the JPEG or PNG encoder.
  const auto made = qv::platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                        "testsrc2=size=640x360:rate=1", "-frames:v", "60",
                                                        "-start_number", "0", pattern}});
  std::vector<AnalysisFrame> frames;
  if (!made || !made->status.success()) return frames;
  char name[16];
  for (int i = 0; i < 60; ++i) {
    std::snprintf(name, sizeof name, "f%03d.%s", i, ext);
    frames.push_back({static_cast<double>(i), dir / name});
  }
  return frames;
}

void BM_HighlightBatchRequest30Frames(benchmark::State& state, const char* ext) {
  qv::test::ScratchDir dir("bench-highlight-batch");
  const std::vector<AnalysisFrame> frames = make_frames(dir.path(), ext);
  if (frames.empty()) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  // The settings outlive this call, so the previous ones are kept and put back after the loop. A
  // failed build leaves by break rather than return, so it reaches the restore too.
  const LlmRequestSettings previous = install_llm_settings(std::nullopt, std::nullopt, std::nullopt, 65536, 60, 0);
  const Json transcript = Json::parse(R"({"segments": [{"start": 5, "end": 9, "text": "let's go"}]})");
  const Json timeline = Json::object();
  HighlightBatchRequest request;
  request.label = "highlight_script_session_001_batch_001";
  request.game_name = "Arena";
  request.sessions = {{.game_name = Json("Arena")}};
  // The window spans all 60 frames, more than the 30 wanted, so the builder has to choose among
  // them. The images counter shows how many it sent.
  request.candidates = {{.start_sec = 0.0, .end_sec = 59.0}};
  // The request holds plain pointers to these locals, so they must stay alive and in place until
  // the loop ends.
  request.frames = &frames;
  request.transcript = &transcript;
  request.event_timeline = &timeline;
  std::size_t images = 0;
  for (auto _ : state) {
    qv::Result<LlmRequestParts> parts = build_highlight_batch_request(request);
    if (!parts) {
      state.SkipWithError(parts.error().c_str());
      break;
    }
    // Three of the user parts are counted as something other than images: 33 parts give 30 images.
    images = parts->user_parts.size() - 3;
    benchmark::DoNotOptimize(parts);
  }
  restore_llm_settings(previous);
  state.counters["images"] = static_cast<double>(images);
  state.counters["target_ms"] = kTargetMs;
}
BENCHMARK_CAPTURE(BM_HighlightBatchRequest30Frames, jpeg, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HighlightBatchRequest30Frames, png, "png")->Unit(benchmark::kMillisecond);

// Prints measured/target beside the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual table first, then one line per run. A run of 5 ms, for example, shows as
  // 0.25x the 20 ms target.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Failed runs have no meaningful time, and the time per iteration cannot be worked out from
      // zero iterations.
      if (run.error_occurred || run.iterations == 0) continue;
      // The value follows the unit set at registration, so a benchmark registered without
      // kMillisecond would print a wrong ratio here.
      const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, milliseconds
      std::printf("%s: %.2f ms, %.2fx the %.0f ms target\n", run.benchmark_name().c_str(), ms, ms / kTargetMs,
                  kTargetMs);
    }
  }
};

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the custom reporter can be passed in.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
