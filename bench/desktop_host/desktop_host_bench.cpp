// Targets: the whole asset store decompresses in under 15 ms; from a cold
// start under Xvfb, with another build running, the program shows its first
// painted frame within 400 ms. Its workspace (the first screen the page
// draws once its scripts have run, not index.html's static loading card) is
// reported beside a bare WebKitGTK window showing the same built UI, as the
// median ratio of ten starts of each, taken in turns.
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
  double loading_card_ms = 0;  // the first text on the window: index.html's static card
  double workspace_ms = 0;
};

// Whether the workspace shows: on a profile whose first-run dialog was never
// answered (as every start here), the workspace opens under it, its overlay
// (rgb(7 16 12 / 0.4)) dimming the page background #faf9f5 to about #999c98
// over most of the window. index.html's loading card and the page's own
// loaders ("Preparing your workspace", the update check) have no overlay.
bool workspace_shown(const std::vector<std::uint32_t>& pixels) {
  std::size_t dimmed = 0;
  for (std::uint32_t p : pixels) {
    const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
              b = static_cast<int>(p & 0xff);
    dimmed += std::abs(r - 0x99) <= 4 && std::abs(g - 0x9c) <= 4 && std::abs(b - 0x98) <= 4;
  }
  return dimmed > 300000;
}

// Time from spawning `argv` until the X server's frame buffer shows the
// window's background (first frame), then its first text (the loading card)
// and then the workspace.
qv::Result<StartTimes> cold_start(std::vector<std::string> argv, const qv::test::VirtualDisplay& display,
                                  const SessionBus& bus, std::vector<std::pair<std::string, std::string>> env) {
  env.push_back({"DISPLAY", display.name()});
  env.push_back({"GDK_BACKEND", "x11"});
  env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
  auto start = std::chrono::steady_clock::now();
  QV_TRY_ASSIGN(auto app, qv::platform::ChildProcess::spawn({.argv = std::move(argv), .extra_env = env}));
  std::optional<double> first_frame_ms, loading_card_ms, workspace_ms;
  while (!workspace_ms && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    auto screen = display.read_screen();
    if (screen) {
      double now_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::size_t window = 0;
      for (auto p : screen->pixels) window += (p == 0xfaf9f5);
      if (!first_frame_ms && window > 500000) first_frame_ms = now_ms;
      if (first_frame_ms && !loading_card_ms &&
          qv::test::pixel_stats(screen->pixels, 0xfaf9f5).distinct_colours > 8) {
        loading_card_ms = now_ms;
      }
      if (workspace_shown(screen->pixels)) {
        if (!first_frame_ms) first_frame_ms = now_ms;
        if (!loading_card_ms) loading_card_ms = now_ms;
        workspace_ms = now_ms;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)app.kill();
  (void)app.wait();
  // Black out the screen between runs so the next run measures its own paint.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!first_frame_ms || !workspace_ms) return qv::fail("the workspace was not painted");
  return StartTimes{*first_frame_ms, *loading_card_ms, *workspace_ms};
}

double load_average() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Ten starts of the program (QV_BENCH_APP, else this build's), each paired
// with a start of the bare WebKitGTK page (bare_webview_page) showing this
// build's UI folder, the two taking turns going first. With
// QV_BENCH_BASELINE_APP (say, a build of an earlier commit) that program
// starts in each round too, the three in turns. The first start on the fresh
// display also pays the display's one-time costs, so medians are reported,
// with each start's ratio to the page's start beside it. Run it while another
// build runs: the load average at the end is reported with them.
void BM_ColdStartToWorkspace(benchmark::State& state) {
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
  const char* baseline_env = std::getenv("QV_BENCH_BASELINE_APP");
  const std::string baseline = baseline_env != nullptr ? baseline_env : "";
  const char* measured_env = std::getenv("QV_BENCH_APP");
  const std::string measured = measured_env != nullptr && *measured_env != '\0' ? measured_env : QV_APP_BINARY;
  struct Side {
    std::vector<std::string> argv;
    std::vector<double> frame_ms, card_ms, workspace_ms;
    std::optional<StartTimes> last;
  };
  std::vector<Side> sides{{.argv = {measured}}, {.argv = {QV_BARE_PAGE, QV_UI_DIST}}};
  if (!baseline.empty()) sides.push_back({.argv = {baseline}});
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      Side& side = sides[(round + i) % sides.size()];
      auto t = cold_start(side.argv, **display, **bus, {});
      if (!t) {
        state.SkipWithError(t.error().c_str());
        return;
      }
      side.last = *t;
    }
    ++round;
    state.SetIterationTime(sides[0].last->workspace_ms / 1000.0);
    for (Side& side : sides) {
      side.frame_ms.push_back(side.last->first_frame_ms);
      side.card_ms.push_back(side.last->loading_card_ms);
      side.workspace_ms.push_back(side.last->workspace_ms);
    }
  }
  const Side& page = sides[1];
  auto report = [&](const std::string& name, const Side& side) {
    state.counters[name + "first_frame_median_ms"] = qv::test::median(side.frame_ms);
    state.counters[name + "loading_card_median_ms"] = qv::test::median(side.card_ms);
    state.counters[name + "workspace_median_ms"] = qv::test::median(side.workspace_ms);
  };
  report("", sides[0]);
  report("bare_page_", page);
  state.counters["workspace_pair_ratio_median"] = qv::test::median_of_ratios(sides[0].workspace_ms, page.workspace_ms);
  if (sides.size() > 2) {
    report("baseline_", sides[2]);
    state.counters["baseline_workspace_pair_ratio_median"] =
        qv::test::median_of_ratios(sides[2].workspace_ms, page.workspace_ms);
  }
  state.counters["load_average"] = load_average();
}
BENCHMARK(BM_ColdStartToWorkspace)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
