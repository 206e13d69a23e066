// Targets: the whole asset store decompresses in under 15 ms; the program
// shows its first painted frame under Xvfb in under 400 ms from a cold start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "asset_store.h"
#include "quorvane/platform/process.h"
#include "test_support.h"

namespace {

void BM_DecompressWholeAssetStore(benchmark::State& state) {
  const qv::AssetStore& store = qv::AssetStore::embedded();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const qv::PackedAsset& asset : store.assets()) {
      auto plain = store.decompress(asset);
      if (!plain) state.SkipWithError(plain.error().c_str());
      bytes += plain ? plain->size() : 0;
      benchmark::DoNotOptimize(plain);
    }
  }
  state.counters["assets"] = static_cast<double>(store.assets().size());
  state.counters["plain_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_DecompressWholeAssetStore)->Unit(benchmark::kMillisecond);

// Time from spawning the program until the X server's frame buffer shows the
// window's background (first frame) and then the page's text (first content).
void BM_ColdStartToFirstPaint(benchmark::State& state) {
  qv::test::TempHome home;
  auto display = qv::test::VirtualDisplay::start(home.root() / "fb");
  if (!display) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  double content_ms_total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto app = qv::platform::ChildProcess::spawn(
        {.argv = {QV_APP_BINARY}, .extra_env = {{"DISPLAY", (*display)->name()}, {"GDK_BACKEND", "x11"}}});
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    std::optional<double> first_frame_ms, content_ms;
    while (!content_ms && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      auto screen = (*display)->read_screen();
      if (screen) {
        double now_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::size_t window = 0;
        for (auto p : screen->pixels) window += (p == 0xfaf9f5);
        if (!first_frame_ms && window > 500000) first_frame_ms = now_ms;
        if (first_frame_ms && qv::test::pixel_stats(screen->pixels, 0xfaf9f5).distinct_colours > 8) content_ms = now_ms;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)app->kill();
    if (!first_frame_ms || !content_ms) {
      state.SkipWithError("no frame painted");
      return;
    }
    state.SetIterationTime(*first_frame_ms / 1000.0);
    content_ms_total += *content_ms;
    // Black out the screen between runs so the next run measures its own paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  state.counters["first_content_ms"] = content_ms_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ColdStartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
