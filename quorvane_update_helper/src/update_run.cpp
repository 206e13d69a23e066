/*
 * Carries out one update from its request file: it takes the folder's lock, downloads and checks
 * the installer, waits for the application to end, runs the installer and starts the application
 * again if asked. run_update() sets the order, and the first step that fails ends it with that
 * step's error. Progress goes into the state file through Run, while a failure is written by the
 * caller through record_update_failure(). The lock object lives until run_update() returns,
 * because the marker and the state file belong to its holder.
 */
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

// The error code overload does not throw for a file system error, and a file that is already gone
// is no error, so cleaning up cannot change the outcome of a run.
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
  // canonical() needs an existing path and resolves links and "..", so the folder is judged by
  // where it really lies.
  const fs::path canonical = fs::canonical(updater_dir, error);
  if (error) return fail(os_error_text(error.value()));
  for (const char* name : kDataFolderNames) {
    // Each candidate has its own error code: a data folder that does not exist is passed over
    // instead of ending the check.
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

// The lock of this run, with this process recorded as its holder. A lock
// that a running helper holds means another run; one that something else
// holds (the application's lock test holds it for a moment) or that the file
// system cannot give is a failure of its own, not another update.
Result<platform::FileLock> take_update_lock(const fs::path& path, std::chrono::milliseconds foreign_wait) {
  // The deadline is tested after an attempt, so even a wait of zero tries once. With 120 ms and
  // quick attempts, tries fall at about 0, 50, 100 and 150 ms, and the last one gives up.
  const auto deadline = std::chrono::steady_clock::now() + foreign_wait;
  for (;;) {
    auto attempt = platform::attempt_file_lock(path);
    switch (attempt.outcome) {
      case platform::FileLockOutcome::open_failed: return fail(attempt.os_text);
      case platform::FileLockOutcome::lock_failed:
        return fail("the update lock " + path.string() + " cannot be taken (" + attempt.os_text +
                    "): the file system of Quorvane's data folder gives no file locks, so an update cannot run "
                    "from it safely; update Quorvane by installing the new version by hand");
      case platform::FileLockOutcome::locked: QV_TRY(attempt.lock->record_holder()); return std::move(*attempt.lock);
      // Leaves only the switch; the checks below decide between failing and another attempt.
      case platform::FileLockOutcome::held_elsewhere: break;
    }
    // A living helper is not waited for. record_update_failure() compares against this exact text,
    // so it must be passed on unchanged.
    if (attempt.holder_alive) return fail(std::string(kAnotherUpdateRunning));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("the update lock " + path.string() +
                  " is held by another program, not by a Quorvane update; end that program and try the update "
                  "again");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Compares whole path segments: "/opt/../x" is caught, while a folder named "a..b" is not.
bool has_dot_dot(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// Parses without validating, so record_update_failure() can still fill the failed state from a
// request that was refused; run_update() validates separately.
Result<UpdateRequest> read_request(const fs::path& request_path) {
  QV_TRY_ASSIGN(const std::string text, read_request_text(request_path));
  return parse_update_request(text);
}

// Holds references only, so it must not outlive the folder path and the request it was made from.
struct Run {
  const fs::path& dir;
  const UpdateRequest& request;

  Result<void> before_download(std::string_view name, std::string_view message) const {
    return write_update_state(dir, make_state(request, name, 0, request.sizeBytes, 0.0, message));
  }
  // Once the installer is here its size counts as received, whatever the
  // download's own counters said.
  Result<void> after_download(std::string_view name, std::string_view message) const {
    // A sizeBytes of 5000 is shown as 5000 of 5000; without one the count is 0 with no total, yet
    // the progress is still 1.0.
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

// The path is built from installPath, and executablePath only has to agree with it. Both are
// searched for ".." before normalising, which would fold "/opt/x/../q" into "/opt/q" and hide the
// segment.
Result<fs::path> app_program(const UpdateRequest& request) {
  const fs::path folder(request.installPath);
  if (!folder.is_absolute() || has_dot_dot(folder)) {
    return fail("update request is refused: installPath must be an absolute folder without \"..\" segments, not " +
                request.installPath);
  }
  const fs::path program = folder / kAppProgramName;
  const fs::path named(request.executablePath);
  if (has_dot_dot(named) || named.lexically_normal() != program.lexically_normal()) {
    return fail("update request is refused: executablePath must be Quorvane's own program " + program.string() +
                ", not " + request.executablePath);
  }
  return program;
}

// Version "1.2.3" gives "Quorvane-1.2.3". The text becomes part of a path, so run_update() checks
// its form first.
std::string installer_file_name(std::string_view target_version) {
  return "Quorvane-" + std::string(target_version);
}

Result<void> run_update(const fs::path& request_path, const RunSettings& settings) {
  const fs::path dir = request_path.parent_path();
  if (dir.empty()) return fail("invalid request path");
  QV_TRY(check_updater_folder(dir));

  QV_TRY_ASSIGN(const platform::FileLock lock, take_update_lock(dir / kLockFileName, settings.foreign_lock_wait));
  QV_TRY(write_marker(dir / kInstallingMarker));

  // Read and validated again under the lock: main read the file earlier, and it may have changed
  // since.
  QV_TRY_ASSIGN(const UpdateRequest request, read_request(request_path));
  QV_TRY(validate_update_request(request));
  QV_TRY_ASSIGN(const fs::path program, app_program(request));
  QV_TRY(check_install_folder(request.installPath));
  const Run run{dir, request};
  QV_TRY(run.before_download("helper_ready", "Secure update helper is ready"));
  QV_TRY(run.before_download("downloading", "Downloading update"));

  QV_TRY(validate_version_text(request.targetVersion));
  const fs::path installer = dir / installer_file_name(request.targetVersion);
  QV_TRY(download_update(request, installer, dir));
  QV_TRY(run.after_download("verifying", "Verifying update"));
  // Checked and run from a sealed copy: the bytes checked are the bytes run,
  // whatever is put in the file's place or written into it while the helper
  // waits for the application to end.
  QV_TRY_ASSIGN(const platform::ReadOnlyFile downloaded, platform::ReadOnlyFile::open_no_follow(installer));
  auto sealed = downloaded.sealed_copy();
  if (!sealed) return fail("the downloaded update could not be copied for its checks: " + sealed.error());
  const platform::ReadOnlyFile& opened = *sealed;
  QV_TRY(verify_update_sha256(request.sha256, opened));
  QV_TRY(verify_update_signature(request.downloadUrl, opened, settings.public_key_pem));

  QV_TRY(run.after_download("ready", "Update ready; waiting for Quorvane to exit"));
  QV_TRY(run.after_download("waiting_for_main_exit", "Waiting for Quorvane to exit"));
  // Blocks with no time limit. During this wait the window's install button can still ask for a
  // relaunch.
  wait_for_main_exit(request.mainPid, settings.main_exit_poll);

  QV_TRY(run.after_download("installing", "Installing update"));
  QV_TRY(run_installer(opened));

  std::error_code marker_error;
  // Looked up only after the installer has ended, to include a click made during the wait. A
  // missing marker simply gives false.
  const bool relaunch = request.relaunchAfterInstall || fs::is_regular_file(dir / kRelaunchMarker, marker_error);
  if (relaunch) {
    QV_TRY(run.after_download("relaunching", "Starting updated Quorvane"));
    // Removed before the new program starts, so that it does not meet the marker of a finished
    // installation.
    remove_quietly(dir / kInstallingMarker);
    QV_TRY(relaunch_app(program));
  }
  QV_TRY(run.after_download("succeeded", "Update installed"));

  // Reached only on success: after a failure the request file has to stay, because a retry from
  // the window reads the same path again.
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
  // If the request cannot be read, the default one stands in, so the failure is still written to
  // the state file.
  if (auto read = read_request(request_path)) request = std::move(*read);
  (void)write_update_state(dir, make_state(request, "failed", 0, request.sizeBytes, 0.0, "Update failed",
                                           std::string(error)));
}

void wait_for_main_exit(std::uint32_t pid, std::chrono::milliseconds poll) {
  while (platform::process_exists(static_cast<pid_t>(pid))) std::this_thread::sleep_for(poll);
}

// The program is started through the path of the open descriptor, not the downloaded file's name,
// so what runs is the copy that was checked. The file object must stay open until the child has
// ended.
Result<void> run_installer(const platform::ReadOnlyFile& installer) {
  QV_TRY_ASSIGN(auto child, platform::ChildProcess::spawn(
                                {.argv = {installer.descriptor_path().string(), "--silent", "--update"}}));
  QV_TRY_ASSIGN(const platform::ExitStatus status, child.wait());
  if (!status.success()) return fail("installer failed with " + status.text());
  return {};
}

// Only a failure to start is reported; the new process is not waited for.
Result<void> relaunch_app(const fs::path& executable) {
  QV_TRY(platform::spawn_detached({.argv = {executable.string()}}));
  return {};
}

}  // namespace qv::update
