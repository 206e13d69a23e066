// Disk space: room kept in reserve for a file that must still be written when
// the disk fills, the space left on a file system, and whether a write's
// error text says the disk was full.
//
// Owns: the allocation of reserve files and the free-space query.
// Does not belong here: when a caller keeps or gives up its reserve.
//
// Thread rules: free of shared state; any thread may call every function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::platform {

// Makes `path` a private file (mode 0600, never followed through a link)
// whose `bytes` are allocated on the disk, so that removing it frees that
// much for another file. An existing file is extended, never shrunk. On
// failure (os_error_text, "No space left on device (os error 28)" on a full
// disk) a file this call created is removed again.
[[nodiscard]] Result<void> reserve_disk_space(const std::filesystem::path& path, std::uint64_t bytes);

// The bytes an unprivileged writer can still use on the file system that
// holds `path`; none when it cannot be asked.
[[nodiscard]] std::optional<std::uint64_t> available_disk_bytes(const std::filesystem::path& path);

// True when the error text of a write holds the OS text of a full disk or
// an exceeded disk quota.
[[nodiscard]] bool is_disk_full_error(std::string_view error_text);
// That OS text ("No space left on device (os error 28)", "Disk quota
// exceeded (os error 122)") when the error text holds it.
[[nodiscard]] std::optional<std::string> disk_full_error_text(std::string_view error_text);

}  // namespace qv::platform
