// A whole save of the publishing store holding 2,000 tasks and two connected
// channels (tokens and the client secret protected, pretty JSON, temporary
// file, fdatasync, rename, folder fsync), and reading it back, each paired
// with the task store doing the same for 2,000 tasks with a provider key.
// The pairs alternate in one run; the figures are the medians and the median
// of the per-pair ratios. Targets: publishing save <= 15 ms, load <= 10 ms.
// Files live under $TMPDIR (default /tmp): run it on the disk that matters.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "publishing_store/publishing_store.h"
#include "task_store/task_store.h"

namespace {

namespace fs = std::filesystem;
namespace pub = qv::app::publishing_store;
constexpr int kTasks = 2000;

pub::PublishingTask publishing_task(int i) {
  const std::string id = "0b8f5a3e-1c2d-4e5f-8a9b-" + std::to_string(100000000000 + i);
  return pub::PublishingTask{.localPublishId = id,
                             .platform = "youtube",
                             .sourceVideoPath = "/home/user/Videos/recording-" + std::to_string(i) + ".mp4",
                             .thumbnailPath = "/home/user/.local/share/Quorvane/publishing-thumbnails/" + id + ".jpg",
                             .title = "Recording " + std::to_string(i) + " best moments",
                             .description = "Clutch round, ace and the final push.",
                             .categoryId = "20",
                             .privacyStatus = "public",
                             .scheduledAt = "2026-03-01T18:00:00Z",
                             .selectedChannelId = "UCxxxxxxxxxxxxxxxxxxxxxx",
                             .youtubeVideoId = "dQw4w9WgXc" + std::to_string(i % 10),
                             .youtubeUrl = "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                             .status = "published",
                             .uploadProgress = 1.0,
                             .createdAt = std::to_string(1700000000 + i),
                             .updatedAt = std::to_string(1700000000 + i),
                             .publishedAt = "2026-03-01T18:00:00Z",
                             .metrics = pub::PublishingMetrics{.viewCount = 1234, .likeCount = 56, .commentCount = 7}};
}

qv::ClipTask clip_task(int i) {
  qv::ClipTask t;
  t.localId = "0b8f5a3e-1c2d-4e5f-8a9b-" + std::to_string(100000000000 + i);
  t.userId = "user-1234";
  t.serverUrl = "https://service.example";
  t.sourceVideoPath = "/home/user/Videos/recording-" + std::to_string(i) + ".mp4";
  t.previewVideoPath = "/tmp/Quorvane-1000/tasks/" + t.localId + "/preview.mp4";
  t.status = "completed";
  t.progress = 1.0;
  t.message = "Task complete";
  t.manifestPath = "/home/user/.local/share/Quorvane/tasks/" + t.localId + "/manifest.json";
  t.createdAt = std::to_string(1700000000 + i);
  t.updatedAt = t.createdAt;
  return t;
}

fs::path make_bench_dir() {
  std::string pattern = (fs::temp_directory_path() / "publishing-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

double seconds_of(const auto& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Stores {
  fs::path dir;
  qv::platform::ProtectOptions protection;
  std::shared_ptr<pub::PublishingStore> publishing;
  std::unique_ptr<qv::app::TaskStore> tasks;
};

Stores make_stores() {
  Stores s;
  s.dir = make_bench_dir();
  s.protection = {.key_folder = s.dir, .use_secret_service = false};
  s.publishing = pub::load_publishing_store(s.dir / "publishing-state.json", s.protection);
  (void)s.publishing->update_data([](pub::StoreData& d) {
    d.settings.youtubeClientId = "client-id.apps.example";
    d.settings.youtubeClientSecret = "client-secret";
    for (const char* id : {"UCaaaaaaaaaaaaaaaaaaaaaa", "UCbbbbbbbbbbbbbbbbbbbbbb"}) {
      d.youtubeAccounts.push_back({.channelId = id, .title = "Channel", .thumbnailUrl = "https://yt3.example/a.jpg",
                                   .scopes = {"https://www.googleapis.com/auth/youtube.upload"},
                                   .connectedAt = "1700000000",
                                   .token = {.accessToken = std::string(180, 'a'), .refreshToken = std::string(100, 'r'),
                                             .expiresAt = 1700003600, .scopes = {"s"}}});
    }
    for (int i = 0; i < kTasks; ++i) d.tasks.push_back(publishing_task(i));
  });
  s.tasks = qv::app::TaskStore::load_state_file(s.dir / "state.json", s.protection);
  qv::AppConfig config = qv::default_app_config();
  config.providerApiKey = "sk-bench-provider-key";
  (void)s.tasks->update_data([&](qv::StoreData& d) {
    d.config = config;
    for (int i = 0; i < kTasks; ++i) d.tasks.push_back(clip_task(i));
  });
  return s;
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / peer[i]);
  state.counters["publishing_ms"] = median(ours) * 1e3;
  state.counters["task_store_ms"] = median(peer) * 1e3;
  state.counters["ratio"] = median(ratios);
}

void BM_SaveTwoThousandTasksPaired(benchmark::State& state) {
  Stores s = make_stores();
  std::vector<double> ours;
  std::vector<double> peer;
  for (auto _ : state) {
    ours.push_back(seconds_of([&] {
      if (!pub::persist_publishing_store(*s.publishing)) state.SkipWithError("publishing save failed");
    }));
    peer.push_back(seconds_of([&] {
      if (!s.tasks->save_state_file()) state.SkipWithError("task store save failed");
    }));
  }
  report(state, ours, peer);
  state.counters["publishing_bytes"] = static_cast<double>(fs::file_size(s.dir / "publishing-state.json"));
  state.counters["task_store_bytes"] = static_cast<double>(fs::file_size(s.dir / "state.json"));
  fs::remove_all(s.dir);
}
BENCHMARK(BM_SaveTwoThousandTasksPaired)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LoadTwoThousandTasksPaired(benchmark::State& state) {
  Stores s = make_stores();
  (void)pub::persist_publishing_store(*s.publishing);
  (void)s.tasks->save_state_file();
  std::vector<double> ours;
  std::vector<double> peer;
  for (auto _ : state) {
    ours.push_back(seconds_of([&] {
      auto loaded = pub::load_publishing_store(s.dir / "publishing-state.json", s.protection);
      if (loaded->read_data([](const pub::StoreData& d) { return d.tasks.size(); }) != kTasks) {
        state.SkipWithError("publishing load lost tasks");
      }
    }));
    peer.push_back(seconds_of([&] {
      auto loaded = qv::app::TaskStore::load_state_file(s.dir / "state.json", s.protection);
      std::size_t count = 0;
      (void)loaded->update_data([&](qv::StoreData& d) { count = d.tasks.size(); });
      if (count != kTasks) state.SkipWithError("task store load lost tasks");
    }));
  }
  report(state, ours, peer);
  fs::remove_all(s.dir);
}
BENCHMARK(BM_LoadTwoThousandTasksPaired)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
