// youtube_publish_bench: (1) compute_file_sha256 of a 2 GiB rendered master
// against sha256sum; (2) a 512 MiB resumable upload (8 MiB chunks) to the
// loopback YouTube stub against `curl -T` of the same file to the same stub.
// Each side runs three times; medians, ratios and the peak resident memory
// growth of our uploads are printed.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "publishing_store/publishing_store.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/bench_timing.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "youtube_publish/publishing_media.h"
#include "youtube_publish/youtube_http.h"
#include "youtube_publish/youtube_upload.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::app;
using qv::test::median_of_pairs;

// An event sink that drops what it is given, so the publish call has the sink it needs and the run
// prints no progress between the results.
class QuietSink final : public EventSink {
 public:
  void emit(std::string_view, const JsonText&) override {}
};

// Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so the difference of
// two readings shows only growth beyond the earlier peak. RUSAGE_SELF leaves child processes out.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Stops the whole run with exit status 1 at the first failed step, so no ratio is printed from
// incomplete work. `what` is built by the caller even when `ok` is true.
void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
    std::exit(1);
  }
}

// Fills the file with xorshift output from a fixed seed, so each run works on the same bytes. The
// state carries on from block to block and must not start at zero, since xorshift would then yield
// only zeros.
void write_pattern(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    // The last block is cut to what is left: a size of 2.5 MiB would write 1 MiB, 1 MiB and 0.5
    // MiB.
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
  // Stream failure bits stay set, so a failed open or an error seen during the loop still shows
  // here.
  must(static_cast<bool>(out), "writing " + path.string());
}

}  // namespace

int main() {
  qv::test::TempEnv env("yt-bench");
  const fs::path master = env.app_dir() / "rendered-clips" / "task" / "clip" / "master.mp4";
  fs::create_directories(master.parent_path());
  const fs::path uploads = env.root() / "uploads";
  fs::create_directories(uploads);

  // ---- upload ----
  const std::uint64_t upload_size = 512ull << 20;
  const fs::path video = env.root() / "upload.mp4";
  write_pattern(video, upload_size);
  qv::test::StubServer stub{{.script = "youtube_stub.py",
                             .args = {"--upload-dir", uploads.string(), "--log-body-max", "0"}}};
  qv::test::EnvScope scope;
  scope.set("QUORVANE_GOOGLE_TOKEN_URL", stub.base_url() + "/token");
  scope.set("QUORVANE_YOUTUBE_API_ORIGIN", stub.base_url());
  auto store = publishing_store::load_publishing_store(
      env.app_dir() / "publishing-state.json",
      qv::platform::ProtectOptions{.key_folder = env.app_dir(), .use_secret_service = false});
  // The id "t" is the one passed to the publish call below, and selectedChannelId must match the
  // channelId of the account stored next.
  publishing_store::PublishingTask task{.localPublishId = "t", .platform = "youtube", .sourceVideoPath = video.string(),
                                        .title = "Bench", .categoryId = "20", .privacyStatus = "public",
                                        .selectedChannelId = "ch", .status = "draft", .createdAt = "1",
                                        .updatedAt = "1"};
  must(static_cast<bool>(store->update_data([&](publishing_store::StoreData& d) {
         d.settings.youtubeClientId = "cid";
         // The token expires 86400 seconds, one day, from now, well beyond the length of the run.
         d.youtubeAccounts.push_back({.channelId = "ch", .title = "c", .connectedAt = "1",
                                      .token = {.accessToken = "tok", .expiresAt = youtube_publish::unix_now_seconds() + 86400}});
       })),
       "store");
  QuietSink sink;
  // Read after the test file is written and the store is set up, so their memory is already part
  // of the baseline.
  const long rss_before = peak_rss_kib();
  const auto upload = median_of_pairs(
      [&] {
        // Puts the same draft back under its id, so each round starts from the same task record.
        must(static_cast<bool>(publishing_store::upsert_publishing_task(*store, task)), "draft");
        auto done = youtube_publish::publish_youtube_tasks(sink, *store, {"t"}, stub.base_url(), "user");
        // The message argument is evaluated on success too, and error() may only be called when
        // there is no value, hence the conditional.
        must(done.has_value(), "upload: " + (done ? std::string() : done.error()));
        for (const auto& entry : fs::directory_iterator(uploads)) fs::remove(entry.path());
      },
      [&] {
        // The empty "Expect:" keeps curl from asking for a 100-continue reply before it sends the
        // body. With -f an HTTP error status becomes a failing exit code, which the check below
        // catches.
        auto out = qv::platform::run_process({.argv = {"curl", "-sS", "-f", "-H", "Expect:", "-T", video.string(),
                                                       "-o", "/dev/null", stub.base_url() + "/upload/raw"}});
        must(out && out->status.success(), "curl -T");
        fs::remove(uploads / "raw.bin");
      },
      3);
  // Both sides ran in turns; curl is another process, so the growth is ours.
  const long rss_growth = peak_rss_kib() - rss_before;
  // Frees 512 MiB of disk before the 2 GiB master is written.
  fs::remove(video);

  // ---- digest ----
  write_pattern(master, 2ull << 30);
  std::string ours_digest;
  std::string cli_digest;
  const auto sha = median_of_pairs(
      [&] {
        auto digest = youtube_publish::compute_file_sha256(master.string());
        must(digest.has_value(), "digest");
        ours_digest = *digest;
      },
      [&] {
        auto out = qv::platform::run_process({.argv = {"sha256sum", master.string()}});
        must(out && out->status.success(), "sha256sum");
        // sha256sum prints the digest first and the file name after it; 256 bits are 64 hex
        // digits.
        cli_digest = out->stdout_text.substr(0, 64);
      },
      3);
  // Each round overwrites both strings, so this compares the digests of the last round, as exact
  // text.
  must(ours_digest == cli_digest, "digests equal");

  std::printf("sha256 of 2 GiB: ours %.3f s, sha256sum %.3f s, median ratio %.3f (target <= 1.10)\n", sha.ours_s,
              sha.reference_s, sha.ratio);
  std::printf("upload of 512 MiB: ours %.3f s, curl -T %.3f s, median ratio %.3f (target <= 1.5)\n", upload.ours_s,
              upload.reference_s, upload.ratio);
  std::printf("peak resident memory growth during our uploads: %.1f MiB (target < 20)\n", rss_growth / 1024.0);
  return 0;
}
