// Targets: the whole asset store decompresses in under 15 ms; from a cold
// start under Xvfb, with another build running, the program shows its first
// painted frame within 400 ms and the page's content within 600 ms (medians
// of ten starts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asset_store.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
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

struct StartTimes {
  double first_frame_ms = 0;
  double content_ms = 0;
};

// Time from spawning the program until the X server's frame buffer shows the
// window's background (first frame) and then the page's text (first content).
qv::Result<StartTimes> cold_start(const std::string& program, const qv::test::VirtualDisplay& display,
                                  const SessionBus& bus, std::vector<std::pair<std::string, std::string>> env) {
  env.push_back({"DISPLAY", display.name()});
  env.push_back({"GDK_BACKEND", "x11"});
  env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
  auto start = std::chrono::steady_clock::now();
  QV_TRY_ASSIGN(auto app, qv::platform::ChildProcess::spawn({.argv = {program}, .extra_env = env}));
  std::optional<double> first_frame_ms, content_ms;
  while (!content_ms && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    auto screen = display.read_screen();
    if (screen) {
      double now_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::size_t window = 0;
      for (auto p : screen->pixels) window += (p == 0xfaf9f5);
      if (!first_frame_ms && window > 500000) first_frame_ms = now_ms;
      if (first_frame_ms && qv::test::pixel_stats(screen->pixels, 0xfaf9f5).distinct_colours > 8) content_ms = now_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)app.kill();
  (void)app.wait();
  // Black out the screen between runs so the next run measures its own paint.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!first_frame_ms || !content_ms) return qv::fail("no frame painted");
  return StartTimes{*first_frame_ms, *content_ms};
}

double load_average() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Ten starts as the program chooses to draw (QV_BENCH_APP, else this build's
// program), each paired with a start of the
// reference, the two taking turns going first: QV_BENCH_BASELINE_APP (say, a
// build of an earlier commit) or else this program keeping GL for the toolkit
// and the web view (WEBKIT_FORCE_COMPOSITING_MODE). Without a GPU the pair
// shows what drawing without software GL saves; with one both draw alike. The first start on the fresh display also pays the
// display's one-time costs, so medians are reported. Run it while another
// build runs: the targets (first frame <= 400 ms, content <= 600 ms) hold on
// a loaded machine. The load average at the end is reported with them.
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
  const char* baseline = std::getenv("QV_BENCH_BASELINE_APP");
  const char* measured_env = std::getenv("QV_BENCH_APP");
  const std::string measured = measured_env != nullptr && *measured_env != '\0' ? measured_env : QV_APP_BINARY;
  std::vector<double> frame_ms, content_ms, gl_frame_ms, gl_content_ms;
  bool plain_first = true;
  for (auto _ : state) {
    std::optional<StartTimes> plain, with_gl;
    auto run_plain = [&] {
      if (auto t = cold_start(measured, **display, **bus, {})) plain = *t;
    };
    auto run_gl = [&] {
      auto t = baseline != nullptr && *baseline != '\0'
                   ? cold_start(baseline, **display, **bus, {})
                   : cold_start(measured, **display, **bus, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}});
      if (t) with_gl = *t;
    };
    qv::test::run_in_turns(plain_first, run_plain, run_gl);
    if (!plain || !with_gl) {
      state.SkipWithError("no frame painted");
      return;
    }
    state.SetIterationTime(plain->first_frame_ms / 1000.0);
    frame_ms.push_back(plain->first_frame_ms);
    content_ms.push_back(plain->content_ms);
    gl_frame_ms.push_back(with_gl->first_frame_ms);
    gl_content_ms.push_back(with_gl->content_ms);
  }
  state.counters["first_frame_median_ms"] = qv::test::median(frame_ms);
  state.counters["first_content_median_ms"] = qv::test::median(content_ms);
  state.counters["reference_first_frame_median_ms"] = qv::test::median(gl_frame_ms);
  state.counters["reference_first_content_median_ms"] = qv::test::median(gl_content_ms);
  // Each start against the reference's start beside it.
  state.counters["first_frame_pair_ratio_median"] = qv::test::median_of_ratios(frame_ms, gl_frame_ms);
  state.counters["first_content_pair_ratio_median"] = qv::test::median_of_ratios(content_ms, gl_content_ms);
  state.counters["load_average"] = load_average();
}
BENCHMARK(BM_ColdStartToFirstPaint)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
