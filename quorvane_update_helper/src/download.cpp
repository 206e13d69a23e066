#include "download.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "quorvane/http_client.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/files.h"
#include "update_state.h"

namespace qv::update {
namespace {

constexpr std::size_t kReadBufferBytes = 128 * 1024;
// Waiting for the answer and each wait for more of the body.
constexpr std::chrono::seconds kStallLimit{1800};
// A detached Ed25519 signature is 64 bytes; anything much larger is not one.
constexpr std::uint64_t kMaxSignatureBytes = 4096;

Result<std::shared_ptr<http::Client>> make_client() {
  auto client = http::Client::create({.proxy = http::ProxyMode::system, .user_agent = std::string(kUserAgent)});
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

// Writes each read to the installer file on the receiving thread, and reports
// it in the state file on a thread of its own, in order, so the file-system
// work of the state rewrites overlaps the receiving instead of adding to it.
class ReadWriter {
 public:
  ReadWriter(const UpdateRequest& request, const std::filesystem::path& updater_dir, platform::OutputFile file,
             std::optional<std::uint64_t> total)
      : request_(request), updater_dir_(updater_dir), file_(std::move(file)), total_(total),
        thread_([this] { run(); }) {}
  ~ReadWriter() { (void)finish(); }

  // Writes one read and queues its report; false once writing has failed
  // (finish() tells why).
  bool push(std::string_view read) {
    if (auto written = file_.write(read); !written) {
      std::lock_guard hold(lock_);
      failure_ = written.error();
      return false;
    }
    std::unique_lock hold(lock_);
    room_.wait(hold, [&] { return reads_.size() < kQueuedReads || failure_; });
    if (failure_) return false;
    reads_.push_back(read.size());
    ready_.notify_one();
    return true;
  }

  // Waits until every queued read is reported; the bytes written, or the first error.
  Result<std::uint64_t> finish() {
    {
      std::lock_guard hold(lock_);
      done_ = true;
      ready_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    if (failure_) return fail(*failure_);
    QV_TRY(file_.sync());
    QV_TRY(file_.close());
    return received_;
  }

 private:
  static constexpr std::size_t kQueuedReads = 64;

  void run() {
    for (;;) {
      std::uint64_t size = 0;
      {
        std::unique_lock hold(lock_);
        ready_.wait(hold, [&] { return !reads_.empty() || done_; });
        if (reads_.empty()) return;
        size = reads_.front();
        reads_.pop_front();
        room_.notify_one();
      }
      received_ += size;
      auto state = make_state(request_, "downloading", received_, total_, download_progress(received_, total_),
                              "Downloading update");
      if (auto saved = write_update_state(updater_dir_, state); !saved) {
        std::lock_guard hold(lock_);
        failure_ = saved.error();
        reads_.clear();
        room_.notify_all();
        return;
      }
    }
  }

  const UpdateRequest& request_;
  const std::filesystem::path& updater_dir_;
  platform::OutputFile file_;  // the receiving thread's, until finish()
  const std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;  // the reporting thread's, until finish()
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::uint64_t> reads_;
  bool done_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace

Result<void> download_update(const UpdateRequest& request, const std::filesystem::path& installer,
                             const std::filesystem::path& updater_dir) {
  QV_TRY_ASSIGN(auto client, make_client());
  std::optional<ReadWriter> writer;
  std::optional<std::string> failure;  // an error of the head callback
  http::Request get{.url = request.downloadUrl, .stall_time = kStallLimit};
  get.receive_buffer_bytes = kReadBufferBytes;
  get.on_head = [&](const http::Response& head) {
    if (head.status >= 400) return false;
    std::optional<std::uint64_t> total = content_length(head);
    if (!total) total = request.sizeBytes;
    // Executable by its owner only: it is run as the installer.
    auto created = platform::OutputFile::create(installer, 0700);
    if (!created) {
      failure = created.error();
      return false;
    }
    writer.emplace(request, updater_dir, std::move(*created), total);
    return true;
  };
  // The body fills one 128 KiB buffer; each full buffer (and the rest at the
  // end) is one read.
  std::string buffer;
  buffer.reserve(kReadBufferBytes);
  get.on_body = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t take = std::min(chunk.size(), kReadBufferBytes - buffer.size());
      buffer.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (buffer.size() == kReadBufferBytes) {
        if (!writer->push(buffer)) return false;
        buffer.clear();
      }
    }
    return true;
  };
  auto response = client->send(get);
  if (failure) return fail(*failure);
  if (writer && !buffer.empty()) (void)writer->push(buffer);
  // A writer's error explains a stopped transfer better than "cancelled".
  std::optional<Result<std::uint64_t>> written;
  if (writer) written = writer->finish();
  if (written && !*written) return fail(written->error());
  if (!response) return fail(response.error().text);
  if (response->status >= 400) return fail(http::status_error_text(response->status, request.downloadUrl));
  std::uint64_t received = written ? **written : 0;
  if (!writer) {
    // An empty body: the head callback may not have been reached with a file.
    QV_TRY_ASSIGN(auto created, platform::OutputFile::create(installer, 0700));
    QV_TRY(created.close());
  }
  if (request.sizeBytes && received != *request.sizeBytes) {
    return fail("update size mismatch: expected " + std::to_string(*request.sizeBytes) + ", received " +
                std::to_string(received));
  }
  return {};
}

Result<void> verify_update_sha256(std::string_view expected_hex, const std::filesystem::path& installer) {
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

Result<void> verify_update_signature(std::string_view download_url, const std::filesystem::path& installer,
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
