// The compact and pretty writers: strings, numbers, open values and records.
#include <cassert>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "record_json_internal.h"

namespace qv::json {
namespace {

void newline_indent(Writer& w, int depth) {
  w.out += '\n';
  w.out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_key(Writer& w, std::string_view key) {
  write_string(w, key);
  w.out += ':';
  if (w.pretty) w.out += ' ';
}

// Separator and indentation before member/element `first` of a container
// whose own nesting level is w.depth.
void before_item(Writer& w, bool first) {
  if (!first) w.out += ',';
  if (w.pretty) newline_indent(w, w.depth + 1);
}

void after_items(Writer& w, bool empty, char close) {
  if (w.pretty && !empty) newline_indent(w, w.depth);
  w.out += close;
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

}  // namespace

std::string format_f64(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string out;
  if (value < 0) out += '-';
  const Decimal d = shortest_decimal(std::fabs(value));
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int length = d.length;
  const int point = d.point;
  if (point >= length && point <= 16) {
    // Whole value: 1234e7 -> 12340000000.0
    out.append(digits).append(static_cast<std::size_t>(point - length), '0').append(".0");
  } else if (point > 0 && point <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits.substr(0, point)).append(".").append(digits.substr(point));
  } else if (point > -5 && point <= 0) {
    // 1234e-6 -> 0.001234
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else {
    // 1e30, 1.234e33, 1e-7
    out += digits[0];
    if (length > 1) out.append(".").append(digits.substr(1));
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

void write_string(Writer& w, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& out = w.out;
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* plain = detail::skip_plain_string_bytes(p, end, false);
    out.append(p, plain);
    if (plain == end) break;
    const auto c = static_cast<unsigned char>(*plain);
    p = plain + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out += '"';
}

void write_bool(Writer& w, bool value) { w.out += value ? "true" : "false"; }

void write_unsigned(Writer& w, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  w.out.append(buf, res.ptr);
}

void write_f64(Writer& w, double value) {
  if (!std::isfinite(value)) {
    write_null(w);
    return;
  }
  w.out += format_f64(value);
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
        before_item(w, first);
        first = false;
        write_key(w, key);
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
    before_item(w, first);
    first = false;
    write_key(w, f.key);
    ++w.depth;
    f.write(w, record);
    --w.depth;
  }
  after_items(w, first, '}');
}

}  // namespace qv::json
