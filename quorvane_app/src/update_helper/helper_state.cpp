#include "update_helper/helper_state.h"

#include <fstream>
#include <system_error>
#include <thread>

#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/files.h"
#include "logger.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Answers the text, or none for a missing file (or folder); other failures,
// a folder in its place among them, as the I/O error's text.
Result<std::optional<std::string>> read_state_file(const fs::path& path) {
  auto text = platform::read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == io_error_text(ENOENT) || text.error() == io_error_text(ENOTDIR)) {
    return std::optional<std::string>{};
  }
  return fail(text.error());
}

// Whether a running helper holds update.lock: another holds it and the file
// names a holder that still runs (the helper records itself). A file that
// cannot be opened, a lock error (no locks on a network home) and a lock
// that some other program took are no helper. The lock is released at once
// when we got it.
bool helper_holds_lock(const platform::FileLockAttempt& attempt) {
  return attempt.outcome == platform::FileLockOutcome::held_elsewhere && attempt.holder_alive;
}
bool helper_holds_lock(const fs::path& updater) {
  return helper_holds_lock(platform::attempt_file_lock(updater / kUpdateLockFile));
}

void mark_helper_dead(OrderedJson& value) {
  value["state"] = "failed";
  value["message"] = "Update helper stopped unexpectedly";
  value["error"] = "The update helper exited before the update completed.";
}

Result<void> write_marker(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(io_error_text(errno));
  out << "1";
  out.close();
  if (!out) return fail(io_error_text(errno));
  return {};
}

bool is_busy(std::string_view state) {
  static constexpr std::string_view kBusy[] = {"helper_ready", "downloading",   "verifying", "ready",
                                               "waiting_for_main_exit", "installing", "relaunching",
                                               "restart_requested"};
  for (std::string_view b : kBusy) {
    if (state == b) return true;
  }
  return false;
}

}  // namespace

fs::path updater_folder(const fs::path& app_data_dir) { return app_data_dir / "updater"; }

Result<OrderedJson> get_update_helper_state(const fs::path& app_data_dir) {
  const fs::path updater = updater_folder(app_data_dir);
  OrderedJson value;
  for (int attempt = 1;; ++attempt) {
    QV_TRY_ASSIGN(auto text, read_state_file(updater / kUpdateStateFile));
    if (!text) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (attempt == 4) return OrderedJson{{"state", "idle"}};
      continue;
    }
    // Members as the helper wrote them, in its order.
    auto checked = json::parse_text(*text);
    if (checked) {
      value = OrderedJson::parse(*text, nullptr, false);
      break;
    }
    if (attempt == 4) return fail(checked.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!value.is_object() || !value.contains("state") || !value["state"].is_string()) return value;
  const std::string state = value["state"].get<std::string>();
  if (is_file(updater / kRestartRequestedMarker) && (state == "waiting_for_main_exit" || state == "ready")) {
    value["state"] = "restart_requested";
    value["message"] = "Restart requested by the update helper";
  }
  if (is_busy(value["state"].get<std::string>()) && is_file(updater / kInstallingMarker) &&
      !helper_holds_lock(updater)) {
    mark_helper_dead(value);
  }
  return value;
}

Result<void> restart_for_update(const fs::path& app_data_dir, const std::function<void()>& exit_application) {
  const fs::path updater = updater_folder(app_data_dir);
  auto text = read_state_file(updater / kUpdateStateFile);
  if (!text) return fail("The update's state could not be read: " + text.error());
  if (!*text) {
    return fail("No update is ready to install: the update helper has written no state in " + updater.string() +
                " (" + io_error_text(ENOENT) + ")");
  }
  QV_TRY_ASSIGN(const json::Value value, json::parse_text(**text));
  const bool ready = value.is_object() && value.contains("state") && value["state"].is_string() &&
                     (value["state"] == "waiting_for_main_exit" || value["state"] == "ready");
  if (!ready) return fail(std::string(kUpdateNotReady));
  QV_TRY(write_marker(updater / kRelaunchAfterInstallMarker));
  exit_application();
  return {};
}

bool defer_startup_for_update(const fs::path& app_data_dir) {
  const fs::path updater = updater_folder(app_data_dir);
  if (!is_file(updater / kInstallingMarker)) return false;
  // Kept until the end: while we hold the lock no helper starts and finds
  // its marker gone.
  const auto attempt = platform::attempt_file_lock(updater / kUpdateLockFile);
  if (helper_holds_lock(attempt)) return write_marker(updater / kRelaunchAfterInstallMarker).has_value();
  clear_dead_helper_run(updater);
  return false;
}

void clear_dead_helper_run(const fs::path& updater) {
  // A busy state it left becomes the failure it was, as the state command
  // reports it, before the marker that tells it goes.
  if (auto text = read_state_file(updater / kUpdateStateFile); text && *text && json::parse_text(**text)) {
    OrderedJson value = OrderedJson::parse(**text, nullptr, false);
    if (value.is_object() && value.contains("state") && value["state"].is_string() &&
        is_busy(value["state"].get<std::string>())) {
      mark_helper_dead(value);
      if (auto saved = platform::write_file_atomically(updater / kUpdateStateFile, value.dump(2)); !saved) {
        write_log(log_level::warn, log_target::update, "the stopped update helper's state could not be saved: " + saved.error());
      }
    }
  }
  std::error_code ec;
  fs::remove(updater / kInstallingMarker, ec);
  if (ec) {
    write_log(log_level::warn, log_target::update,
              "the stopped update helper's marker " + (updater / kInstallingMarker).string() +
                  " could not be removed: " + io_error_text(ec));
    return;
  }
  write_log(log_level::info, log_target::update, "removed the marker of an update helper that is no longer running");
}

}  // namespace qv::app
