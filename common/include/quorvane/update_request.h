// The update request that the application writes for the update helper, and
// every check the helper makes of it before it acts on it. Both programs read
// it, so it lives here rather than in either of them.
//
// Owns: the records UpdateRequest and WindowBounds with their strict reader
// (duplicate and missing fields named with their position), the command line
// rule for "--request", the validation rules and their texts, and the version
// comparison.
// Does not own: what happens once a request is accepted (the helper's
// update_run.h), the state file (its update_state.h), writing the file (the
// application's update hand-off).
//
// Thread rules: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::update {

struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct UpdateRequest {
  std::uint32_t schemaVersion = 0;
  std::string updateMode;
  std::string environment;
  std::string currentVersion;
  std::string targetVersion;
  std::string downloadUrl;
  std::string sha256;
  std::optional<std::uint64_t> sizeBytes;
  std::optional<std::string> releaseNotes;
  std::optional<WindowBounds> mainWindowBounds;
  std::uint32_t mainPid = 0;
  std::string installPath;
  std::string executablePath;
  bool relaunchAfterInstall = false;
  bool silent = false;
};

const json::RecordSpec& record_spec(std::type_identity<WindowBounds>);
const json::RecordSpec& record_spec(std::type_identity<UpdateRequest>);

// The argument after the first argument that is exactly "--request" and has
// one after it; all arguments are looked at, argv[0] included.
[[nodiscard]] std::optional<std::string> find_request_argument(const std::vector<std::string>& args);

// The request from its text: the reader's message, with " at line L column C".
[[nodiscard]] Result<UpdateRequest> parse_update_request(std::string_view text);

// The first rule the request breaks, in the fixed order of the checks.
[[nodiscard]] Result<void> validate_update_request(const UpdateRequest& request);

// Non-empty, only ASCII letters, digits, '.', '-' and '_'; else "invalid update version".
[[nodiscard]] Result<void> validate_version_text(std::string_view version);

// Every maximal run of ASCII digits as a number; runs beyond u64 are dropped.
[[nodiscard]] std::vector<std::uint64_t> parse_version_parts(std::string_view version);

// True when `target` is a strictly later version than `current`.
[[nodiscard]] bool is_newer_version(std::string_view target, std::string_view current);

}  // namespace qv::update
