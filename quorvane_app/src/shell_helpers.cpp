// Shell helpers: URL rules, file checks, then the platform's desktop calls.
#include "shell_helpers.h"

#include <system_error>

#include "logger.h"
#include "quorvane/platform/desktop_open.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// Folds A to Z only, so the result does not depend on the locale; all other bytes must match
// exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Upper and lower case lie 32 apart in ASCII: 'M' is 77 and becomes 109, which is 'm'.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The error_code overload keeps a missing or unreadable path from throwing: it answers false, as
// it does for a folder. A symbolic link is followed to its target.
bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Result<void> open_external_url(std::string_view url, std::string_view contact_email) {
  // The trimmed text is both what the rules test and what the desktop gets, so the two cannot
  // differ.
  const std::string_view trimmed = trim_unicode_white_space(url);
  if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) {
    write_log(log_level::info, log_target::app, "opening external URL in system browser");
    return shell_open(trimmed);
  }
  // The whole text must equal the mail link, so one with a subject or a second recipient added is
  // refused.
  if (equal_ignoring_ascii_case(trimmed, "mailto:" + std::string(contact_email))) {
    write_log(log_level::info, log_target::app, "opening contact email in system mail app");
    return shell_open(trimmed);
  }
  return fail(std::string(kExternalUrlRefused));
}

Result<void> shell_open(std::string_view target) { return platform::open_with_desktop(target); }

Result<void> reveal_in_explorer(const std::filesystem::path& path) { return platform::reveal_in_file_manager(path); }

Result<void> reveal_task_source(const TaskStore& store, std::string_view local_id) {
  auto task = store.find_task(trim_unicode_white_space(local_id));
  if (!task) return fail("Task not found");
  const std::filesystem::path source(task->sourceVideoPath);
  // A task with no recorded path and one whose file is gone get the same error.
  if (task->sourceVideoPath.empty() || !regular_file_exists(source)) return fail("Local source video was not found");
  return reveal_in_explorer(source);
}

Result<void> reveal_rendered_clip(std::string_view local_id, std::string_view clip_id) {
  QV_TRY_ASSIGN(auto valid_id, validate_clip_id(clip_id));
  // Validation can succeed without yielding an id; that case has to end here, before the
  // dereference below.
  if (!valid_id) return fail("Clip ID is required");
  QV_TRY_ASSIGN(auto master, rendered_master_path(trim_unicode_white_space(local_id), *valid_id));
  if (!regular_file_exists(master)) return fail("Rendered master not found; render the clip first");
  return reveal_in_explorer(master);
}

Result<std::filesystem::path> rendered_master_path(std::string_view local_id, std::string_view clip_id) {
  QV_TRY_ASSIGN(auto folder, app_data_dir());
  QV_TRY_ASSIGN(const std::string clip_folder, clip_folder_name(clip_id));
  return folder / "rendered-clips" / sanitize_path_component(local_id) / clip_folder / "master.mp4";
}

}  // namespace qv::app
