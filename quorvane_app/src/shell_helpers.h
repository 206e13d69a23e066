// The application's operating-system shell helpers: open a web page or the
// contact mail link with the desktop's default program, and show a task's
// source video or a clip's rendered master selected in the file manager.
// Every operation checks what it is given before the desktop sees it: only
// http(s) addresses and the one contact mail link are opened, only existing
// regular files are revealed, and the URL never reaches the log.
//
// Not here: how the desktop is reached (platform/desktop_open.h), the
// command handlers (shell_commands).
//
// Thread rules: stateless; any thread (the commands run on the event loop).
#pragma once

#include <filesystem>
#include <string_view>

#include "quorvane/result.h"

namespace qv::app {

class TaskStore;

// The product's contact address; "mailto:" followed by it is the one mail
// link open_external_url accepts (compared ignoring ASCII case).
inline constexpr std::string_view kContactEmail = "support@quorvane.app";

inline constexpr std::string_view kExternalUrlRefused =
    "Only http(s) URLs and the Quorvane contact email can be opened externally";

// Trims Unicode white space; opens texts starting with "http://" or
// "https://" (lower case exactly) and the contact mail link, refusing
// everything else with kExternalUrlRefused (nothing logged then).
[[nodiscard]] Result<void> open_external_url(std::string_view url, std::string_view contact_email = kContactEmail);

// Hands a URL or file to the desktop's default program.
[[nodiscard]] Result<void> shell_open(std::string_view target);

// Shows `path` selected in the file manager.
[[nodiscard]] Result<void> reveal_in_explorer(const std::filesystem::path& path);

// "Task not found", "Local source video was not found", or the reveal's error.
[[nodiscard]] Result<void> reveal_task_source(const TaskStore& store, std::string_view local_id);

// "Clip ID is required", "Invalid clip ID", the app data folder's error,
// "Rendered master not found; render the clip first", or the reveal's error.
[[nodiscard]] Result<void> reveal_rendered_clip(std::string_view local_id, std::string_view clip_id);

// <app data>/rendered-clips/<localId>/<clipId>/master.mp4, each id made a safe
// folder name; fails only with the app data folder's text. The file need not
// exist.
[[nodiscard]] Result<std::filesystem::path> rendered_master_path(std::string_view local_id, std::string_view clip_id);

}  // namespace qv::app
