// Fetching and checking the installer: one GET streamed through a 128 KiB
// buffer with a state rewrite per read, the SHA-256 check, and the detached
// Ed25519 signature check against the build's public key.
//
// Does not own: the order of the steps (update_run.h), the state file form.
//
// Thread rules: the run's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/result.h"
#include "update_request.h"

namespace qv::update {

inline constexpr std::string_view kUserAgent = "Quorvane-Update-Helper/0.1.1";

// Downloads `request.downloadUrl` into `installer`, rewriting the state
// "downloading" in `updater_dir` after every read. Fails with the HTTP
// client's text, the system's text, the state writer's text or "update size
// mismatch: expected <sizeBytes>, received <received>".
[[nodiscard]] Result<void> download_update(const UpdateRequest& request, const std::filesystem::path& installer,
                                           const std::filesystem::path& updater_dir);

// Compares the file's SHA-256 with `expected_hex` (either letter case):
// "update SHA256 verification failed" when they differ.
[[nodiscard]] Result<void> verify_update_sha256(std::string_view expected_hex, const std::filesystem::path& installer);

// The address of the installer's detached signature: the download address
// with ".sig" added to its path (before any query or fragment).
[[nodiscard]] std::string signature_url(std::string_view download_url);

// Fetches the detached signature at signature_url(download_url) and checks it
// over the installer against `public_key_pem`. An empty key means the build
// trusts no key: every installer is refused.
[[nodiscard]] Result<void> verify_update_signature(std::string_view download_url,
                                                   const std::filesystem::path& installer,
                                                   std::string_view public_key_pem);

}  // namespace qv::update
