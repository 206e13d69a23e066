/*
 * Steps for the two ends of a run, keeping no state between calls. The path lines and the preview
 * cleanup put their failures in the log and return, so a start goes on without them; the data
 * folder check hands its failure back as a Result, and the fatal path ends the process.
 */
#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "logger.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "quorvane/platform/crash.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/user_dirs.h"

namespace qv::app {
namespace fs = std::filesystem;

void log_executable_and_working_dir() {
  std::error_code ec;
  auto exe = platform::executable_path();
  if (!exe) {
    write_log(log_level::warn, log_target::app, "current_exe failed: " + exe.error());
  } else {
    // extension() keeps the dot, so ".exe" is logged as "exe"; the empty case stays apart because
    // substr(1) on an empty string throws.
    std::string ext = exe->extension().string();
    write_log(log_level::info, log_target::app, "current_exe resolved file_ext=" + (ext.empty() ? ext : ext.substr(1)));
  }
  (void)fs::current_path(ec);
  if (ec) {
    write_log(log_level::warn, log_target::app, "current_dir failed: " + ec.message());
  } else {
    write_log(log_level::info, log_target::app, "current_dir resolved");
  }
}

void remove_retired_preview_files(const fs::path& app_data_dir) {
  std::error_code ec;
  fs::path queue = app_data_dir / "preview-render-queue.json";
  // remove also answers false when the file has just vanished, which sets no error, so the warning
  // needs ec as well.
  if (fs::is_regular_file(queue, ec) && !fs::remove(queue, ec) && ec) {
    write_log(log_level::warn, log_target::clip_render, "failed to remove legacy preview queue: " + ec.message());
  }
  fs::path renders = app_data_dir / "preview-renders";
  ec.clear();
  // remove_all answers a count of deleted entries, and the largest uintmax_t when it fails.
  if (fs::is_directory(renders, ec) && fs::remove_all(renders, ec) == static_cast<std::uintmax_t>(-1)) {
    write_log(log_level::warn, log_target::clip_render, "failed to remove legacy preview renders: " + ec.message());
  }
}

Result<void> prepare_app_data_dir(const fs::path& app_data_dir) {
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return fail(io_error_text(ec));
  if (!fs::is_directory(app_data_dir, ec)) return fail(io_error_text(std::make_error_code(std::errc::not_a_directory)));
  const fs::path probe = app_data_dir / ".write-test";
  QV_TRY(platform::write_file_atomically(probe, ""));
  fs::remove(probe, ec);
  return {};
}

void stop_background_work(Runtime& runtime, const std::function<bool()>& work_idle, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // An empty work_idle skips the wait. Shutdown follows even when the deadline passes with work
  // still busy.
  while (work_idle && !work_idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runtime.shutdown();
}

void fatal_startup_error(std::string_view message, const std::source_location& where) {
  platform::write_panic_log(message, where);
  std::fprintf(stderr, "Quorvane: %.*s\n", static_cast<int>(message.size()), message.data());
  // Flushed by hand before std::exit, which does not unwind the stack: destructors of the callers'
  // local objects do not run.
  std::fflush(stderr);
  std::exit(kFatalExitCode);
}

}  // namespace qv::app
