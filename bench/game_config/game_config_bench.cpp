// game_config_bench: digest and unpack a 100 MiB archive of incompressible
// entries against sha256sum and unzip, five pairs taken in turns, and report
// the medians, the median of the pair ratios and our peak
// memory growth (which must stay constant, not grow with the archive).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "game_config_sync/remote_version.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;
using qv::test::median_of_pairs;

// ru_maxrss is the process's high-water mark, in KiB on Linux, and it never falls, so two readings
// differ only by what was added above the earlier peak. RUSAGE_SELF leaves child processes out, so
// sha256sum and unzip don't count.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ends the run with status 1 at the first failed step, so the time of a failed pass never reaches
// the printed medians.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  qv::test::ScratchDir dir("gc-bench");
  const fs::path archive = dir.path() / "tree.zip";
  // Ten entries of 10 MiB from os.urandom: deflate can't shrink them, so the archive stays near
  // 100 MiB.
  auto made = qv::platform::run_process(
      {.argv = {"python3", "-c",
                "import os,sys,zipfile\n"
                "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                "  for i in range(10): z.writestr('games/g%d/blob.bin' % i, os.urandom(10*1024*1024))\n",
                archive.string()}});
  must(made && made->status.success(), "making the archive");
  std::printf("archive: %.1f MiB\n", static_cast<double>(fs::file_size(archive)) / (1 << 20));

  // Taken after the archive is made, so the memory used up to here belongs to the baseline.
  const long rss_before = peak_rss_kib();
  const auto sha = median_of_pairs(
      [&] { must(qv::game_config::file_sha256_hex(archive).has_value(), "digest"); },
      [&] { must(qv::platform::run_process({.argv = {"sha256sum", archive.string()}}).has_value(), "sha256sum"); });
  const auto unzip = median_of_pairs(
      [&] {
        // Clearing the previous pass's tree is inside the timed part on both sides, so each pays
        // for it from its second pass on.
        fs::remove_all(dir.path() / "ours");
        fs::create_directories(dir.path() / "ours");
        must(qv::game_config::extract_game_config_archive(archive, dir.path() / "ours").has_value(), "extract");
      },
      [&] {
        // unzip creates the -d folder itself, so nothing is created here; -o keeps it from
        // stopping to ask about overwriting.
        fs::remove_all(dir.path() / "cli");
        must(qv::platform::run_process(
                 {.argv = {"unzip", "-q", "-o", archive.string(), "-d", (dir.path() / "cli").string()}})
                 .has_value(),
             "unzip");
      });
  const long rss_growth = peak_rss_kib() - rss_before;
  std::printf("sha256: ours %.3f s, sha256sum %.3f s, ratio %.2f (medians of pairs)\n", sha.ours_s, sha.reference_s,
              sha.ratio);
  std::printf("unzip:  ours %.3f s, unzip -q %.3f s, ratio %.2f (medians of pairs)\n", unzip.ours_s,
              unzip.reference_s, unzip.ratio);
  std::printf("peak memory growth during both: %ld KiB\n", rss_growth);
  return 0;
}
