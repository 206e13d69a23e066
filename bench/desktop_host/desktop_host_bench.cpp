// Targets: the whole asset store decompresses in under 15 ms; the program
// shows its first painted frame under Xvfb in under 400 ms from a cold start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A private session bus, as a desktop session has one. Without it every
// launch starts a bus of its own through X11 and leaves it running.
struct SessionBus {
  qv::platform::ChildProcess daemon;
  std::string address;
  ~SessionBus() { (void)daemon.kill(); }
};

qv::Result<std::unique_ptr<SessionBus>> start_session_bus() {
  auto first_line = std::make_shared<std::promise<std::string>>();
  auto reported = std::make_shared<std::once_flag>();
  qv::platform::SpawnOptions options{.argv = {"dbus-daemon", "--session", "--nofork", "--print-address"}};
  options.on_stdout_line = [first_line, reported](std::string_view line) {
    std::call_once(*reported, [&] { first_line->set_value(std::string(line)); });
  };
  QV_TRY_ASSIGN(auto daemon, qv::platform::ChildProcess::spawn(std::move(options)));
  auto address = first_line->get_future();
  if (address.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    (void)daemon.kill();
    return qv::fail("dbus-daemon did not report its address");
  }
  return std::unique_ptr<SessionBus>(new SessionBus{std::move(daemon), address.get()});
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Time from spawning the program until the X server's frame buffer shows the
// window's background (first frame) and then the page's text (first content).
// The first run on the fresh display also pays the display's one-time costs
// (the toolkit's GL visual probe, the accessibility bus start), so the
// medians are reported as well.
void BM_ColdStartToFirstPaint(benchmark::State& state) {
  qv::test::TempEnv home("bench");
  auto display = qv::test::VirtualDisplay::start(home.root() / "fb");
  if (!display) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  auto bus = start_session_bus();
  if (!bus) {
    state.SkipWithError(bus.error().c_str());
    return;
  }
  std::vector<double> frame_ms, content_ms_all;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto app = qv::platform::ChildProcess::spawn(
        {.argv = {QV_APP_BINARY},
         .extra_env = {{"DISPLAY", (*display)->name()},
                       {"GDK_BACKEND", "x11"},
                       {"DBUS_SESSION_BUS_ADDRESS", (*bus)->address}}});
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
    frame_ms.push_back(*first_frame_ms);
    content_ms_all.push_back(*content_ms);
    // Black out the screen between runs so the next run measures its own paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  double content_total = 0;
  for (double ms : content_ms_all) content_total += ms;
  state.counters["first_content_ms"] = content_total / static_cast<double>(content_ms_all.size());
  state.counters["first_frame_median_ms"] = median(frame_ms);
  state.counters["first_content_median_ms"] = median(content_ms_all);
}
BENCHMARK(BM_ColdStartToFirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
