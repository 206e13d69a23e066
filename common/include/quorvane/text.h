// Small UTF-8 text helpers shared by every module: Unicode white-space
// trimming and splitting, character counts and prefixes, and the lossy
// conversion of byte strings (paths) to UTF-8 text.
//
// Not here: any encoding other than UTF-8, case folding, normalisation.
// Thread rules: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.h"

namespace qv {

// `text` without the characters of the Unicode White_Space property at both
// ends (tab..carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Invalid UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// `text` with ASCII A-Z lowered; every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Texts measured in characters (Unicode scalar values), never bytes. A byte
// that is not part of a well-formed sequence counts as one character.
[[nodiscard]] std::size_t utf8_char_count(std::string_view text);
// The byte length of the first `chars` characters of `text` (all of it when
// it has fewer).
[[nodiscard]] std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);
// The pieces of `text` between runs of Unicode white space, empty pieces left out.
[[nodiscard]] std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Each byte as two lower-case hexadecimal digits.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

// Standard base64 (RFC 4648, with padding) of any bytes.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Every byte of `text` as "%XX" (upper-case hex) except ASCII letters,
// digits and "-", ".", "_", "~"; a space becomes "%20".
[[nodiscard]] std::string percent_encode(std::string_view text);

// `bytes` in the URL- and file-safe base64 alphabet ("-" and "_"), without
// "=" padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

// The bytes of canonical padded standard base64; anything else fails with
// "Invalid symbol <byte>, offset <n>.", "Invalid padding" or
// "Invalid last symbol <byte>, offset <n>.".
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace qv
