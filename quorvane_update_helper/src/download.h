// Fetching and checking the installer: one GET streamed to the file as the
// bytes come and never synced (it is checked and run from a sealed copy),
// with the state "downloading" rewritten a few times a second and once at
// the end; the SHA-256 check and the detached Ed25519 signature check
// against the build's public key, both made of one open file (the run's
// sealed copy), the file that is then run.
//
// Does not own: the order of the steps (update_run.h), the state file form.
//
// Thread rules: the run's thread; the progress is written from a thread of
// the download's own while it lasts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"
#include "quorvane/update_request.h"

namespace qv::update {

// The user agent names the helper and the product version it shipped with:
// "Quorvane-Update-Helper/<version>".
inline constexpr std::string_view kUserAgentProduct = "Quorvane-Update-Helper";
[[nodiscard]] std::string user_agent();

// The most a download may bring (2 GiB), whatever size the request or the
// answer declares.
inline constexpr std::uint64_t kDownloadSizeCap = std::uint64_t{2} << 30;

// Release notes longer than this are cut to it in the repeated progress
// writes (the states before and after the download carry them whole).
inline constexpr std::size_t kProgressNotesBytes = 16 * 1024;

struct DownloadOptions {
  std::uint64_t size_cap = kDownloadSizeCap;
  // The least time between two progress writes of the state file.
  std::chrono::milliseconds progress_interval{250};
};

// Downloads `request.downloadUrl` into `installer`, writing the state
// "downloading" in `updater_dir` while the bytes arrive (at most once per
// progress_interval) and once more with the final count. Redirects may lead
// to https only. A `sizeBytes` above the cap is refused before anything is
// fetched. A body that grows past `sizeBytes` stops at once; without
// `sizeBytes` and a Content-Length, a body past the cap does. Fails with the
// HTTP client's text, the system's text, the state writer's text, "update
// size mismatch: expected <sizeBytes>, received <received>", "update is
// refused: its declared size of <sizeBytes> bytes is larger than <cap> bytes,
// the most an update may bring" or "update is larger than <cap> bytes, the
// most a download of unknown size may bring".
[[nodiscard]] Result<void> download_update(const UpdateRequest& request, const std::filesystem::path& installer,
                                           const std::filesystem::path& updater_dir,
                                           const DownloadOptions& options = {});

// The release notes as the repeated progress writes carry them: cut to
// kProgressNotesBytes at a character boundary.
[[nodiscard]] std::optional<std::string> progress_notes(const std::optional<std::string>& notes);

// Compares the file's SHA-256 with `expected_hex` (either letter case):
// "update SHA256 verification failed" when they differ.
[[nodiscard]] Result<void> verify_update_sha256(std::string_view expected_hex, const platform::ReadOnlyFile& installer);

// The address of the installer's detached signature: the download address
// with ".sig" added to its path (before any query or fragment).
[[nodiscard]] std::string signature_url(std::string_view download_url);

// Fetches the detached signature at signature_url(download_url) and checks it
// over the installer against `public_key_pem`. An empty key means the build
// trusts no key: every installer is refused.
[[nodiscard]] Result<void> verify_update_signature(std::string_view download_url,
                                                   const platform::ReadOnlyFile& installer,
                                                   std::string_view public_key_pem);

}  // namespace qv::update
