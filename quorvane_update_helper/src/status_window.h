// The status window of a run that is not silent: one window with the status
// page, the run on a worker thread, the state file mirrored into the page,
// and the page's two buttons and the window's close button turned into
// actions on the run and on the updater folder.
//
// Does not own: the run itself (passed in as an operation), the page's
// drawing (status_page.html), the state file form.
//
// Thread rules: run_update_window runs on the main thread, which becomes the
// GUI thread; at most one worker thread runs an update at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"
#include "quorvane/update_request.h"

namespace qv::update {

using RunOperation = std::function<Result<void>(const std::filesystem::path& request_path)>;
using FailureOperation = std::function<void(const std::filesystem::path& request_path, std::string_view error)>;

// Opens the window and runs its loop; answers the loop's exit code once the
// window ends, or an error text when the window or its page could not be
// made ("failed to create update window: ...", "failed to create update
// view: ...", "invalid update request path"). A worker may still be running
// when it returns: the caller ends the process at once.
[[nodiscard]] Result<int> run_update_window(const std::filesystem::path& request_path,
                                            const std::optional<WindowBounds>& main_window, RunOperation run,
                                            FailureOperation record_failure);

}  // namespace qv::update
