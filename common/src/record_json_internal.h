// Pieces of the record JSON layer shared by its text reader, value walker and
// writers: the texts of the failures and the record-level settling rules.
// Internal to qv_common; records and callers use record_json.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"

namespace qv::json::detail {

// "invalid type: <found>, expected <expected>".
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
std::string invalid_value(std::string_view found, std::string_view expected);

// Descriptions of an offending value, e.g. "integer `5`", "string \"a\"".
std::string found_unsigned(std::uint64_t n);
std::string found_signed(std::int64_t n);
std::string found_float(double d);
std::string found_string(std::string_view s);
std::string found_bool(bool b);
// Any parsed value in the same words (null, sequence, map for containers).
std::string found_value(const Value& v);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectSequence = "a sequence";

// "struct <name>".
std::string record_expected(const RecordSpec& spec);
// "invalid length <n>, expected struct <name> with <count> element(s)".
std::string invalid_length(std::size_t n, const RecordSpec& spec);
// "invalid length <n>, expected fewer elements in array".
std::string too_many_elements(std::size_t n);

// Index of the field with this key, or -1.
int find_field(const RecordSpec& spec, std::string_view key, int hint);

// After an object form: every field whose bit is not in `seen` takes the
// outcome of its presence class; the first required one fails.
Result<void> settle_object(const RecordSpec& spec, void* record, std::uint64_t seen);
// After an array form of `given` elements: the remaining fields in order.
Result<void> settle_array(const RecordSpec& spec, void* record, std::size_t given);

// Eight bytes of string text (loaded with memcpy) -> the high bit set in
// every byte that is a quotation mark, a backslash or a control character.
// On a little-endian load the lowest marked byte is the first such byte;
// bytes above it may be marked falsely (borrows).
inline std::uint64_t special_string_bytes(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t slash = x ^ (kOnes * '\\');
  const std::uint64_t special =
      ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x);
  return special & kHigh;
}

inline bool is_special_string_byte(unsigned char c, bool stop_non_ascii) {
  return c == '"' || c == '\\' || c < 0x20 || (stop_non_ascii && c >= 0x80);
}

// The first byte at or after `p` that is a quotation mark, a backslash or a
// control character, or (with `stop_non_ascii`) above 0x7F; `end` if none.
// Scans eight bytes at a time: strings are most of a record document.
inline const char* skip_plain_string_bytes(const char* p, const char* end, bool stop_non_ascii) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t non_ascii_mask = stop_non_ascii ? kHigh : 0;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if ((special_string_bytes(x) | (x & non_ascii_mask)) != 0) break;
    p += 8;
  }
  for (; p < end; ++p) {
    if (is_special_string_byte(static_cast<unsigned char>(*p), stop_non_ascii)) break;
  }
  return p;
}

}  // namespace qv::json::detail
