// One whole save of a store holding 1,000 tasks and settings with a provider
// key: protect the key, pretty JSON under the data lock, write to a temporary
// file, fdatasync, rename, fsync the folder. Target: median <= 15 ms.
// The state file lives under $TMPDIR (default /tmp): run it on the disk that
// matters, since fsync dominates.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "quorvane/platform/files.h"
#include "task_store/task_store.h"

namespace {

qv::ClipTask bench_task(int i) {
  qv::ClipTask t;
  t.localId = "0b8f5a3e-1c2d-4e5f-8a9b-" + std::to_string(100000000000 + i);
  t.userId = "user-1234";
  t.serverUrl = "https://service.example";
  t.sourceVideoPath = "/home/user/Videos/recording-" + std::to_string(i) + ".mp4";
  t.previewVideoPath = "/tmp/Quorvane-1000/tasks/" + t.localId + "/preview.mp4";
  t.serverJobId = "job-" + std::to_string(i);
  t.status = "completed";
  t.progress = 1.0;
  t.message = "Task complete";
  t.manifestPath = "/home/user/.local/share/Quorvane/tasks/" + t.localId + "/manifest.json";
  t.highlightScriptPath = "/home/user/.local/share/Quorvane/tasks/" + t.localId + "/highlight-script.json";
  t.editingScriptPath = "/home/user/.local/share/Quorvane/tasks/" + t.localId + "/editing-script.json";
  t.videoSpecPath = "/home/user/.local/share/Quorvane/tasks/" + t.localId + "/video-spec.json";
  t.createdAt = std::to_string(1700000000 + i);
  t.updatedAt = t.createdAt;
  return t;
}

namespace fs = std::filesystem;

fs::path make_bench_dir() {
  std::string pattern = (fs::temp_directory_path() / "task-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void BM_SaveThousandTasks(benchmark::State& state) {
  const fs::path dir = make_bench_dir();
  if (dir.empty()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  qv::platform::ProtectOptions protection;
  protection.key_folder = dir;
  protection.use_secret_service = false;
  auto store = qv::app::TaskStore::load_state_file(dir / "state.json", protection);
  qv::AppConfig config = qv::default_app_config();
  config.userId = "user-1234";
  config.providerApiKey = "sk-bench-provider-key";
  (void)store->update_data([&](qv::StoreData& data) {
    data.config = config;
    for (int i = 0; i < 1000; ++i) data.tasks.push_back(bench_task(i));
  });
  for (auto _ : state) {
    if (!store->save_state_file()) state.SkipWithError("save failed");
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(dir / "state.json"));
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveThousandTasks)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The disk's share: the atomic write alone of a file of the same size.
void BM_AtomicWriteOfTheSameSize(benchmark::State& state) {
  const fs::path dir = make_bench_dir();
  if (dir.empty()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string bytes(1629740, 'x');
  for (auto _ : state) {
    if (!qv::platform::write_file_atomically(dir / "state.json", bytes, {.file_mode = 0600, .dir_mode = 0700})) {
      state.SkipWithError("write failed");
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AtomicWriteOfTheSameSize)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
