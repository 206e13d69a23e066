// The helper's state file "update-state.json": the only channel from the
// helper to the application and to its own status window.
//
// Owns: the record UpdateState, its exact pretty JSON form (ten fields in a
// fixed order, nulls written, 0.0 and 1.0), and the one writer.
// Does not own: when a state is written (update_run.h, download.h).
//
// Thread rules: write_update_state may be called from any thread; writes of
// one process never interleave (one lock around every write).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "quorvane/update_request.h"

namespace qv::update {

inline constexpr std::string_view kStateFileName = "update-state.json";

struct UpdateState {
  std::string state;
  std::string currentVersion;
  std::string targetVersion;
  std::uint64_t receivedBytes = 0;
  std::optional<std::uint64_t> totalBytes;
  double progress = 0.0;
  std::string message;
  std::optional<std::string> error;
  std::optional<std::string> releaseNotes;
  bool silent = false;
};

const json::RecordSpec& record_spec(std::type_identity<UpdateState>);

// The file's text: pretty, two-space indent, no final line feed.
[[nodiscard]] std::string update_state_text(const UpdateState& state);

// One state of `request`'s run: versions, notes and the silent flag come from
// the request.
[[nodiscard]] UpdateState make_state(const UpdateRequest& request, std::string_view state,
                                     std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes,
                                     double progress, std::string_view message,
                                     std::optional<std::string> error = std::nullopt);

// Creates `updater_dir` when missing and replaces "update-state.json" through
// a temporary sibling and a rename, so a reader sees the old or the new state
// whole. Fails with the system's error text.
[[nodiscard]] Result<void> write_update_state(const std::filesystem::path& updater_dir, const UpdateState& state);

}  // namespace qv::update
