// Reading records from JSON text in one pass, without an intermediate
// document. Syntax errors carry the texts of the system's JSON reader; every
// failure gets " at line L column C" from read_text_document.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "record_json_internal.h"

namespace qv::json {


// Walks JSON text once with a cursor and writes straight into records, plain values or a generic
// Value. read_text_document sets up the reader, runs the given read callback, rejects leftover
// text and turns the failure position into a line and column. Records are driven by their
// RecordSpec: each key or array position selects a field whose read_text continues on the same
// reader. The parsing helpers share the cursor, the nesting depth and the scratch strings, and
// most expect peek_ws to have already placed the cursor on the first byte of their token. Failures
// travel back as Results, with error_at set when the culprit is the unread byte.
class TextReader {
 public:
  // The text is borrowed, so it must outlive the reader and every string view that points into it.
  explicit TextReader(std::string_view text)
      : begin(text.data()), p(text.data()), end(text.data() + text.size()) {}

  const char* begin;
  const char* p;
  const char* end;
  // Raised by enter and lowered when a container closes successfully; a failing path leaves it
  // raised.
  int depth = 0;
  const char* error_at = nullptr;  // null: the failure lies where reading stopped
  // Backs the view from member_key when a key has escapes. Reading another escaped key overwrites
  // it, so the view must be used or copied before the member's value is read.
  std::string key_scratch;
  std::string value_scratch;
};

namespace {

using detail::invalid_type;
using detail::invalid_value;

// Takes an int so that the -1 of peek_ws can be passed in and counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips white space; the next byte, or -1 at the end.
int peek_ws(TextReader& r) {
  while (r.p < r.end) {
    const char c = *r.p;
    // The cast keeps byte 0xFF from looking like the -1 that marks the end.
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
    ++r.p;
  }
  return -1;
}

// A failure located at the next (unread) byte.
std::unexpected<std::string> fail_peek(TextReader& r, std::string text) {
  // The column is the distance from the line start to this pointer, so pointing one past the bad
  // byte gives the first byte of a line column 1. At the end of the text there is no byte to step
  // over.
  r.error_at = std::min(r.p + 1, r.end);
  return fail(std::move(text));
}

// Leaves error_at alone, so the failure lies at the last byte consumed. For a repeated key in
// `{"a":1,"a"` that is column 10, the closing quote of the second key.
std::unexpected<std::string> fail_here(TextReader&, std::string text) {
  return fail(std::move(text));
}

Result<void> enter(TextReader& r) {
  // The check comes before the bracket is consumed, so the error points at the bracket that went
  // one level too deep.
  if (++r.depth > kMaxNestingDepth) return fail_peek(r, "recursion limit exceeded");
  ++r.p;  // the opening bracket
  return {};
}

// Does not look at what follows the word: in `nullx` the `null` is accepted, and the `x` fails at
// whatever check comes next.
Result<void> parse_ident(TextReader& r, std::string_view ident) {
  for (char want : ident) {
    if (r.p == r.end) return fail_peek(r, "EOF while parsing a value");
    if (*r.p != want) return fail_peek(r, "expected ident");
    ++r.p;
  }
  return {};
}

// Only the member chosen by `kind` has meaning. `negative` is never zero, because parse_number
// turns "-0" into a real.
struct Number {
  enum class Kind { positive, negative, real } kind = Kind::positive;
  std::uint64_t positive = 0;
  std::int64_t negative = 0;
  double real = 0.0;
};

// Order of magnitude of a decimal literal whose conversion left the double
// range: positive means too large, otherwise it underflowed to zero.
int literal_magnitude(std::string_view lit) {
  std::size_t i = (!lit.empty() && lit[0] == '-') ? 1 : 0;
  int magnitude = 0;
  bool nonzero = false;
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (lit[i] != '0') nonzero = true;
    // Leading zeros do not count: `123.4` gives 3, while `0.001` takes the branch below and gives
    // -2.
    if (nonzero) ++magnitude;
  }
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && is_digit(lit[i]); ++i) {
      // Once a nonzero digit has been met, further fraction digits cannot change the magnitude.
      if (nonzero) break;
      if (lit[i] != '0') nonzero = true;
      else --magnitude;
    }
    while (i < lit.size() && is_digit(lit[i])) ++i;
  }
  long exponent = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (lit[i] == '+' || lit[i] == '-') neg = lit[i++] == '-';
    // The cap keeps a very long exponent from overflowing: `1e999999` stops at 100000.
    for (; i < lit.size(); ++i) exponent = std::min(exponent * 10 + (lit[i] - '0'), 100000L);
    if (neg) exponent = -exponent;
  }
  // `1e400` gives 401, too large; `1e-400` gives -399, an underflow.
  return static_cast<int>(magnitude + exponent);
}

// Demands at least one digit, which is why `1.` and `1e` are refused.
Result<void> scan_digits_after(TextReader& r) {
  if (r.p == r.end) return fail_peek(r, "EOF while parsing a value");
  if (!is_digit(*r.p)) return fail_peek(r, "invalid number");
  while (r.p < r.end && is_digit(*r.p)) ++r.p;
  return {};
}

// The integer part at r.p: its value, or overflow when it exceeds 64 bits.
Result<void> scan_integer_part(TextReader& r, std::uint64_t& mantissa, bool& overflow) {
  if (r.p == r.end) return fail_peek(r, "EOF while parsing a value");
  // A leading zero must stand alone, so `01` fails at the `1`. The mantissa keeps the zero the
  // caller put in it.
  if (*r.p == '0') {
    ++r.p;
    if (r.p < r.end && is_digit(*r.p)) return fail_peek(r, "invalid number");
    return {};
  }
  if (!is_digit(*r.p)) return fail_peek(r, "invalid number");
  for (; r.p < r.end && is_digit(*r.p); ++r.p) {
    const unsigned d = static_cast<unsigned>(*r.p - '0');
    // Tests whether mantissa * 10 + d would pass the maximum without computing it. After
    // 1844674407370955161 a 5 still fits, giving exactly 2^64 - 1, but a 6 overflows. Scanning
    // goes on after an overflow so that the cursor still reaches the end of the literal.
    if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else mantissa = mantissa * 10 + d;
  }
  return {};
}

// The fraction and exponent parts, if any; true when there was one.
Result<bool> scan_real_part(TextReader& r) {
  bool real = false;
  if (r.p < r.end && *r.p == '.') {
    real = true;
    ++r.p;
    QV_TRY(scan_digits_after(r));
  }
  if (r.p < r.end && (*r.p == 'e' || *r.p == 'E')) {
    real = true;
    ++r.p;
    if (r.p < r.end && (*r.p == '+' || *r.p == '-')) ++r.p;
    QV_TRY(scan_digits_after(r));
  }
  return real;
}

// Integers without fraction or exponent stay integers (unsigned 64-bit, or
// signed 64-bit when negative); everything else, and integers beyond those
// ranges, become doubles.
Result<Number> parse_number(TextReader& r) {
  // The caller has already seen a `-` or a digit here. The start is kept because a real is
  // converted from the whole literal again, not from the mantissa.
  const char* start = r.p;
  const bool neg = *r.p == '-';
  if (neg) ++r.p;
  std::uint64_t mantissa = 0;
  bool overflow = false;
  QV_TRY(scan_integer_part(r, mantissa, overflow));
  QV_TRY_ASSIGN(const bool real, scan_real_part(r));
  Number n;
  if (!real && !overflow && !neg) {
    n.positive = mantissa;
    return n;
  }
  // "-0" is the real -0.0 (its sign kept), like every other negative zero.
  if (!real && !overflow && mantissa != 0 && mantissa <= std::uint64_t{1} << 63) {
    n.kind = Number::Kind::negative;
    // Negating in unsigned arithmetic lets a mantissa of 2^63 become the smallest int64 without
    // signed overflow.
    n.negative = static_cast<std::int64_t>(std::uint64_t{0} - mantissa);
    return n;
  }
  n.kind = Number::Kind::real;
  auto res = std::from_chars(start, r.p, n.real);
  // from_chars reports too large and too small with the same code and leaves n.real unchanged, so
  // the literal itself must tell which it was. Too large is an error; too small becomes a zero
  // that keeps its sign.
  if (res.ec == std::errc::result_out_of_range) {
    if (literal_magnitude(std::string_view(start, static_cast<std::size_t>(r.p - start))) > 0) {
      return fail_here(r, "number out of range");
    }
    n.real = neg ? -0.0 : 0.0;
  }
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One multi-byte UTF-8 sequence starting at r.p (its first byte >= 0x80).
Result<void> check_utf8(TextReader& r) {
  const auto* s = reinterpret_cast<const unsigned char*>(r.p);
  const auto avail = static_cast<std::size_t>(r.end - r.p);
  const unsigned char c = s[0];
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leaves the length 0 for bytes that cannot start a sequence: stray continuation bytes, 0xC0 and
  // 0xC1 (overlong forms only) and anything above 0xF4.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The second byte has a narrower range after some lead bytes: E0 and F0 would allow overlong
    // forms, ED would reach the surrogates, and F4 would pass U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0) return fail_peek(r, "invalid unicode code point");
  // Checked before any later byte is read, so a sequence cut off by the end of the text counts as
  // end of input.
  if (avail < len) return fail_peek(r, "EOF while parsing a string");
  if (s[1] < lo || s[1] > hi) return fail_peek(r, "invalid unicode code point");
  for (std::size_t i = 2; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return fail_peek(r, "invalid unicode code point");
  }
  // Moves only after the whole sequence has passed, so an error points at its first byte.
  r.p += len;
  return {};
}

// Picks the shortest form: U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are
// not checked here; read_unicode_escape rejects them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Takes exactly four digits; a fifth is ordinary string text. The cursor stays on a bad digit so
// the error marks it.
Result<std::uint32_t> read_hex4(TextReader& r) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (r.p == r.end) return fail_peek(r, "EOF while parsing a string");
    const int h = hex_value(*r.p);
    if (h < 0) return fail_peek(r, "invalid escape");
    v = v * 16 + static_cast<std::uint32_t>(h);
    ++r.p;
  }
  return v;
}

// The text after "\u" (and a second "\u" for a surrogate pair).
Result<void> read_unicode_escape(TextReader& r, std::string& out) {
  QV_TRY_ASSIGN(std::uint32_t cp, read_hex4(r));
  // A trailing surrogate is only valid as the second half of a pair.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here(r, "invalid unicode code point");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (r.end - r.p < 2 || r.p[0] != '\\' || r.p[1] != 'u') {
      return fail_here(r, "lone leading surrogate in hex escape");
    }
    r.p += 2;
    QV_TRY_ASSIGN(std::uint32_t low, read_hex4(r));
    if (low < 0xDC00 || low > 0xDFFF) return fail_here(r, "invalid unicode code point");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

Result<void> read_escape(TextReader& r, std::string& out) {
  ++r.p;  // the backslash
  if (r.p == r.end) return fail_peek(r, "EOF while parsing a string");
  const char c = *r.p++;
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': return read_unicode_escape(r, out);
    // Steps back onto the unknown letter so that fail_peek points at it and not at the byte after.
    default: --r.p; return fail_peek(r, "invalid escape");
  }
}

constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Reads the string at r.p (an opening quote). The result points into the text
// when the string has no escapes, else into `scratch`.
Result<std::string_view> parse_string(TextReader& r, std::string& scratch) {
  ++r.p;
  const char* start = r.p;
  bool escaped = false;
  while (r.p < r.end) {
    // Stopping at non-ASCII bytes as well sends every multi-byte sequence through check_utf8.
    const char* plain = detail::skip_plain_string_bytes(r.p, r.end, true);
    if (escaped) scratch.append(r.p, plain);
    r.p = plain;
    if (r.p == r.end) break;
    const auto c = static_cast<unsigned char>(*r.p);
    if (c == '"') {
      ++r.p;
      if (!escaped) return std::string_view(start, static_cast<std::size_t>(r.p - 1 - start));
      return std::string_view(scratch);
    }
    if (c == '\\') {
      // The first escape copies the plain text before it and drops what an earlier string left in
      // the scratch; from then on each piece is appended.
      if (!escaped) scratch.assign(start, r.p);
      escaped = true;
      QV_TRY(read_escape(r, scratch));
      continue;
    }
    if (c < 0x20) return fail_peek(r, std::string(kControlInString));
    const char* from = r.p;  // a byte above 0x7F: one whole UTF-8 sequence
    QV_TRY(check_utf8(r));
    if (escaped) scratch.append(from, r.p);
  }
  return fail_peek(r, "EOF while parsing a string");
}

// Reads the value at the next byte and says what it is, for invalid-type
// messages. Containers are only entered by one byte.
Result<std::string> describe_found(TextReader& r) {
  const int c = peek_ws(r);
  switch (c) {
    case -1: return fail_peek(r, "EOF while parsing a value");
    case 'n': QV_TRY(parse_ident(r, "null")); return std::string(detail::kFoundNull);
    case 't': QV_TRY(parse_ident(r, "true")); return detail::found_bool(true);
    case 'f': QV_TRY(parse_ident(r, "false")); return detail::found_bool(false);
    case '"': {
      QV_TRY_ASSIGN(std::string_view s, parse_string(r, r.value_scratch));
      return detail::found_string(s);
    }
    // A container is not entered: the error lies just before its bracket.
    case '[': return std::string(detail::kFoundSequence);
    case '{': return std::string(detail::kFoundMap);
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(r, "expected value");
  QV_TRY_ASSIGN(Number n, parse_number(r));
  switch (n.kind) {
    case Number::Kind::positive: return detail::found_unsigned(n.positive);
    case Number::Kind::negative: return detail::found_signed(n.negative);
    case Number::Kind::real: break;
  }
  return detail::found_float(n.real);
}

// Malformed input wins over the mismatch: if the value found cannot be read, its syntax error is
// returned instead. Otherwise the cursor is past a scalar, or still before a container's bracket,
// and that is the position reported.
std::unexpected<std::string> type_error(TextReader& r, std::string_view expected) {
  auto found = describe_found(r);
  if (!found) return fail(std::move(found).error());
  return fail(invalid_type(*found, expected));
}

Result<void> expect_colon(TextReader& r) {
  const int c = peek_ws(r);
  if (c == ':') {
    ++r.p;
    return {};
  }
  return fail_peek(r, c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// After a member or element: true when another one follows (its first byte is
// next), false when the container closed.
Result<bool> next_item(TextReader& r, char close) {
  int c = peek_ws(r);
  if (c == ',') {
    ++r.p;
    c = peek_ws(r);
    if (c == close) return fail_peek(r, "trailing comma");
    // The text may also end after the comma; the reader of the next item then reports it.
    return true;
  }
  if (c == close) {
    ++r.p;
    return false;
  }
  if (close == '}') {
    return fail_peek(r, c < 0 ? "EOF while parsing an object" : "expected `,` or `}`");
  }
  return fail_peek(r, c < 0 ? "EOF while parsing a list" : "expected `,` or `]`");
}

// The first key of an object just entered, or false for an empty object.
Result<bool> first_member(TextReader& r) {
  const int c = peek_ws(r);
  if (c == '}') {
    ++r.p;
    return false;
  }
  // Only the closing brace is recognised here. Anything else, the end of the text included, is
  // left for member_key to refuse.
  return true;
}

Result<std::string_view> member_key(TextReader& r) {
  const int c = peek_ws(r);
  if (c != '"') return fail_peek(r, c < 0 ? "EOF while parsing an object" : "key must be a string");
  return parse_string(r, r.key_scratch);
}

// Any JSON value, built into `out`.
Result<void> parse_value(TextReader& r, Value& out);

Result<void> parse_array_value(TextReader& r, Value& out) {
  QV_TRY(enter(r));
  out = Value::array();
  int c = peek_ws(r);
  // The end of the text also counts as more, so that parse_value reports the EOF.
  bool more = c != ']';
  if (!more) ++r.p;
  while (more) {
    // Built in place: the array does not grow again until this element is complete, so the
    // reference stays valid through the recursion.
    QV_TRY(parse_value(r, out.emplace_back()));
    QV_TRY_ASSIGN(more, next_item(r, ']'));
  }
  --r.depth;
  return {};
}

Result<void> parse_object_value(TextReader& r, Value& out) {
  QV_TRY(enter(r));
  out = Value::object();
  QV_TRY_ASSIGN(bool more, first_member(r));
  while (more) {
    QV_TRY_ASSIGN(std::string_view key, member_key(r));
    // The key is copied before the value is parsed, since a nested object may overwrite
    // key_scratch.
    Value& member = out[std::string(key)];  // a repeated key keeps the later value
    QV_TRY(expect_colon(r));
    QV_TRY(parse_value(r, member));
    QV_TRY_ASSIGN(more, next_item(r, '}'));
  }
  --r.depth;
  return {};
}

// Recurses through arrays and objects; the depth check in enter bounds the call stack.
Result<void> parse_value(TextReader& r, Value& out) {
  const int c = peek_ws(r);
  switch (c) {
    case -1: return fail_peek(r, "EOF while parsing a value");
    case 'n': QV_TRY(parse_ident(r, "null")); out = nullptr; return {};
    case 't': QV_TRY(parse_ident(r, "true")); out = true; return {};
    case 'f': QV_TRY(parse_ident(r, "false")); out = false; return {};
    case '"': {
      QV_TRY_ASSIGN(std::string_view s, parse_string(r, r.value_scratch));
      out = std::string(s);
      return {};
    }
    case '[': return parse_array_value(r, out);
    case '{': return parse_object_value(r, out);
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(r, "expected value");
  QV_TRY_ASSIGN(Number n, parse_number(r));
  switch (n.kind) {
    case Number::Kind::positive: out = n.positive; break;
    case Number::Kind::negative: out = n.negative; break;
    case Number::Kind::real: out = n.real; break;
  }
  return {};
}

// ---- skipping the value of a key no field has ----
// Such a value must be well-formed JSON but is never converted: a number out
// of the double range or a \u escape that is no valid code point passes, and
// the walk keeps its own stack, so nesting has no limit here.

Result<void> skip_string(TextReader& r) {
  ++r.p;  // the opening quote
  for (;;) {
    r.p = detail::skip_plain_string_bytes(r.p, r.end, true);
    if (r.p == r.end) return fail_peek(r, "EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*r.p);
    if (c == '"') {
      ++r.p;
      return {};
    }
    if (c == '\\') {
      ++r.p;
      if (r.p == r.end) return fail_peek(r, "EOF while parsing a string");
      const char e = *r.p++;
      if (e == 'u') {
        QV_TRY(read_hex4(r));
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        // As in read_escape, step back so the error marks the unknown letter.
        --r.p;
        return fail_peek(r, "invalid escape");
      }
      continue;
    }
    if (c < 0x20) return fail_peek(r, std::string(kControlInString));
    QV_TRY(check_utf8(r));
  }
}

Result<void> skip_number(TextReader& r) {
  if (*r.p == '-') ++r.p;
  // The value is thrown away; sharing the scanners keeps the accepted number syntax the same as in
  // parse_number.
  std::uint64_t ignored = 0;
  bool overflow = false;
  QV_TRY(scan_integer_part(r, ignored, overflow));
  QV_TRY(scan_real_part(r));
  return {};
}

// A member key and its colon, inside a skipped object.
Result<void> skip_key(TextReader& r) {
  const int c = peek_ws(r);
  if (c != '"') return fail_peek(r, c < 0 ? "EOF while parsing an object" : "key must be a string");
  QV_TRY(skip_string(r));
  return expect_colon(r);
}

Result<void> skip_value(TextReader& r) {
  std::string open;  // the closing bracket of every container entered, innermost last
  // Each round reads one scalar or opens one container. For `{"a":[1,2]}` the stack grows to `}]`,
  // 1 is followed by another item, 2 ends the array and then the object, and the empty stack ends
  // the walk.
  for (;;) {
    const int c = peek_ws(r);
    switch (c) {
      case -1: return fail_peek(r, "EOF while parsing a value");
      case 'n': QV_TRY(parse_ident(r, "null")); break;
      case 't': QV_TRY(parse_ident(r, "true")); break;
      case 'f': QV_TRY(parse_ident(r, "false")); break;
      case '"': QV_TRY(skip_string(r)); break;
      case '[':
        ++r.p;
        // An empty container is a complete value and never reaches the stack; the break leaves
        // only the switch, on to the closing loop below.
        if (peek_ws(r) == ']') {
          ++r.p;
          break;
        }
        open.push_back(']');
        continue;
      case '{':
        ++r.p;
        if (peek_ws(r) == '}') {
          ++r.p;
          break;
        }
        open.push_back('}');
        QV_TRY(skip_key(r));
        continue;
      default:
        if (c != '-' && !is_digit(c)) return fail_peek(r, "expected value");
        QV_TRY(skip_number(r));
    }
    // One value ended: close what it ended, or move on to the next item.
    while (!open.empty()) {
      QV_TRY_ASSIGN(const bool more, next_item(r, open.back()));
      if (more) {
        // Inside an object the next value begins only after its key and colon.
        if (open.back() == '}') QV_TRY(skip_key(r));
        break;
      }
      open.pop_back();
    }
    if (open.empty()) return {};
  }
}

Result<void> read_object_form(TextReader& r, const RecordSpec& spec, void* record) {
  QV_TRY(enter(r));
  // One bit per field index, for finding duplicates now and missing fields at the end.
  std::uint64_t seen = 0;
  int hint = 0;
  QV_TRY_ASSIGN(bool more, first_member(r));
  while (more) {
    QV_TRY_ASSIGN(std::string_view key, member_key(r));
    const int index = detail::find_field(spec, key, hint);
    if (index < 0) {
      QV_TRY(expect_colon(r));
      QV_TRY(skip_value(r));  // not a field: checked and dropped
    } else {
      const std::uint64_t bit = std::uint64_t{1} << index;
      const FieldSpec& f = spec.fields[static_cast<std::size_t>(index)];
      // Checked before the colon and value, so a repeated field never overwrites the first one.
      if (seen & bit) return fail_here(r, "duplicate field `" + std::string(f.key) + "`");
      QV_TRY(expect_colon(r));
      QV_TRY(f.read_text(r, record));
      seen |= bit;
      // Unknown keys leave the hint alone: with fields a, b, c and keys a, x, b, the hint is still
      // 1 when b arrives.
      hint = index + 1;
    }
    QV_TRY_ASSIGN(more, next_item(r, '}'));
  }
  --r.depth;
  // Runs with the cursor just past the closing brace, so a missing field is reported at the column
  // of that brace.
  return detail::settle_object(spec, record, seen);
}

// After the last field of a full array form: only the closing bracket may follow.
Result<void> end_full_array(TextReader& r) {
  int c = peek_ws(r);
  if (c == ']') {
    ++r.p;
    return {};
  }
  if (c < 0) return fail_peek(r, "EOF while parsing a list");
  if (c == ',') {
    ++r.p;
    c = peek_ws(r);
    if (c == ']') return fail_peek(r, "trailing comma");
  }
  // One element too many ends here: for two fields, `[1,2,3]` fails at the 3.
  return fail_peek(r, "trailing characters");
}

Result<void> read_array_form(TextReader& r, const RecordSpec& spec, void* record) {
  QV_TRY(enter(r));
  const std::size_t n = spec.fields.size();
  std::size_t given = 0;
  bool more = peek_ws(r) != ']';
  if (!more) ++r.p;
  while (more) {
    QV_TRY(spec.fields[given].read_text(r, record));
    ++given;
    // Stops at the last field, before another element could index past the spec.
    if (given == n) {
      QV_TRY(end_full_array(r));
      break;
    }
    QV_TRY_ASSIGN(more, next_item(r, ']'));
  }
  --r.depth;
  // A shorter array is not yet an error; the fields after the last element given decide that.
  return detail::settle_array(spec, record, given);
}

}  // namespace

Result<void> text_read_string(TextReader& r, std::string& out) {
  if (peek_ws(r) != '"') return type_error(r, detail::kExpectString);
  QV_TRY_ASSIGN(std::string_view s, parse_string(r, r.value_scratch));
  // Copied, because the view may point into value_scratch, which the next escaped value reuses.
  out.assign(s);
  return {};
}

Result<void> text_read_bool(TextReader& r, bool& out) {
  const int c = peek_ws(r);
  if (c == 't') {
    QV_TRY(parse_ident(r, "true"));
    out = true;
    return {};
  }
  if (c == 'f') {
    QV_TRY(parse_ident(r, "false"));
    out = false;
    return {};
  }
  return type_error(r, detail::kExpectBool);
}

// `max` is the upper limit of the caller's target type. A negative integer or one above `max` is
// an invalid value; a real such as `1.0`, and with it `-0` or an integer beyond 64 bits, is an
// invalid type.
Result<void> text_read_unsigned(TextReader& r, std::uint64_t& out, std::uint64_t max,
                                std::string_view type_name) {
  const int c = peek_ws(r);
  if (c != '-' && !is_digit(c)) return type_error(r, type_name);
  QV_TRY_ASSIGN(Number n, parse_number(r));
  switch (n.kind) {
    case Number::Kind::positive:
      if (n.positive > max) return fail_here(r, invalid_value(detail::found_unsigned(n.positive), type_name));
      out = n.positive;
      return {};
    case Number::Kind::negative:
      return fail_here(r, invalid_value(detail::found_signed(n.negative), type_name));
    case Number::Kind::real:
      break;
  }
  return fail_here(r, invalid_type(detail::found_float(n.real), type_name));
}

Result<void> text_read_signed(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                              std::string_view type_name) {
  const int c = peek_ws(r);
  if (c != '-' && !is_digit(c)) return type_error(r, type_name);
  QV_TRY_ASSIGN(Number n, parse_number(r));
  switch (n.kind) {
    case Number::Kind::positive:
      // The cast relies on `max` not being negative; a negative one would turn into a huge limit.
      if (n.positive > static_cast<std::uint64_t>(max)) {
        return fail_here(r, invalid_value(detail::found_unsigned(n.positive), type_name));
      }
      out = static_cast<std::int64_t>(n.positive);
      return {};
    case Number::Kind::negative:
      if (n.negative < min) return fail_here(r, invalid_value(detail::found_signed(n.negative), type_name));
      out = n.negative;
      return {};
    case Number::Kind::real:
      break;
  }
  return fail_here(r, invalid_type(detail::found_float(n.real), type_name));
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
Result<void> text_read_f64(TextReader& r, double& out) {
  const int c = peek_ws(r);
  if (c != '-' && !is_digit(c)) return type_error(r, detail::kExpectF64);
  QV_TRY_ASSIGN(Number n, parse_number(r));
  switch (n.kind) {
    case Number::Kind::positive: out = static_cast<double>(n.positive); break;
    case Number::Kind::negative: out = static_cast<double>(n.negative); break;
    case Number::Kind::real: out = n.real; break;
  }
  return {};
}

Result<void> text_read_open_object(TextReader& r, Value& out) {
  if (peek_ws(r) != '{') return type_error(r, detail::kExpectMap);
  return parse_object_value(r, out);
}

Result<void> text_read_any_value(TextReader& r, Value& out) { return parse_value(r, out); }

// On false only white space has been consumed, so the caller can read the value as usual. A word
// that starts with `n` but is not `null` is a failure, not false.
Result<bool> text_take_null(TextReader& r) {
  if (peek_ws(r) != 'n') return false;
  QV_TRY(parse_ident(r, "null"));
  return true;
}

// The first byte alone picks the form: a brace reads fields by key, a bracket by position.
Result<void> text_read_record(TextReader& r, const RecordSpec& spec, void* record) {
  const int c = peek_ws(r);
  if (c == '{') return read_object_form(r, spec, record);
  if (c == '[') return read_array_form(r, spec, record);
  return type_error(r, detail::record_expected(spec));
}

Result<void> text_read_sequence(TextReader& r, void* context,
                                Result<void> (*element)(TextReader&, void* context)) {
  if (peek_ws(r) != '[') return type_error(r, detail::kExpectSequence);
  QV_TRY(enter(r));
  bool more = peek_ws(r) != ']';
  if (!more) ++r.p;
  while (more) {
    // The callback must consume exactly one value and leave the cursor right after it, where
    // next_item looks for the comma or bracket. It is not called for an empty array.
    QV_TRY(element(r, context));
    QV_TRY_ASSIGN(more, next_item(r, ']'));
  }
  --r.depth;
  return {};
}

Result<Value> parse_text(std::string_view text) {
  Value out;
  // The lambda captures nothing, so it converts to the plain function pointer; the Value travels
  // through the void pointer.
  QV_TRY(read_text_document(text, &out, [](TextReader& r, void* o) -> Result<void> {
    return parse_value(r, *static_cast<Value*>(o));
  }));
  return out;
}

Result<void> read_text_document(std::string_view text, void* out,
                                Result<void> (*read)(TextReader&, void* out)) {
  TextReader r(text);
  Result<void> res = read(r, out);
  // Only white space may follow the value; this is checked only when reading succeeded, so an
  // earlier failure is kept.
  if (res && peek_ws(r) >= 0) res = fail_peek(r, "trailing characters");
  if (res) return {};
  const char* at = r.error_at ? r.error_at : r.p;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(r.begin, at, '\n'));
  const char* line_start = at;
  while (line_start > r.begin && line_start[-1] != '\n') --line_start;
  std::string message = std::move(res).error();
  message += " at line " + std::to_string(line) + " column " +
             std::to_string(static_cast<std::size_t>(at - line_start));
  return fail(std::move(message));
}

}  // namespace qv::json
