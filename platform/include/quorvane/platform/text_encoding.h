// Text in the system's legacy encodings (Shift_JIS, GBK, KOI8-R…) turned
// into UTF-8 by the C library's converters. Which label names which
// encoding, and the encodings a caller decodes itself, belong to callers.
//
// Thread rules: pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// `bytes` in the encoding the label names, as UTF-8: every byte that does
// not decode becomes U+FFFD, as does a sequence cut off at the end. None when
// the system knows no encoding of that name.
[[nodiscard]] std::optional<std::string> decode_to_utf8(std::string_view bytes, const std::string& encoding);

}  // namespace qv::platform
