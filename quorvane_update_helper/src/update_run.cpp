#include "update_run.h"

#include <thread>

#include "download.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/detached_process.h"
#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/text.h"
#include "quorvane/update_request.h"
#include "update_state.h"

namespace qv::update {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolderNames[] = {"Quorvane", "Quorvane Dev"};

Result<void> write_marker(const fs::path& path) {
  QV_TRY_ASSIGN(auto file, platform::OutputFile::create(path));
  QV_TRY(file.write("1"));
  return file.close();
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The updater folder must be "updater" in one of the application's data
// folders, compared in canonical form.
Result<void> check_updater_folder(const fs::path& updater_dir) {
  auto data_home = platform::data_home_dir();
  if (!data_home) return fail("failed to resolve user data directory");
  std::error_code error;
  const fs::path canonical = fs::canonical(updater_dir, error);
  if (error) return fail(os_error_text(error.value()));
  for (const char* name : kDataFolderNames) {
    std::error_code candidate_error;
    const fs::path candidate = fs::canonical(*data_home / name / "updater", candidate_error);
    if (!candidate_error && candidate == canonical) return {};
  }
  return fail("update request is outside the Quorvane updater directory");
}

// A system-wide installation belongs to the package manager; replacing it
// from here would fail half-way or fight the package database.
Result<void> check_install_folder(const std::string& install_path) {
  if (platform::folder_is_writable(install_path)) return {};
  return fail("Quorvane is installed in " + install_path +
              ", which this account cannot change; update it with the system's package manager instead");
}

Result<UpdateRequest> read_request(const fs::path& request_path) {
  QV_TRY_ASSIGN(const std::string text, read_request_text(request_path));
  return parse_update_request(text);
}

struct Run {
  const fs::path& dir;
  const UpdateRequest& request;

  Result<void> before_download(std::string_view name, std::string_view message) const {
    return write_update_state(dir, make_state(request, name, 0, request.sizeBytes, 0.0, message));
  }
  // Once the installer is here its size counts as received, whatever the
  // download's own counters said.
  Result<void> after_download(std::string_view name, std::string_view message) const {
    return write_update_state(
        dir, make_state(request, name, request.sizeBytes.value_or(0), request.sizeBytes, 1.0, message));
  }
};

}  // namespace

Result<std::string> read_request_text(const fs::path& path) {
  QV_TRY_ASSIGN(std::string text, platform::read_file(path));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::string installer_file_name(std::string_view target_version) {
  return "Quorvane-" + std::string(target_version);
}

Result<void> run_update(const fs::path& request_path, const RunSettings& settings) {
  const fs::path dir = request_path.parent_path();
  if (dir.empty()) return fail("invalid request path");
  QV_TRY(check_updater_folder(dir));

  // A lock file that cannot be opened is the system's failure; once it is
  // open, any failure to lock it means another run.
  auto lock = platform::attempt_file_lock(dir / kLockFileName);
  if (lock.outcome == platform::FileLockOutcome::open_failed) return fail(lock.os_text);
  if (lock.outcome != platform::FileLockOutcome::locked) return fail(std::string(kAnotherUpdateRunning));
  QV_TRY(write_marker(dir / kInstallingMarker));

  QV_TRY_ASSIGN(const UpdateRequest request, read_request(request_path));
  QV_TRY(validate_update_request(request));
  QV_TRY(check_install_folder(request.installPath));
  const Run run{dir, request};
  QV_TRY(run.before_download("helper_ready", "Secure update helper is ready"));
  QV_TRY(run.before_download("downloading", "Downloading update"));

  QV_TRY(validate_version_text(request.targetVersion));
  const fs::path installer = dir / installer_file_name(request.targetVersion);
  QV_TRY(download_update(request, installer, dir));
  QV_TRY(run.after_download("verifying", "Verifying update"));
  // Opened once: the file checked is the file run, whatever is put in its
  // place while the helper waits for the application to end.
  QV_TRY_ASSIGN(const platform::ReadOnlyFile opened, platform::ReadOnlyFile::open_no_follow(installer));
  QV_TRY(verify_update_sha256(request.sha256, opened));
  QV_TRY(verify_update_signature(request.downloadUrl, opened, settings.public_key_pem));

  QV_TRY(run.after_download("ready", "Update ready; waiting for Quorvane to exit"));
  QV_TRY(run.after_download("waiting_for_main_exit", "Waiting for Quorvane to exit"));
  wait_for_main_exit(request.mainPid, settings.main_exit_poll);

  QV_TRY(run.after_download("installing", "Installing update"));
  QV_TRY(run_installer(opened));

  std::error_code marker_error;
  const bool relaunch = request.relaunchAfterInstall || fs::is_regular_file(dir / kRelaunchMarker, marker_error);
  if (relaunch) {
    QV_TRY(run.after_download("relaunching", "Starting updated Quorvane"));
    remove_quietly(dir / kInstallingMarker);
    QV_TRY(relaunch_app(request.executablePath));
  }
  QV_TRY(run.after_download("succeeded", "Update installed"));

  for (const auto& name : {installer.filename().string(), request_path.filename().string(),
                           std::string(kRelaunchMarker), std::string(kRestartRequestedMarker),
                           std::string(kInstallingMarker)}) {
    remove_quietly(dir / name);
  }
  return {};
}

void record_update_failure(const fs::path& request_path, std::string_view error) {
  const fs::path dir = request_path.parent_path();
  // The marker and the state belong to the helper that holds the lock.
  if (dir.empty() || error == kAnotherUpdateRunning) return;
  remove_quietly(dir / kInstallingMarker);
  UpdateRequest request;
  if (auto read = read_request(request_path)) request = std::move(*read);
  (void)write_update_state(dir, make_state(request, "failed", 0, request.sizeBytes, 0.0, "Update failed",
                                           std::string(error)));
}

void wait_for_main_exit(std::uint32_t pid, std::chrono::milliseconds poll) {
  while (platform::process_exists(static_cast<pid_t>(pid))) std::this_thread::sleep_for(poll);
}

Result<void> run_installer(const platform::ReadOnlyFile& installer) {
  QV_TRY_ASSIGN(auto child, platform::ChildProcess::spawn(
                                {.argv = {installer.descriptor_path().string(), "--silent", "--update"}}));
  QV_TRY_ASSIGN(const platform::ExitStatus status, child.wait());
  if (!status.success()) return fail("installer failed with " + status.text());
  return {};
}

Result<void> relaunch_app(const fs::path& executable) {
  QV_TRY(platform::spawn_detached({.argv = {executable.string()}}));
  return {};
}

}  // namespace qv::update
