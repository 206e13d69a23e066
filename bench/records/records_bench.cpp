// StoreData of 1,000 tasks: read from JSON text and write pretty (the task
// store's load and save), separately and as one round trip; the write also
// into a reused buffer as the task store does it.
//
//   records_bench                      run the benchmarks
//   records_bench --write-state FILE   write the benchmark's state.json text to FILE
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "quorvane/records.h"

namespace {

qv::StoreData make_store(int tasks) {
  qv::StoreData data;
  data.config = qv::AppConfig{};
  data.config->userId = "user-123";
  data.config->serverUrl = "https://api.quorvane.example";
  data.config->installId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  data.config->clipStorageLocation = "/home/user/Videos/Quorvane";
  data.config->providerApiKey = "qvprot:v1:c2VjcmV0LWtleS1zZWFsZWQtd2l0aC1hZXMtZ2NtLWFuZC1hLW5vbmNl";
  for (int i = 0; i < tasks; ++i) {
    qv::ClipTask t;
    t.localId = "6f1c2a9e-3b4d-4e5f-8a6b-" + std::to_string(100000000000 + i);
    t.userId = "user-123";
    t.serverUrl = "https://api.quorvane.example";
    t.sourceVideoPath = "/home/user/Videos/Gameplay/session " + std::to_string(i) + " \xe2\x80\x94 ranked.mp4";
    t.previewVideoPath = "/tmp/Quorvane-1000/tasks/" + t.localId + "/preview.mp4";
    t.serverJobId = "job-" + std::to_string(i);
    t.status = i % 3 == 0 ? "completed" : "failed";
    t.progress = i % 3 == 0 ? 1.0 : 0.37 + i * 1e-4;
    t.message = i % 3 == 0 ? "Task complete" : "Task failed";
    const std::string dir = "/home/user/.local/share/Quorvane/tasks/" + t.localId;
    t.manifestPath = dir + "/manifest.json";
    t.highlightScriptPath = dir + "/highlight-script.json";
    t.editingScriptPath = dir + "/editing-script.json";
    t.videoSpecPath = dir + "/video-spec.json";
    if (i % 3 != 0) t.error = "ffmpeg exited with \"exit code: 1\"\nsee log";
    t.createdAt = std::to_string(1700000000 + i);
    t.updatedAt = std::to_string(1700000500 + i);
    data.tasks.push_back(std::move(t));
  }
  return data;
}

const std::string& state_text() {
  static const std::string text = qv::write_store_data_pretty(make_store(1000));
  return text;
}

void BM_ReadStoreData(benchmark::State& state) {
  const std::string& text = state_text();
  for (auto _ : state) {
    auto data = qv::read_store_data(text);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStoreData)->Unit(benchmark::kMillisecond);

void BM_WriteStoreDataPretty(benchmark::State& state) {
  const qv::StoreData data = *qv::read_store_data(state_text());
  for (auto _ : state) {
    std::string text = qv::write_store_data_pretty(data);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteStoreDataPretty)->Unit(benchmark::kMillisecond);

// The task store's case: the text goes into a buffer that keeps its capacity
// from the previous save.
void BM_WriteStoreDataPrettyReusedBuffer(benchmark::State& state) {
  const qv::StoreData data = *qv::read_store_data(state_text());
  std::string text;
  for (auto _ : state) {
    text.clear();
    qv::json::write_pretty(text, data);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteStoreDataPrettyReusedBuffer)->Unit(benchmark::kMillisecond);

// What the comparison script times in python: load, then pretty dump.
void BM_ReadAndWritePretty(benchmark::State& state) {
  const std::string& text = state_text();
  for (auto _ : state) {
    auto data = qv::read_store_data(text);
    std::string out = qv::write_store_data_pretty(*data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadAndWritePretty)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-state") == 0) {
    std::ofstream(argv[2], std::ios::binary) << state_text();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
