// Frame image parts for 30 frames of 640x360 PNG (target < 0.2 s), sizing 1 MB
// of evidence through the whole compression ladder's first step (target
// < 50 ms), and the embedded-JSON scans over 200 KB of hostile text with
// 10,000 unmatched "[" (target < 1 s).
#include <benchmark/benchmark.h>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/request_sizing.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::smart_clip;

void BM_FrameImageParts30(benchmark::State& state) {
  qv::test::ScratchDir dir("bench-frames");
  auto made = qv::platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=1",
                "-frames:v", "30", (dir.path() / "f%03d.png").string()}});
  // A missing result means the process could not be run, so it is tested before the exit status is
  // read.
  if (!made || !made->status.success()) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  std::vector<AnalysisFrame> frames;
  // Counts from 1 because ffmpeg, given no start number, names its first picture f001.png. The
  // last is f030.png.
  for (int i = 1; i <= 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    frames.push_back({static_cast<double>(i), dir.path() / name});
  }
  for (auto _ : state) {
    // A fresh array for each pass keeps one pass's image parts out of the next.
    Json content = Json::array();
    if (!build_frame_image_parts(content, frames)) state.SkipWithError("frame parts failed");
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_FrameImageParts30)->Unit(benchmark::kMillisecond);

// Wraps the JSON in plain sentences, so the compaction has to find the span inside the text rather
// than parse the whole string.
std::string evidence_megabyte() {
  Json events = Json::array();
  // Measures the same indented dump that is returned, so the result is at least 1,048,576 bytes.
  // Dumping the whole array again on each pass is slow, but it happens before the timed loop.
  while (events.dump(2).size() < (1u << 20)) {
    events.push_back({{"start_sec", 12.5}, {"end_sec", 19.25}, {"type", "elimination"},
                      {"text", "Knocked him, KILL! pushing the last squad on the ridge"}, {"confidence", 0.82}});
  }
  return "Evidence for the window:\n" + events.dump(2) + "\nEnd.";
}

void BM_SizeMegabyteOfEvidence(benchmark::State& state) {
  const std::string text = evidence_megabyte();
  const Json schema = {{"type", "object"}};
  for (auto _ : state) {
    // Compaction sits inside the timed loop, so the figure covers both shrinking the text and
    // estimating its tokens.
    Json parts = Json::array({{{"type", "text"}, {"text", compact_embedded_json(text, 1)}}});
    benchmark::DoNotOptimize(estimate_request_tokens("system", parts, schema, 512));
  }
  // Counts the text before compaction, so the throughput is in input bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SizeMegabyteOfEvidence)->Unit(benchmark::kMillisecond);

std::string hostile_text() {
  std::string text;
  while (text.size() < 200 * 1024) text += "[ [1, 2, \"a\" ";
  return text;  // ~15,000 "[" and not one closed span
}

// A scan that started at each bracket and ran to the end looking for its partner would take
// quadratic time on this text, and this benchmark would show it.
void BM_CompactHostileText(benchmark::State& state) {
  const std::string text = hostile_text();
  for (auto _ : state) benchmark::DoNotOptimize(compact_embedded_json(text, 1));
}
BENCHMARK(BM_CompactHostileText)->Unit(benchmark::kMillisecond);

// Runs the answer extraction over the same text as the compaction benchmark, so the two times can
// be compared directly.
void BM_ExtractAnswerFromHostileText(benchmark::State& state) {
  const std::string text = hostile_text();
  for (auto _ : state) benchmark::DoNotOptimize(extract_answer_json(text));
}
BENCHMARK(BM_ExtractAnswerFromHostileText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
