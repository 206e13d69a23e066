// The texts the records carry: the time text of createdAt/updatedAt, and the
// shared white-space and UTF-8 helpers under the names their callers use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "quorvane/text.h"

namespace qv::app {

// Whole seconds since 1970-01-01 UTC in decimal; a clock before 1970 gives "0".
[[nodiscard]] std::string unix_time_seconds_string();
[[nodiscard]] std::string unix_time_seconds_string(std::chrono::system_clock::time_point now);

// Unicode white space trimming and UTF-8 checks are the shared ones of
// quorvane/text.h; these names are kept for the callers of this header.
using ::qv::is_valid_utf8;
inline std::string_view trim_white_space(std::string_view text) { return trim_unicode_white_space(text); }

}  // namespace qv::app
