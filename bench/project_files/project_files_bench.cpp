// Thumbnail cache hits for a full request of 200 items (target: 5 ms), and
// library statistics over 200 tasks with 500 KB manifests (target: 1 s).
// Measured (Release, shared 15-core machine under load): 1.6 ms and 0.46 s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project_files/project_cover.h"
#include "project_files/task_thumbnails.h"
#include "quorvane/platform/random.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::project_files;

// Creates the parent folders first, since an ofstream does not make them and would fail to open.
// The stream is a temporary, so the file is flushed and closed before the function returns. A
// failed write is not reported.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Sandbox {
 public:
  // The initializer of root_ calls base() before the body redirects TMPDIR. The library may run a
  // benchmark function several times to settle its iteration count, so sandboxes follow one
  // another in one process. The variables are not restored, so a later look at TMPDIR would find
  // the removed folder of the previous sandbox.
  Sandbox() : root_(base() / ("qv-bench-" + qv::platform::uuid_v4())) {
    fs::create_directories(root_ / "tmp");
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    setenv("QUORVANE_APP_DATA_DIR_NAME", "Quorvane", 1);
  }
  ~Sandbox() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  // The system temporary folder as it was before any sandbox changed TMPDIR.
  static const fs::path& base() {
    static const fs::path path = fs::temp_directory_path();
    return path;
  }
  fs::path root_;
};

class FileWriter final : public ThumbnailExtractor {
 public:
  // Ignores the source, time and width and writes 4096 filler bytes, so filling the cache needs no
  // video decoding and source.mp4 need not be a real video.
  qv::Result<void> extract_thumbnail(const fs::path&, const fs::path& output, double, int) override {
    write_text(output, std::string(4096, 'j'));
    return {};
  }
};

void BM_ThumbnailCacheHits200(benchmark::State& state) {
  Sandbox sandbox;
  const fs::path source = sandbox.root() / "source.mp4";
  write_text(source, std::string(1 << 20, 'v'));
  std::vector<ThumbnailRequestItem> items;
  // Times run from 0 to 99.5 seconds in half-second steps, so no two items share an id or a time.
  for (int i = 0; i < 200; ++i) items.push_back({"frame-" + std::to_string(i), i * 0.5, 640, std::nullopt, std::nullopt});
  FileWriter writer;
  const fs::path folder = sandbox.root() / "thumbnails";
  (void)generate_thumbnails(source, folder, items, writer);  // fills the cache
  for (auto _ : state) {
    // Must repeat the source, folder and items of the untimed call above, or the loop would time
    // extraction instead of hits.
    auto results = generate_thumbnails(source, folder, items, writer);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ThumbnailCacheHits200)->Unit(benchmark::kMillisecond);

void BM_LibraryStats200Manifests(benchmark::State& state) {
  Sandbox sandbox;
  auto store = qv::app::TaskStore::load_state_file(sandbox.root() / "data" / "Quorvane" / "state.json");
  // About 500 KB of highlights per manifest.
  std::string highlights = "[";
  // The bound is the text size, not a count, so the loop ends on a whole entry just past 500,000
  // bytes and the JSON stays valid.
  for (int i = 0; highlights.size() < 500'000; ++i) {
    if (i > 0) highlights += ",";
    highlights += R"({"id":"clip-)" + std::to_string(i) + R"(","start_sec":)" + std::to_string(i) +
                  R"(,"end_sec":)" + std::to_string(i + 5) +
                  R"(,"score":0.5,"summary":"a long enough summary of what happens in this highlight window"})";
  }
  highlights += "]";
  for (int i = 0; i < 200; ++i) {
    const std::string id = "task-" + std::to_string(i);
    const fs::path manifest = sandbox.root() / "tasks" / id / "manifest.json";
    write_text(manifest, R"({"duration_sec": 3600, "highlights": )" + highlights + "}");
    qv::ClipTask task;
    task.localId = id;
    task.sourceVideoPath = (sandbox.root() / "source.mp4").string();
    task.previewVideoPath = task.sourceVideoPath;
    task.status = "completed";
    task.createdAt = task.updatedAt = std::to_string(1700000000 + i);
    task.manifestPath = manifest.string();
    (void)store->insert_task(task);
  }
  for (auto _ : state) {
    auto items = get_project_library_stats(*store);
    benchmark::DoNotOptimize(items);
  }
}
// A fixed count avoids calibration runs, each of which would write about 100 MB of manifests
// again.
BENCHMARK(BM_LibraryStats200Manifests)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
