// Handing things to the user's desktop: open a URL or file with the preferred
// application (xdg-open, by argv, never a shell) and show a file selected in
// the file manager (the org.freedesktop.FileManager1 ShowItems call on the
// session bus, else the file's folder opened with xdg-open).
//
// Not here: deciding what may be opened (the application checks URLs and
// paths before it calls these), logging.
//
// Thread rules: any thread. Both calls return within about a second: the
// started program is not awaited beyond a short look at whether it failed at
// once, and the D-Bus call has a short time limit.
#pragma once

#include <filesystem>
#include <string_view>

#include "quorvane/result.h"

namespace qv::platform {

// Starts `xdg-open <target>`. Fails with "failed to open: <error>" when it
// cannot be started, or when it ends within the first second with a failure
// status ("xdg-open ended with exit code: N").
[[nodiscard]] Result<void> open_with_desktop(std::string_view target);

// Opens a local file by its file:// URI (the path made absolute, every byte
// that needs it percent-encoded), so no path is ever read as an option or a
// URL. Fails as open_with_desktop does, or with "failed to open: <error>"
// when the path has no URI form.
[[nodiscard]] Result<void> open_file_with_desktop(const std::filesystem::path& file);

// Shows `file` selected in the file manager; when no file manager answers
// on the session bus, opens the folder holding it with xdg-open. Fails with
// "failed to reveal file: <error>" when neither works.
[[nodiscard]] Result<void> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace qv::platform
