#include "download.h"

#include <algorithm>
#include <chrono>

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

}  // namespace

Result<void> download_update(const UpdateRequest& request, const std::filesystem::path& installer,
                             const std::filesystem::path& updater_dir) {
  QV_TRY_ASSIGN(auto client, make_client());
  std::optional<platform::OutputFile> file;
  std::optional<std::string> failure;  // the first error inside a callback
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  http::Request get{.url = request.downloadUrl, .stall_time = kStallLimit};
  get.receive_buffer_bytes = kReadBufferBytes;
  get.on_head = [&](const http::Response& head) {
    if (head.status >= 400) return false;
    total = content_length(head);
    if (!total) total = request.sizeBytes;
    // Executable by its owner only: it is run as the installer.
    auto created = platform::OutputFile::create(installer, 0700);
    if (!created) {
      failure = created.error();
      return false;
    }
    file.emplace(std::move(*created));
    return true;
  };
  get.on_body = [&](std::string_view chunk) {
    if (auto written = file->write(chunk); !written) {
      failure = written.error();
      return false;
    }
    received += chunk.size();
    auto state = make_state(request, "downloading", received, total, download_progress(received, total),
                            "Downloading update");
    if (auto saved = write_update_state(updater_dir, state); !saved) {
      failure = saved.error();
      return false;
    }
    return true;
  };
  auto response = client->send(get);
  if (failure) return fail(*failure);
  if (!response) return fail(response.error().text);
  if (response->status >= 400) return fail(http::status_error_text(response->status, request.downloadUrl));
  if (!file) {
    // An empty body: the head callback may not have been reached with a file.
    QV_TRY_ASSIGN(auto created, platform::OutputFile::create(installer, 0700));
    file.emplace(std::move(created));
  }
  QV_TRY(file->sync());
  if (request.sizeBytes && received != *request.sizeBytes) {
    return fail("update size mismatch: expected " + std::to_string(*request.sizeBytes) + ", received " +
                std::to_string(received));
  }
  return file->close();
}

Result<void> verify_update_sha256(std::string_view expected_hex, const std::filesystem::path& installer) {
  QV_TRY_ASSIGN(const std::string actual, platform::sha256_file_hex(installer));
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
