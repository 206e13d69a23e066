// diagnostics_bench: redaction of a 100 MiB session log (target under 1 s),
// the deflated one-entry ZIP of 50 MiB of it against zlib's deflate at level
// 6 (gzip -6) of the same bytes (target within 1.1x, median of the ratios of
// five pairs taken in turns), and the caller's cost of one telemetry event
// (target under 100 us; the send runs on its own thread).
//
// Both deflates run in this process on the bytes in memory and leave their
// output in memory: the upload builds its archive that way and never starts a
// program or writes the archive to disk, so a twin that paid for a process
// and two files would hide the writer's own cost in costs the upload never
// has. zlib is also what the ZIP writer deflates with, so the ratio is what
// the archive (its entry, headers and buffers) adds to the compression.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "diagnostics/diagnostics.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"
#include "telemetry/telemetry_events.h"

namespace {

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

// `content` deflated at level 6 with the largest memory level, the settings
// of the ZIP writer's own deflate (the stream `gzip -6` writes too), in gzip's
// format, which carries a CRC-32 as a ZIP entry does.
std::string gzip6(const std::string& content) {
  z_stream z{};
  must(deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS + 16, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  // Output in blocks as it comes, as the writer's archive buffer grows.
  std::string out;
  char block[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(block);
    z.avail_out = sizeof block;
    status = deflate(&z, Z_FINISH);
    out.append(block, sizeof block - z.avail_out);
  }
  must(status == Z_STREAM_END, "deflate");
  deflateEnd(&z);
  return out;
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
  std::size_t zip_size = 0;
  std::size_t gzip_size = 0;
  const auto deflate = qv::test::median_of_pairs(
      [&] {
        auto zip = qv::app::build_single_entry_zip("client.log", half);
        must(zip.has_value(), "zip");
        zip_size = zip->size();
      },
      [&] { gzip_size = gzip6(half).size(); });
  std::printf("deflate of 50 MiB in memory: ours %.3f s (%zu bytes), zlib -6 %.3f s (%zu bytes), ratio %.3f (median of 5 pairs in turns, target <= 1.1)\n",
              deflate.ours_s, zip_size, deflate.reference_s, gzip_size, deflate.ratio);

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
