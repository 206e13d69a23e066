// Digests and signatures of whole files: SHA-256 read in 1 MiB blocks, and a
// detached Ed25519 signature checked against a PEM public key (OpenSSL).
// Which key is trusted, and what a failed check means, belongs to callers.
//
// Thread rules: any thread; nothing shared.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::platform {

// The file's SHA-256 as 64 lower-case hex digits. Fails with the system's
// error text when it cannot be opened or read.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The SHA-256 of bytes in memory, 64 lower-case hex digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Whether `signature` (64 raw bytes) is an Ed25519 signature of the whole
// file by the key in `public_key_pem` (a "PUBLIC KEY" PEM block). Fails with
// "invalid Ed25519 public key" or the system's error text of the file.
[[nodiscard]] Result<bool> verify_ed25519_file(const std::filesystem::path& path, std::string_view signature,
                                               std::string_view public_key_pem);

}  // namespace qv::platform
