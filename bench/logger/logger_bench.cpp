// write_log from 8 threads into a tmpfs file, against plain fprintf + fflush of
// the same lines under the same single lock. Target: at least 300,000 lines/s.
// Run: bench_logger --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "logger.h"

namespace {

namespace fs = std::filesystem;

// Set by a setup callback before the eight threads start and cleared up by teardown after they
// have joined, so the threads only read these globals and need no lock for that.
fs::path g_dir;
std::FILE* g_plain = nullptr;
std::mutex g_plain_mutex;

fs::path make_tmpfs_dir() {
  // Without /dev/shm the directory falls back to the temp path, which may be on a disk and then
  // slows both sides.
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "qv-logger-bench-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void setup_session_log(const benchmark::State&) {
  g_dir = make_tmpfs_dir();
  qv::init_session_log(g_dir);
}

void setup_plain(const benchmark::State&) {
  g_dir = make_tmpfs_dir();
  g_plain = std::fopen((g_dir / "plain.log").c_str(), "a");
}

void teardown(const benchmark::State&) {
  qv::reset_session_log_for_tests();
  if (g_plain != nullptr) std::fclose(g_plain);
  // Teardown serves both benchmarks; the null keeps a later run from closing the same stream
  // twice.
  g_plain = nullptr;
  fs::remove_all(g_dir);
}

void BM_WriteLog(benchmark::State& state) {
  std::string message = "clip render progress local_id=5f1c2e7a clip_id=clip-002 percent=";
  for (auto _ : state) {
    qv::write_log("info", "clip-render", message, "stage=encode");
  }
  // Each thread reports its own count and the library sums them: 8 threads x 100,000 lines in 2 s
  // gives 400,000 lines/s.
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainFprintfFflush(benchmark::State& state) {
  std::string message = "clip render progress local_id=5f1c2e7a clip_id=clip-002 percent=";
  for (auto _ : state) {
    std::lock_guard lock(g_plain_mutex);
    // The timestamp is a constant, so this side spends nothing on the clock.
    std::fprintf(g_plain, "%s [%s] [%s] %s | %s\n", "2025-03-07 14:05:09.042", "info", "clip-render", message.c_str(),
                 "stage=encode");
    // Flushed under the lock, so each line leaves the stdio buffer before the next is written.
    std::fflush(g_plain);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall time makes waiting for the lock count in the rate.
BENCHMARK(BM_WriteLog)->Threads(8)->UseRealTime()->Setup(setup_session_log)->Teardown(teardown);
BENCHMARK(BM_PlainFprintfFflush)->Threads(8)->UseRealTime()->Setup(setup_plain)->Teardown(teardown);

}  // namespace

BENCHMARK_MAIN();
