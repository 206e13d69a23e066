#include "update_helper/helper_state.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "quorvane/platform/file_lock.h"
#include "task_store/app_data.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Answers the text, or none for a missing file; other failures as their text.
Result<std::optional<std::string>> read_state_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::optional<std::string>{};
    return fail(io_error_text(code));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(io_error_text(errno));
  return std::optional<std::string>(text.str());
}

// Whether a helper holds update.lock; a file that cannot be opened counts as
// not held. The lock is released at once when we got it.
bool helper_holds_lock(const fs::path& updater) {
  auto taken = platform::FileLock::try_acquire(updater / kUpdateLockFile);
  return taken && !taken->has_value();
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

Result<json::Value> get_update_helper_state(const fs::path& app_data_dir) {
  const fs::path updater = updater_folder(app_data_dir);
  json::Value value;
  for (int attempt = 1;; ++attempt) {
    QV_TRY_ASSIGN(auto text, read_state_file(updater / kUpdateStateFile));
    if (!text) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (attempt == 4) return json::Value{{"state", "idle"}};
      continue;
    }
    auto parsed = json::parse_text(*text);
    if (parsed) {
      value = std::move(*parsed);
      break;
    }
    if (attempt == 4) return fail(parsed.error());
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
    value["state"] = "failed";
    value["message"] = "Update helper stopped unexpectedly";
    value["error"] = "The update helper exited before the update completed.";
  }
  return value;
}

Result<void> restart_for_update(const fs::path& app_data_dir, const std::function<void()>& exit_application) {
  const fs::path updater = updater_folder(app_data_dir);
  QV_TRY_ASSIGN(auto text, read_state_file(updater / kUpdateStateFile));
  if (!text) return fail(io_error_text(ENOENT));
  QV_TRY_ASSIGN(const json::Value value, json::parse_text(*text));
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
  auto taken = platform::FileLock::try_acquire(updater / kUpdateLockFile);
  // Opened and locked by us: a stale marker; the application starts normally.
  if (!taken || taken->has_value()) return false;
  return write_marker(updater / kRelaunchAfterInstallMarker).has_value();
}

}  // namespace qv::app
