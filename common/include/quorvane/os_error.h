// The one helper that turns an OS error number into the system's error text:
// "<OS message> (os error N)", optionally behind "<what failed>: ".
#pragma once

#include <string>
#include <string_view>

namespace qv {

// "<strerror text> (os error <code>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text of the current errno.
std::string last_os_error_text();

// "<what>: <os_error_text(code)>".
std::string os_error(std::string_view what, int code);

}  // namespace qv
