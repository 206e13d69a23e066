// Persisting the render queue file with 5,000 states (serialise, atomic
// write with fsync of file and folder) against writing the same bytes with
// a plain ofstream, in one run. Target: under 20 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clip_render/render_queue.h"

namespace {

namespace fs = std::filesystem;

std::vector<qv::render::ClipRenderState> states() {
  std::vector<qv::render::ClipRenderState> out;
  for (int i = 0; i < 5000; ++i) {
    qv::render::ClipRenderState s;
    s.local_id = "3f2b8c1e-7d4a-4e9b-9c1d-" + std::to_string(100000000000 + i / 10);
    s.clip_id = "clip-" + std::to_string(i % 10);
    s.status = i % 3 == 0 ? "ready" : "failed";
    s.progress = i % 3 == 0 ? 1.0 : 0.0;
    s.output_path = "/home/user/.local/share/Quorvane/rendered-clips/" + s.local_id + "/" + s.clip_id + "/master.mp4";
    if (i % 3 != 0) s.error = "Local Remotion Renderer failed: render failed: ffmpeg: something went wrong";
    s.updated_at = "2026-12-18T00:20:30.123456700+00:00";
    out.push_back(std::move(s));
  }
  return out;
}

fs::path target() { return fs::temp_directory_path() / "qv-render-queue-bench" / "clip-render-queue.json"; }

void BM_PersistQueue5000(benchmark::State& state) {
  const auto items = states();
  fs::create_directories(target().parent_path());
  for (auto _ : state) qv::render::persist_clip_render_queue(target(), items);
  state.counters["bytes"] = static_cast<double>(fs::file_size(target()));
}
BENCHMARK(BM_PersistQueue5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same text written plainly (no fsync, no rename): the floor.
void BM_PlainWrite5000(benchmark::State& state) {
  const std::string text = qv::render::queue_file_text(states());
  fs::create_directories(target().parent_path());
  for (auto _ : state) {
    std::ofstream out(target().string() + ".plain", std::ios::binary | std::ios::trunc);
    out << text;
  }
}
BENCHMARK(BM_PlainWrite5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
