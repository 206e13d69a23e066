// The hand-off of an offered update to the update helper program: the offer's
// checks, the verified copy of the helper in updater/bin, the request file
// the helper reads, the clean-up of an earlier run's files, the start of the
// helper in a session of its own, and the wait for its first working state.
//
// The updater folder (<app data>/updater) is the only thing the application
// and the helper share: bin/, update-request-<v>.json, update-state.json,
// update.lock and the markers "installing", "relaunch-after-install" and
// "restart-requested" (each holds "1"; only its existence counts).
//
// Thread rules: start_update_helper blocks its thread for up to 8 s; the
// other functions are plain file work for any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "quorvane/update_request.h"

namespace qv::app {

struct UpdateOffer {
  std::string updateMode;
  std::string environment;
  std::string currentVersion;
  std::string targetVersion;
  std::string downloadUrl;
  std::string sha256;
  std::optional<std::uint64_t> sizeBytes;
  std::optional<std::string> releaseNotes;
  bool silent = false;
};

// The arguments of start_update_helper.
const json::RecordSpec& record_spec(std::type_identity<UpdateOffer>);

// The answer of start_update_helper; `started` is always true.
struct UpdateHelperStarted {
  bool started = true;
  std::string statePath;
  std::string targetVersion;
};
const json::RecordSpec& record_spec(std::type_identity<UpdateHelperStarted>);

// Where the program runs from; tests point these at their own files.
struct HandoffEnvironment {
  std::filesystem::path app_data_dir;
  std::filesystem::path executable;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<update::WindowBounds> main_window_bounds;
  std::chrono::milliseconds ready_timeout{8000};
};

inline constexpr std::string_view kUpdateHelperProgram = "quorvane_update_helper";

// The whole command: checks, copy, request, clean-up, start, wait.
[[nodiscard]] Result<UpdateHelperStarted> start_update_helper(const UpdateOffer& offer,
                                                              const HandoffEnvironment& environment);
// The product's environment: the app data folder, this executable, the
// resource folder; the command adds the main window's bounds from the shell.
[[nodiscard]] Result<HandoffEnvironment> product_handoff_environment();

[[nodiscard]] Result<std::string> validate_update_version(std::string_view version);
[[nodiscard]] Result<std::filesystem::path> locate_update_helper_program(const HandoffEnvironment& environment);
[[nodiscard]] Result<void> install_update_helper_copy(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);
[[nodiscard]] Result<void> write_update_request(const std::filesystem::path& path, const update::UpdateRequest& request);

}  // namespace qv::app
