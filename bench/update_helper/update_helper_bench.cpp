// update_helper_bench [MiB] [pairs]: an installer of random bytes (1 GiB by
// default). SHA-256 of it with the helper's check against `openssl dgst
// -sha256`; its download from the loopback stub with the helper's download
// (the bytes written as they come, the progress written a few times a second
// and at the end) against `curl -s -o` from the same stub. Each side writes
// a file of its own that is new in every pair (rewriting the last pair's
// unwritten pages in place would time the kernel's writeback of them), and
// both files are removed between pairs, outside the timing. The two sides
// run in turns, 5 pairs by default; the figure is the median of the pairs'
// ratios of time, ours / curl's (goal <= 1.2), beside the machine's load.
// Both downloads use
// plain http: TLS would cost both sides the same and needs a trusted
// certificate.
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "download.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/process.h"
#include "quorvane/update_request.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/rename_counter.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
  qv::test::ScratchDir dir("update-helper-bench");
  const fs::path source = dir.path() / "installer.bin";
  auto made = qv::platform::run_process(
      {.argv = {"sh", "-c", "head -c " + std::to_string(mib << 20) + " /dev/urandom > '" + source.string() + "'"}});
  must(made && made->status.success(), "making the installer");

  const auto sha = qv::test::median_of_pairs(
      [&] { must(qv::platform::sha256_file_hex(source).has_value(), "sha256_file_hex"); },
      [&] {
        auto run = qv::platform::run_process({.argv = {"openssl", "dgst", "-sha256", source.string()}});
        must(run && run->status.success(), "openssl dgst");
      },
      pairs);
  // Throughput is the inverse of time: reference / ours.
  std::printf("sha256 of %llu MiB: helper %.3f s, openssl dgst %.3f s, throughput %.0f %% of openssl (goal >= 90 %%)\n",
              static_cast<unsigned long long>(mib), sha.ours_s, sha.reference_s, 100 / sha.ratio);

  qv::test::StubServer stub(qv::test::StubOptions{});
  stub.set_script(nlohmann::json::array({{{"body_file", source.string()}, {"repeat", true}}}));
  qv::update::UpdateRequest request{.downloadUrl = stub.base_url() + "/installer", .sizeBytes = mib << 20};
  const fs::path updater = dir.path() / "updater";
  fs::create_directories(updater);
  qv::test::RenameCounter writes(updater, "update-state.json");
  std::vector<int> writes_per_download;
  std::vector<double> ours_s, curl_s;
  bool ours_first = true;
  for (int i = 0; i < pairs; ++i) {
    const fs::path installer = updater / ("Quorvane-2-" + std::to_string(i));
    const fs::path curl_out = dir.path() / ("curl-" + std::to_string(i) + ".bin");
    double ours = 0;
    double curl = 0;
    qv::test::run_in_turns(
        ours_first,
        [&] {
          ours = qv::test::seconds_of([&] {
            auto done = qv::update::download_update(request, installer, updater);
            must(done.has_value(), "download_update: " + (done ? std::string() : done.error()));
          });
          writes_per_download.push_back(writes.take());
        },
        [&] {
          curl = qv::test::seconds_of([&] {
            auto run =
                qv::platform::run_process({.argv = {"curl", "-s", "-o", curl_out.string(), request.downloadUrl}});
            must(run && run->status.success(), "curl -o");
          });
        });
    ours_s.push_back(ours);
    curl_s.push_back(curl);
    std::error_code ec;
    fs::remove(installer, ec);
    fs::remove(curl_out, ec);
  }
  const qv::test::PairMedians download{qv::test::median(ours_s), qv::test::median(curl_s),
                                       qv::test::median_of_ratios(ours_s, curl_s)};
  double load[1] = {-1.0};
  (void)getloadavg(load, 1);
  std::printf("download of %llu MiB over loopback: helper %.3f s, curl -o %.3f s, time ratio %.2f x curl's "
              "(median of %d pairs; goal <= 1.2), load %.1f\n",
              static_cast<unsigned long long>(mib), download.ours_s, download.reference_s, download.ratio, pairs,
              load[0]);
  std::sort(writes_per_download.begin(), writes_per_download.end());
  std::printf("state file writes per download: median %d (one per 128 KiB read would be %llu)\n",
              writes_per_download[writes_per_download.size() / 2], static_cast<unsigned long long>(mib * 8));
  return 0;
}
