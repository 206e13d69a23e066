// diagnostics_bench: redaction of a 100 MiB session log (target under 1 s),
// the deflated one-entry ZIP of 50 MiB of it against `gzip -6` on the same
// bytes (target within 1.1x, median of five pairs), and the caller's cost of
// one telemetry event (target under 100 us; the send runs on its own thread).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"
#include "telemetry/telemetry_events.h"

namespace {
namespace fs = std::filesystem;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// Session-log-like lines, a third of them with keys to redact.
std::string make_log(std::size_t bytes) {
  std::string log;
  log.reserve(bytes + 256);
  for (std::size_t i = 0; log.size() < bytes; ++i) {
    log += "2026-12-18 09:30:51." + std::to_string(i % 1000) + " [info] [local-analysis] ";
    switch (i % 3) {
      case 0: log += "stage started source=/home/user/Videos/session-" + std::to_string(i % 97) + ".mp4 size=1024\n"; break;
      case 1: log += "model ready model_path=/home/user/.local/share/Quorvane/models/m.gguf url=http://127.0.0.1:8080/x\n"; break;
      default: log += "progress frame=" + std::to_string(i) + " of many, nothing secret here\n"; break;
    }
  }
  log.resize(bytes);
  return log;
}


}  // namespace

int main() {
  qv::test::TempEnv env("diag-bench");
  const std::string log = make_log(100u << 20);

  std::vector<double> redact_runs;
  for (int i = 0; i < 3; ++i) {
    redact_runs.push_back(qv::test::seconds_of([&] { must(!qv::app::redact_diagnostic_text(log).empty(), "redact"); }));
  }
  const double redact = qv::test::median(redact_runs);
  std::printf("redaction of 100 MiB: %.3f s (target < 1 s)\n", redact);

  const std::string half = log.substr(0, 50u << 20);
  const fs::path input = env.root() / "half.log";
  std::ofstream(input, std::ios::binary) << half;
  std::size_t zip_size = 0;
  const auto deflate = qv::test::median_of_pairs(
      [&] {
        auto zip = qv::app::build_single_entry_zip("client.log", half);
        must(zip.has_value(), "zip");
        zip_size = zip->size();
      },
      [&] {
        auto run = qv::platform::run_process(
            {.argv = {"sh", "-c", "gzip -6 -c \"$0\" > \"$0.gz\"", input.string()}});
        must(run && run->status.success(), "gzip -6");
      });
  std::printf("deflate of 50 MiB: ours %.3f s (%zu bytes), gzip -6 %.3f s (%ju bytes), ratio %.3f (median of 5 pairs in turns, target <= 1.1)\n",
              deflate.ours_s, zip_size, deflate.reference_s,
              static_cast<std::uintmax_t>(fs::file_size(input.string() + ".gz")), deflate.ratio);

  // Events to a closed loopback port: the caller pays for building the event
  // and starting its thread; the failed send happens on that thread.
  qv::AppConfig config;
  config.serverUrl = "http://127.0.0.1:1";
  config.installId = "bench-install";
  config.userId = "bench";
  qv::ClipTask task;
  task.localId = "bench-task";
  task.status = "analyzing";
  task.message = "Extracting audio";
  qv::app::TelemetrySender sender(qv::app::InstallKeyPlace{env.root(), false});
  std::vector<double> costs;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 4; ++i) {
      costs.push_back(qv::test::seconds_of([&] {
        sender.send_task_stage_event(config, task, "Transcribing", "analyzing", std::string("token"));
      }) * 1e6);
    }
    while (qv::app::telemetry_senders_in_flight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::sort(costs.begin(), costs.end());
  std::printf("telemetry event, caller's cost: median %.1f us, p95 %.1f us over %zu events (target < 100 us)\n",
              costs[costs.size() / 2], costs[costs.size() * 95 / 100], costs.size());
  return 0;
}
