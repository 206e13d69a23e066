// A whole save of the publishing store holding 2,000 tasks and two connected
// channels (tokens and the client secret protected, pretty JSON, temporary
// file, fdatasync, rename, folder fsync), and reading it back, each paired
// with the floor under it on the same document: the platform's atomic write
// of the very bytes the store wrote (same size, same modes, same syncs, same
// folder) and a plain read of the store's file. The ratio is then what the
// store itself adds: copying, sealing and writing the JSON on a save;
// parsing, checking and opening it on a load. The two sides take turns at
// going first; the figures are the medians and the median of the pairs'
// ratios. Targets: publishing save <= 15 ms, load <= 10 ms.
// Files live under $TMPDIR (default /tmp): run it on the disk that matters.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "publishing_store/publishing_store.h"
#include "quorvane/platform/files.h"
#include "quorvane_test/bench_timing.h"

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

fs::path make_bench_dir() {
  std::string pattern = (fs::temp_directory_path() / "publishing-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

struct Fixture {
  fs::path dir;
  qv::platform::ProtectOptions protection;
  std::shared_ptr<pub::PublishingStore> publishing;
  fs::path file() const { return dir / "publishing-state.json"; }
};

Fixture make_fixture() {
  Fixture s;
  s.dir = make_bench_dir();
  s.protection = {.key_folder = s.dir, .use_secret_service = false};
  s.publishing = pub::load_publishing_store(s.file(), s.protection);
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
  if (!pub::persist_publishing_store(*s.publishing)) {
    fs::remove_all(s.dir);
    return {};
  }
  return s;
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer,
            const char* peer_name) {
  state.counters["publishing_ms"] = qv::test::median(ours) * 1e3;
  state.counters[peer_name] = qv::test::median(peer) * 1e3;
  state.counters["ratio"] = qv::test::median_of_ratios(ours, peer);
}

// Each iteration is one pair, the two sides in turns.
void BM_SaveTwoThousandTasksPaired(benchmark::State& state) {
  Fixture s = make_fixture();
  // The store's own bytes: every later save writes the same text, only the
  // sealed values' random nonces differ, which keeps their length.
  if (s.dir.empty()) {
    state.SkipWithError("setup failed");
    return;
  }
  const auto document = qv::platform::read_file(s.file());
  if (!document) {
    state.SkipWithError("reading the saved document failed");
    fs::remove_all(s.dir);
    return;
  }
  const fs::path peer_file = s.dir / "peer-state.json";
  std::vector<double> ours;
  std::vector<double> peer;
  bool ours_first = true;
  for (auto _ : state) {
    qv::test::run_in_turns(
        ours_first,
        [&] {
          ours.push_back(qv::test::seconds_of([&] {
            if (!pub::persist_publishing_store(*s.publishing)) state.SkipWithError("publishing save failed");
          }));
        },
        [&] {
          peer.push_back(qv::test::seconds_of([&] {
            if (!qv::platform::write_file_atomically(peer_file, *document, {.file_mode = 0600, .dir_mode = 0700})) {
              state.SkipWithError("atomic write failed");
            }
          }));
        });
  }
  report(state, ours, peer, "atomic_write_ms");
  state.counters["publishing_bytes"] = static_cast<double>(fs::file_size(s.file()));
  state.counters["peer_bytes"] = static_cast<double>(fs::file_size(peer_file));
  fs::remove_all(s.dir);
}
BENCHMARK(BM_SaveTwoThousandTasksPaired)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LoadTwoThousandTasksPaired(benchmark::State& state) {
  Fixture s = make_fixture();
  if (s.dir.empty()) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<double> ours;
  std::vector<double> peer;
  bool ours_first = true;
  for (auto _ : state) {
    qv::test::run_in_turns(
        ours_first,
        [&] {
          ours.push_back(qv::test::seconds_of([&] {
            auto loaded = pub::load_publishing_store(s.file(), s.protection);
            if (loaded->read_data([](const pub::StoreData& d) { return d.tasks.size(); }) != kTasks) {
              state.SkipWithError("publishing load lost tasks");
            }
          }));
        },
        [&] {
          peer.push_back(qv::test::seconds_of([&] {
            auto bytes = qv::platform::read_file(s.file());
            if (!bytes || bytes->empty()) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(bytes);
          }));
        });
  }
  report(state, ours, peer, "read_ms");
  fs::remove_all(s.dir);
}
BENCHMARK(BM_LoadTwoThousandTasksPaired)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
