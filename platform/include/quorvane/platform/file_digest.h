// Digests and signatures through OpenSSL: SHA-256 of bytes in memory and of a
// whole file read in fixed 1 MiB pieces (bounded memory for any size), and a
// detached Ed25519 signature of a file checked against a PEM public key.
// Which key is trusted, and what a failed check means, belongs to callers.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"

namespace qv::platform {

inline constexpr std::size_t kDigestReadBytes = 1 << 20;

[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// What failed while hashing a file: opening it, or reading it.
struct FileDigestError {
  bool opening = false;
  std::string text;  // the system's text

  // Callers that need not tell the two apart pass the text on (QV_TRY).
  operator std::string() const { return text; }  // NOLINT(google-explicit-constructor)
};

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, FileDigestError> sha256_file_hex(const std::filesystem::path& file);
// The same of an open file, read from its start (the file's read position is
// left alone); only reading can fail.
[[nodiscard]] std::expected<std::string, FileDigestError> sha256_file_hex(const ReadOnlyFile& file);

// Whether `signature` (64 raw bytes) is an Ed25519 signature of the whole
// file by the key in `public_key_pem` (a "PUBLIC KEY" PEM block). Fails with
// "invalid Ed25519 public key" or the system's error text of the file.
[[nodiscard]] Result<bool> verify_ed25519_file(const std::filesystem::path& path, std::string_view signature,
                                               std::string_view public_key_pem);
// The same of an open file, as it is now.
[[nodiscard]] Result<bool> verify_ed25519_file(const ReadOnlyFile& file, std::string_view signature,
                                               std::string_view public_key_pem);

}  // namespace qv::platform
