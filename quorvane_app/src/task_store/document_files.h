// The files of the application data folder as documents: reading a whole
// file as text or one JSON value with a size bound, keeping a damaged file
// aside before it is rewritten, the atomic write, and the texts of I/O and
// JSON failures.
//
// Does not belong here: how a file is replaced atomically
// (platform/files.h), where the files are (app_folders.h), any record format.
//
// Thread rules: no state; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"

namespace qv::app {

// Text of an I/O failure: "<OS message> (os error N)" for OS errors, the
// error's own message otherwise.
[[nodiscard]] std::string io_error_text(int os_error_code);
[[nodiscard]] std::string io_error_text(const std::error_code& error);

// Text of a JSON failure. For nlohmann exceptions the library prefix is
// removed; parse errors end with " at line L column C".
[[nodiscard]] std::string json_error_text(const nlohmann::json::exception& error);

// True when `path` names an existing regular file (links followed) longer than
// zero bytes; every failure gives false.
[[nodiscard]] bool file_has_content(const std::filesystem::path& path);

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Largest project document or state file read: far above what the system
// writes (a 1,000-task state file is under 2 MB), so a file grown beyond it is
// damaged, not data.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// Reads a whole regular file as text (platform::read_file: a FIFO or device in
// its place fails without blocking). Fails with io_error_text,
// platform::kNotRegularFile, the too-large text, or kNotUtf8 for bytes that
// are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes = kMaxDocumentBytes);

// Parses exactly one JSON value (nesting at most 128 levels); only JSON white
// space may follow. Fails with json_error_text-style text.
[[nodiscard]] Result<nlohmann::json> parse_json_value(std::string_view text);

// read_text_file + parse_json_value.
[[nodiscard]] Result<nlohmann::json> read_json_value(const std::filesystem::path& path);

// Moves a damaged file to "<name>.corrupt" so its next rewrite loses
// nothing. An earlier "<name>.corrupt" is never replaced: it moves on to the
// first free "<name>.corrupt.<n>" first. Fails with os_error_text or when no
// name is free.
[[nodiscard]] Result<void> move_aside_as_corrupt(const std::filesystem::path& path);

// Keeps a copy of a damaged file's `bytes` at "<name>.corrupt" (mode 0600)
// and leaves the file itself in place. An earlier copy with the same bytes
// stays as it is; one with other bytes moves on as move_aside_as_corrupt
// does. Fails with os_error_text or when no name is free.
[[nodiscard]] Result<void> copy_aside_as_corrupt(const std::filesystem::path& path, std::string_view bytes);

// The system's atomic write; see platform/files.h for its guarantee. Its
// failures already carry io_error_text.
using ::qv::platform::AtomicWriteOptions;
using ::qv::platform::write_file_atomically;

}  // namespace qv::app
