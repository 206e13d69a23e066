#include "download.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "quorvane/http_client.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/version.h"
#include "update_state.h"

namespace qv::update {
namespace {

constexpr std::size_t kReadBufferBytes = 128 * 1024;
// Waiting for the answer and each wait for more of the body.
constexpr std::chrono::seconds kStallLimit{1800};
// A detached Ed25519 signature is 64 bytes; anything much larger is not one.
constexpr std::uint64_t kMaxSignatureBytes = 4096;

Result<std::shared_ptr<http::Client>> make_client() {
  // An installer or signature offered over https never comes over plain http.
  auto client = http::Client::create(
      {.proxy = http::ProxyMode::system, .user_agent = user_agent(), .redirects_https_only = true});
  if (!client) return fail(client.error().text);
  return *client;
}

double download_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total) return 0.0;
  const double denominator = *total == 0 ? 1.0 : static_cast<double>(*total);
  return std::min(1.0, static_cast<double>(received) / denominator);
}

std::optional<std::uint64_t> content_length(const http::Response& head) {
  const auto text = head.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string cap_text(std::uint64_t cap) {
  return "update is larger than " + std::to_string(cap) + " bytes, the most a download of unknown size may bring";
}

std::string declared_cap_text(std::uint64_t declared, std::uint64_t cap) {
  return "update is refused: its declared size of " + std::to_string(declared) + " bytes is larger than " +
         std::to_string(cap) + " bytes, the most an update may bring";
}

// Writes the state "downloading" on a thread of its own, at most once per
// interval and only when the count moved, so the receiving thread never
// waits for the file system; finish() writes the final count.
class ProgressWriter {
 public:
  ProgressWriter(const UpdateRequest& request, const std::filesystem::path& updater_dir,
                 std::optional<std::uint64_t> total, std::chrono::milliseconds interval)
      : request_(request), notes_(progress_notes(request.releaseNotes)), updater_dir_(updater_dir), total_(total),
        interval_(interval), thread_([this] { run(); }) {}
  ~ProgressWriter() { stop(); }

  // The receiving thread's count; false once a state write has failed.
  bool add(std::uint64_t bytes) {
    received_.fetch_add(bytes, std::memory_order_relaxed);
    return !failed_.load(std::memory_order_relaxed);
  }

  // The last state of the download, with every byte counted; the first error.
  Result<std::uint64_t> finish() {
    stop();
    if (failure_) return fail(*failure_);
    const std::uint64_t received = received_.load();
    QV_TRY(write(received, request_.releaseNotes));
    return received;
  }

 private:
  void stop() {
    {
      std::lock_guard hold(lock_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> write(std::uint64_t received, const std::optional<std::string>& notes) const {
    UpdateState state = make_state(request_, "downloading", received, total_, download_progress(received, total_),
                                   "Downloading update");
    state.releaseNotes = notes;
    return write_update_state(updater_dir_, state);
  }

  void run() {
    std::uint64_t written = 0;
    std::unique_lock hold(lock_);
    while (!wake_.wait_for(hold, interval_, [&] { return done_; })) {
      const std::uint64_t received = received_.load(std::memory_order_relaxed);
      if (received == written) continue;
      hold.unlock();
      auto saved = write(received, notes_);
      hold.lock();
      if (!saved) {
        failure_ = saved.error();
        failed_ = true;
        return;
      }
      written = received;
    }
  }

  const UpdateRequest& request_;
  const std::optional<std::string> notes_;
  const std::filesystem::path& updater_dir_;
  const std::optional<std::uint64_t> total_;
  const std::chrono::milliseconds interval_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<bool> failed_{false};
  std::optional<std::string> failure_;  // the writing thread's, until it ended
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

std::string user_agent() { return std::string(kUserAgentProduct) + "/" + std::string(kProductVersion); }

std::optional<std::string> progress_notes(const std::optional<std::string>& notes) {
  if (!notes || notes->size() <= kProgressNotesBytes) return notes;
  std::size_t end = kProgressNotesBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>((*notes)[end]) & 0xC0) == 0x80) --end;
  return notes->substr(0, end);
}

Result<void> download_update(const UpdateRequest& request, const std::filesystem::path& installer,
                             const std::filesystem::path& updater_dir, const DownloadOptions& options) {
  const std::uint64_t cap = options.size_cap;
  if (request.sizeBytes && *request.sizeBytes > cap) return fail(declared_cap_text(*request.sizeBytes, cap));
  QV_TRY_ASSIGN(auto client, make_client());
  std::optional<platform::OutputFile> file;
  std::optional<ProgressWriter> progress;
  std::optional<std::string> failure;  // why a callback stopped the transfer
  std::uint64_t received = 0;
  // The declared size (never above the cap) bounds the body; without one the
  // cap does (a body never outgrows the answer's own length).
  const std::uint64_t limit = request.sizeBytes.value_or(cap);
  http::Request get{.url = request.downloadUrl, .stall_time = kStallLimit};
  get.receive_buffer_bytes = kReadBufferBytes;
  get.on_head = [&](const http::Response& head) {
    if (head.status >= 400) return false;
    const std::optional<std::uint64_t> length = content_length(head);
    if (!request.sizeBytes && length && *length > cap) {
      failure = cap_text(cap);
      return false;
    }
    // Executable by its owner only: it is run as the installer.
    auto created = platform::OutputFile::create(installer, 0700);
    if (!created) {
      failure = created.error();
      return false;
    }
    file.emplace(std::move(*created));
    progress.emplace(request, updater_dir, length ? length : request.sizeBytes, options.progress_interval);
    return true;
  };
  get.on_body = [&](std::string_view chunk) {
    if (chunk.size() > limit - received) {
      received += chunk.size();
      failure = request.sizeBytes ? "update size mismatch: expected " + std::to_string(*request.sizeBytes) +
                                        ", received " + std::to_string(received)
                                  : cap_text(cap);
      return false;
    }
    if (auto written = file->write(chunk); !written) {
      failure = written.error();
      return false;
    }
    received += chunk.size();
    return progress->add(chunk.size());
  };
  auto response = client->send(get);
  // The writer's error explains a stopped transfer better than "cancelled".
  std::optional<Result<std::uint64_t>> reported;
  if (progress) reported = progress->finish();
  if (failure) return fail(*failure);
  if (reported && !*reported) return fail(reported->error());
  if (!response) return fail(response.error().text);
  if (response->status >= 400) return fail(http::status_error_text(response->status, request.downloadUrl));
  if (!file) {
    // An empty body: the head callback may not have been reached with a file.
    QV_TRY_ASSIGN(auto created, platform::OutputFile::create(installer, 0700));
    file.emplace(std::move(created));
  }
  // Not synced: the bytes are checked and run from a sealed copy in memory,
  // and a run that is cut short downloads the whole file again, so nothing
  // ever reads this file after a crash.
  QV_TRY(file->close());
  if (request.sizeBytes && received != *request.sizeBytes) {
    return fail("update size mismatch: expected " + std::to_string(*request.sizeBytes) + ", received " +
                std::to_string(received));
  }
  return {};
}

Result<void> verify_update_sha256(std::string_view expected_hex, const platform::ReadOnlyFile& installer) {
  const auto digest = platform::sha256_file_hex(installer);
  if (!digest) return fail(digest.error().text);
  const std::string& actual = *digest;
  std::string expected(expected_hex);
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (actual != expected) return fail("update SHA256 verification failed");
  return {};
}

std::string signature_url(std::string_view download_url) {
  const auto end = download_url.find_first_of("?#");
  std::string url(download_url.substr(0, end));
  url += ".sig";
  if (end != std::string_view::npos) url += download_url.substr(end);
  return url;
}

Result<void> verify_update_signature(std::string_view download_url, const platform::ReadOnlyFile& installer,
                                     std::string_view public_key_pem) {
  if (public_key_pem.empty()) return fail("update signature cannot be checked: this build trusts no signing key");
  QV_TRY_ASSIGN(auto client, make_client());
  const std::string url = signature_url(download_url);
  auto response =
      client->send({.url = url, .stall_time = kStallLimit, .max_body_bytes = kMaxSignatureBytes});
  if (!response) return fail("update signature could not be downloaded: " + response.error().text);
  if (!response->ok()) {
    return fail("update signature could not be downloaded: " + http::status_error_text(response->status, url));
  }
  auto valid = platform::verify_ed25519_file(installer, response->body, public_key_pem);
  if (!valid) return fail("update signature validation could not inspect the file: " + valid.error());
  if (!*valid) return fail("update is not signed by a trusted Quorvane key");
  return {};
}

}  // namespace qv::update
