// Persisting the render queue file with 5,000 states (serialise, atomic
// write with fsync of file and folder), in one run:
//   - the queue's own persist (a state change of a loaded queue);
//   - the former persist: copy the states, sort them, build the record and
//     write it whole, the same bytes to the same kind of atomic write;
//   - the same bytes written plainly (no fsync, no rename): the floor.
// Each iteration runs the three, taking turns which of the persists goes
// first, and the floor between them. Reported: the median of each and of the
// per-iteration ratios to the former persist and to the floor, which is what
// the persist costs beyond putting its bytes on the disk (an absolute time
// says more about the disk than about the code).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clip_render/render_queue.h"
#include "quorvane/platform/files.h"
#include "quorvane_test/bench_timing.h"

namespace {

namespace fs = std::filesystem;
using qv::render::ClipRenderState;

std::vector<ClipRenderState> states() {
  std::vector<ClipRenderState> out;
  for (int i = 0; i < 5000; ++i) {
    ClipRenderState s;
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

fs::path folder() { return fs::temp_directory_path() / "qv-render-queue-bench"; }

// The former persist, kept here as the reference.
void former_persist(const fs::path& path, std::vector<ClipRenderState> items) {
  std::ranges::sort(items, [](const ClipRenderState& a, const ClipRenderState& b) {
    if (a.local_id != b.local_id) return a.local_id < b.local_id;
    return a.clip_id < b.clip_id;
  });
  const std::string text = qv::json::to_pretty(qv::render::PersistedQueue{std::move(items)});
  (void)qv::platform::write_file_atomically(path, text, {.file_mode = 0600, .dir_mode = 0700});
}

template <typename Body>
double millis(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void write_plainly(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void BM_PersistQueue5000(benchmark::State& state) {
  const auto items = states();
  fs::create_directories(folder());
  const fs::path ours = folder() / "clip-render-queue.json";
  const fs::path former = folder() / "former-clip-render-queue.json";
  const fs::path plain = folder() / "plain.json";
  qv::render::persist_clip_render_queue(ours, items);
  auto queue = qv::render::ClipRenderQueue::load(ours);
  const std::string text = qv::render::queue_file_text(items);
  const ClipRenderState& changed = items[3];
  std::vector<double> now_ms, former_ms, floor_ms;
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0;
    double b = 0;
    auto run_ours = [&] { a = millis([&] { queue->mark_clip_render_stale(changed.local_id, changed.clip_id); }); };
    auto run_former = [&] { b = millis([&] { former_persist(former, items); }); };
    qv::test::run_in_turns(
        ours_first, run_ours,
        [&] {
          floor_ms.push_back(millis([&] { write_plainly(plain, text); }));
          run_former();
        });
    state.SetIterationTime(a / 1000.0);
    now_ms.push_back(a);
    former_ms.push_back(b);
  }
  state.counters["persist_median_ms"] = qv::test::median(now_ms);
  state.counters["former_median_ms"] = qv::test::median(former_ms);
  state.counters["floor_median_ms"] = qv::test::median(floor_ms);
  state.counters["ratio_to_former"] = qv::test::median_of_ratios(now_ms, former_ms);
  state.counters["ratio_to_floor"] = qv::test::median_of_ratios(now_ms, floor_ms);
  state.counters["bytes"] = static_cast<double>(fs::file_size(ours));
}
BENCHMARK(BM_PersistQueue5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(101);

}  // namespace

BENCHMARK_MAIN();
