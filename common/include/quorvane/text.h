// Small UTF-8 text helpers shared by every module: Unicode white-space
// trimming and the lossy conversion of byte strings (paths) to UTF-8 text.
//
// Not here: any encoding other than UTF-8, case folding, normalisation.
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `text` without the characters of the Unicode White_Space property at both
// ends (tab..carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace qv
