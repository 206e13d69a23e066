// The compact and pretty writers: strings, numbers, open values and records.
//
// Every piece (a member's separator, indent and key; a string; a number) is
// appended with one capacity check through append_with: a state file of a
// thousand tasks is a few hundred thousand such pieces.
#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "record_json_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::json {
namespace {

// Appends what `fill` writes: it gets a pointer with room for `max_bytes`
// and answers the end of what it wrote.
template <typename Fill>
void append_with(std::string& out, std::size_t max_bytes, Fill fill) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + max_bytes, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(fill(data + old_size) - data);
  });
}

char* put(char* q, std::string_view s) {
  if (!s.empty()) std::memcpy(q, s.data(), s.size());
  return q + s.size();
}

// The longest escape of one byte: \u00XX.
constexpr std::size_t kMaxEscapeBytes = 6;

std::size_t max_string_bytes(std::string_view text) { return 2 + kMaxEscapeBytes * text.size(); }

char* put_escape(char* q, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': return put(q, "\\\"");
    case '\\': return put(q, "\\\\");
    case '\b': return put(q, "\\b");
    case '\t': return put(q, "\\t");
    case '\n': return put(q, "\\n");
    case '\f': return put(q, "\\f");
    case '\r': return put(q, "\\r");
    default:
      q = put(q, "\\u00");
      *q++ = kHex[c >> 4];
      *q++ = kHex[c & 0xf];
      return q;
  }
}

// The 1 to 7 bytes at `p` in the low end of a word, the rest zero.
std::uint64_t load_short(const char* p, std::size_t count) {
  if (count >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + count - 4, 4);  // overlaps `low` when count < 8
    return low | (std::uint64_t{high} << (8 * (count - 4)));
  }
  if (count >= 2) {
    std::uint16_t low, high;
    std::memcpy(&low, p, 2);
    std::memcpy(&high, p + count - 2, 2);
    return low | (std::uint64_t{high} << (8 * (count - 2)));
  }
  return static_cast<unsigned char>(*p);
}

// The string writers below copy whole blocks of input before checking them.
// That stays inside the room of max_string_bytes: six bytes are reserved for
// every input byte not yet written (and one for the closing quote), so a
// block of n bytes fits whenever at least (n - 1) / 6 + 1 input bytes remain.
// Each advances `p` and `q` as far as it got.

// Sixteen bytes at a time while sixteen remain.
void put_string_blocks([[maybe_unused]] char*& q, [[maybe_unused]] const char*& p,
                       [[maybe_unused]] const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), block);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, slash)), control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    const int plain = mask == 0 ? 16 : std::countr_zero(mask);
    p += plain;
    q += plain;
    if (mask != 0) q = put_escape(q, static_cast<unsigned char>(*p++));
  }
#endif
}

// Eight bytes at a time to the end (little-endian words: the lowest marked
// byte is the first special one); the last word may be short.
void put_string_words(char*& q, const char*& p, const char* end) {
  while (p < end) {
    const auto left = static_cast<std::size_t>(end - p);
    std::uint64_t word;
    std::uint64_t special;
    if (left >= 8) {
      std::memcpy(&word, p, 8);
      special = detail::special_string_bytes(word);
    } else {
      word = load_short(p, left);
      special = detail::special_string_bytes(word) & ((std::uint64_t{1} << (8 * left)) - 1);
    }
    if (left >= 2) {
      std::memcpy(q, &word, 8);
    } else {
      *q = *p;
    }
    const std::size_t plain = special == 0 ? std::min<std::size_t>(left, 8) : std::countr_zero(special) / 8;
    p += plain;
    q += plain;
    if (special != 0) q = put_escape(q, static_cast<unsigned char>(*p++));
  }
}

// `text` as a JSON string; `q` has room for max_string_bytes(text).
char* put_string(char* q, std::string_view text) {
  *q++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  put_string_blocks(q, p, end);
  if constexpr (std::endian::native == std::endian::little) put_string_words(q, p, end);
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (detail::is_special_string_byte(c, false)) {
      q = put_escape(q, c);
    } else {
      *q++ = *p;
    }
  }
  *q++ = '"';
  return q;
}

// Line feed and indentation of nesting level `depth` (pretty only).
std::size_t max_indent_bytes(const Writer& w, int depth) {
  return w.pretty ? 1 + 2 * static_cast<std::size_t>(depth) : 0;
}

char* put_indent(char* q, const Writer& w, int depth) {
  if (!w.pretty) return q;
  *q++ = '\n';
  const std::size_t spaces = 2 * static_cast<std::size_t>(depth);
  std::memset(q, ' ', spaces);
  return q + spaces;
}

// Separator and indentation before member/element `first` of a container
// whose own nesting level is w.depth.
char* put_item_start(char* q, const Writer& w, bool first) {
  if (!first) *q++ = ',';
  return put_indent(q, w, w.depth + 1);
}

std::size_t max_item_start_bytes(const Writer& w) { return 1 + max_indent_bytes(w, w.depth + 1); }

// Separator, indentation and `"key": ` of an object member.
void member_start(Writer& w, bool first, std::string_view key) {
  append_with(w.out, max_item_start_bytes(w) + max_string_bytes(key) + 2, [&](char* q) {
    q = put_string(put_item_start(q, w, first), key);
    *q++ = ':';
    if (w.pretty) *q++ = ' ';
    return q;
  });
}

void before_item(Writer& w, bool first) {
  append_with(w.out, max_item_start_bytes(w), [&](char* q) { return put_item_start(q, w, first); });
}

void after_items(Writer& w, bool empty, char close) {
  const bool indent = w.pretty && !empty;
  append_with(w.out, max_indent_bytes(w, w.depth) + 1, [&](char* q) {
    if (indent) q = put_indent(q, w, w.depth);
    *q++ = close;
    return q;
  });
}

// Digits and decimal exponent of the shortest round-trip form: value =
// 0.d1d2d3... x 10^point (so "123.4" has digits "1234", point 3).
struct Decimal {
  char digits[24];
  int length = 0;
  int point = 0;
};

Decimal shortest_decimal(double magnitude) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  assert(res.ec == std::errc{});
  Decimal d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exponent);
  d.point = exponent + 1;
  return d;
}

// The longest text of a finite double: sign, "0.0000" and 17 digits.
constexpr std::size_t kMaxF64Bytes = 32;

// The shortest round-trip text of a finite `value` (see format_f64).
char* put_f64(char* q, double value) {
  if (value == 0.0) return put(q, std::signbit(value) ? "-0.0" : "0.0");
  if (value < 0) *q++ = '-';
  const Decimal d = shortest_decimal(std::fabs(value));
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int length = d.length;
  const int point = d.point;
  if (point >= length && point <= 16) {
    // Whole value: 1234e7 -> 12340000000.0
    q = put(q, digits);
    std::memset(q, '0', static_cast<std::size_t>(point - length));
    return put(q + (point - length), ".0");
  }
  if (point > 0 && point <= 16) {
    // 1234e-2 -> 12.34
    q = put(q, digits.substr(0, static_cast<std::size_t>(point)));
    *q++ = '.';
    return put(q, digits.substr(static_cast<std::size_t>(point)));
  }
  if (point > -5 && point <= 0) {
    // 1234e-6 -> 0.001234
    q = put(q, "0.");
    std::memset(q, '0', static_cast<std::size_t>(-point));
    return put(q - point, digits);
  }
  // 1e30, 1.234e33, 1e-7
  *q++ = digits[0];
  if (length > 1) {
    *q++ = '.';
    q = put(q, digits.substr(1));
  }
  *q++ = 'e';
  return std::to_chars(q, q + 8, point - 1).ptr;
}

}  // namespace

std::string format_f64(double value) {
  char buf[kMaxF64Bytes];
  return std::string(buf, put_f64(buf, value));
}

void write_string(Writer& w, std::string_view text) {
  append_with(w.out, max_string_bytes(text), [&](char* q) { return put_string(q, text); });
}

void write_bool(Writer& w, bool value) { w.out += value ? "true" : "false"; }

void write_unsigned(Writer& w, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  w.out.append(buf, res.ptr);
}

void write_signed(Writer& w, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  w.out.append(buf, res.ptr);
}

void write_f64(Writer& w, double value) {
  if (!std::isfinite(value)) {
    write_null(w);
    return;
  }
  append_with(w.out, kMaxF64Bytes, [&](char* q) { return put_f64(q, value); });
}

void write_null(Writer& w) { w.out += "null"; }

void begin_array(Writer& w) { w.out += '['; }

void array_element(Writer& w, bool first) { before_item(w, first); }

void end_array(Writer& w, bool empty) {
  after_items(w, empty, ']');
}

void write_value(Writer& w, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: write_null(w); return;
    case Value::value_t::boolean: write_bool(w, value.get<bool>()); return;
    case Value::value_t::number_unsigned: write_unsigned(w, value.get<std::uint64_t>()); return;
    case Value::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      if (n < 0) {
        w.out += '-';
        write_unsigned(w, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n));
      } else {
        write_unsigned(w, static_cast<std::uint64_t>(n));
      }
      return;
    }
    case Value::value_t::number_float: write_f64(w, value.get<double>()); return;
    case Value::value_t::string: write_string(w, value.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      w.out += '[';
      bool first = true;
      for (const Value& e : value) {
        before_item(w, first);
        first = false;
        ++w.depth;
        write_value(w, e);
        --w.depth;
      }
      after_items(w, value.empty(), ']');
      return;
    }
    case Value::value_t::object: {
      // The object map keeps its keys in ascending byte order already.
      w.out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
        member_start(w, first, key);
        first = false;
        ++w.depth;
        write_value(w, member);
        --w.depth;
      }
      after_items(w, value.empty(), '}');
      return;
    }
    default:  // binary and discarded values never come from the readers
      write_null(w);
  }
}

void write_record(Writer& w, const RecordSpec& spec, const void* record) {
  if (!spec.writable) {
    throw std::logic_error("record has no writer: " + std::string(spec.name));
  }
  w.out += '{';
  bool first = true;
  for (const FieldSpec& f : spec.fields) {
    if (!f.written) continue;
    member_start(w, first, f.key);
    first = false;
    ++w.depth;
    f.write(w, record);
    --w.depth;
  }
  after_items(w, first, '}');
}

}  // namespace qv::json
