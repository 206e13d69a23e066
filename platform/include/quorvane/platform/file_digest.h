// SHA-256 through OpenSSL: of bytes in memory, and of a whole file read in
// fixed 1 MiB pieces so a file of any size hashes in bounded memory.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
};

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, FileDigestError> sha256_file_hex(const std::filesystem::path& file);

}  // namespace qv::platform
