// Per-user URL scheme registration: a desktop entry under
// $XDG_DATA_HOME/applications that opens the program with the URL, declared
// as the handler of x-scheme-handler/<scheme>, made the default through
// `xdg-mime default`. Owns only those two steps; when to register and how a
// failure is reported are the caller's.
//
// Thread rules: no shared state; call from any thread (it waits for xdg-mime).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::platform {

// The desktop entry's text for `executable` handling `scheme`.
[[nodiscard]] std::string url_scheme_desktop_entry(std::string_view scheme, const std::filesystem::path& executable,
                                                   std::string_view app_name);

// The file name of the entry: "<scheme>-url-handler.desktop".
[[nodiscard]] std::string url_scheme_desktop_file_name(std::string_view scheme);

// Writes the entry (atomically) for the running executable and runs
// `xdg-mime default <entry> x-scheme-handler/<scheme>`. Fails with the first
// step's error text.
[[nodiscard]] Result<void> register_url_scheme(std::string_view scheme, std::string_view app_name);

}  // namespace qv::platform
