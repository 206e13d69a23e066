// The game-config version record and archive: `RemoteVersion` (what the
// content endpoint serves as version.json and what an installed tree keeps),
// its validation and comparison, the unpacking of a tree's ZIP archive, and
// the test for a complete tree.
//
// Thread rules: pure functions and file operations on the caller's paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::game_config {

struct RemoteVersion {
  std::string version;
  std::string archive;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const RemoteVersion&, const RemoteVersion&) = default;
};

inline constexpr std::uint64_t kMaxArchiveBytes = 104'857'600;          // 100 MiB
inline constexpr std::uint64_t kMaxExtractedBytes = 314'572'800;        // 300 MiB

// All four members required (a member given twice fails); other members ignored.
[[nodiscard]] Result<RemoteVersion> read_remote_version(std::string_view bytes);
// The installed tree's form: pretty, members in the order version, archive,
// sha256, size, no final newline.
[[nodiscard]] std::string write_remote_version(const RemoteVersion& record);

// The first failure: "remote game config version is empty", "remote game
// config archive name is unsafe", "remote game config sha256 must contain 64
// hexadecimal characters", "remote game config archive size <n> is outside
// the allowed range".
[[nodiscard]] Result<void> validate_remote_version(const RemoteVersion& record);

// The installed record, or nothing when unreadable (not validated).
[[nodiscard]] std::optional<RemoteVersion> read_installed_game_config_version(const std::filesystem::path& path);

// Equal version and sha256, byte for byte.
[[nodiscard]] bool same_game_config_version(const RemoteVersion& a, const RemoteVersion& b);

// The file's SHA-256 as 64 lower-case hex digits, read 64 KiB at a time.
[[nodiscard]] Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// genre-map.json a file; games, genres and tags folders.
[[nodiscard]] bool has_required_game_config_entries(const std::filesystem::path& folder);

// Unpacks every entry into `target`. Names are split on "/" and "\"; absolute
// names, drive prefixes, NUL and ".." above the top stop it with "unsafe ZIP
// entry: <name>", and so do link and device entries, which are never created.
// At most an entry's declared size is written for it, and at most 300 MiB in
// all ("extracted game config exceeds the allowed size").
[[nodiscard]] Result<void> extract_game_config_archive(const std::filesystem::path& archive,
                                                       const std::filesystem::path& target);

const json::RecordSpec& record_spec(std::type_identity<RemoteVersion>);

}  // namespace qv::game_config
