// model_download_bench [MiB]: downloads a file (1 GiB by default) from the
// loopback range server with the model downloader (2 MiB ranges) and with
// `curl -o` (one plain GET), then hashes it with sha256_file_hex and with
// sha256sum; five pairs of each taken in turns, medians and the median of the
// pair ratios printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "local_ai_models/model_downloads.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;
using qv::test::median_of_pairs;

// Prints the name of the failed step and exits with status 1, so no figures are printed from a
// download or hash that failed.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The argument counts MiB and the shift turns it into bytes: the default 1024 becomes
  // 1,073,741,824.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib << 20;
  qv::test::ScratchDir dir("download-bench");
  const fs::path source = dir.path() / "source.bin";
  // The shell is there for the redirection, and the single quotes keep a path with spaces in one
  // piece. head writes as many bytes as the size later handed to the downloader.
  must(qv::platform::run_process({.argv = {"sh", "-c", "head -c " + std::to_string(size) + " /dev/urandom > '" +
                                                          source.string() + "'"}})
           .has_value(),
       "making the source file");
  // Started once the source exists, since its path goes on the server's command line. Both
  // downloaders fetch the same URL from it.
  qv::test::StubServer server(
      qv::test::StubOptions{.script = "range_server_stub.py", .args = {"--file", source.string()}});
  const std::string url = server.base_url() + "/model.bin";
  const fs::path ours = dir.path() / "ours.download";
  const fs::path theirs = dir.path() / "curl.bin";

  const auto download = median_of_pairs(
      [&] {
        // Removes the last pass's file so each pass starts with nothing on disk; curl -o
        // overwrites its own file and needs no such step.
        fs::remove(ours);
        must(qv::app::download_partial_file(url, ours, size, "none", "bench", 0,
                                            [](std::uint64_t, const std::string&) {})
                 .has_value(),
             "download_partial_file");
      },
      [&] {
        auto run = qv::platform::run_process({.argv = {"curl", "-s", "-o", theirs.string(), url}});
        must(run && run->status.success(), "curl -o");
      });
  // Must follow the downloads: both sides hash the file that the last download_partial_file pass
  // left behind.
  const auto hash = median_of_pairs([&] { must(qv::app::sha256_file_hex(ours).has_value(), "sha256_file_hex"); },
                                    [&] {
                                      auto run = qv::platform::run_process({.argv = {"sha256sum", ours.string()}});
                                      must(run && run->status.success(), "sha256sum");
                                    });
  // The size in MiB again, as a double for the rates: 1024 MiB in 2 s prints as 512 MiB/s. The
  // ratios compare times, so below 1 means ours was faster.
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf(
      "download %llu MiB: ours %.2f s (%.0f MiB/s), curl -o %.2f s (%.0f MiB/s), time ratio %.2f (medians of "
      "pairs)\n",
      static_cast<unsigned long long>(mib), download.ours_s, mb / download.ours_s, download.reference_s,
      mb / download.reference_s, download.ratio);
  std::printf("sha256: ours %.2f s, sha256sum %.2f s, time ratio %.2f (medians of pairs)\n", hash.ours_s,
              hash.reference_s, hash.ratio);
  return 0;
}
