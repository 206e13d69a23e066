// Failure texts and presence settling shared by both reading modes.
#include <cassert>
#include <charconv>
#include <cstdio>

#include "record_json_internal.h"

namespace qv::json::detail {

// Builds the texts for values that do not fit a record and settles the fields a document left out.
// The text builders keep no state and carry no position. Once a record's input is consumed,
// settle_object or settle_array walks the spec's fields in declared order and either fails or runs
// set_default on the record. A failure leaves defaults already applied to earlier fields in place,
// so the record is then only partly settled.
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string found_unsigned(std::uint64_t n) {
  return "integer `" + std::to_string(n) + "`";
}

std::string found_signed(std::int64_t n) {
  return "integer `" + std::to_string(n) + "`";
}

std::string found_float(double d) {
  return "floating point `" + format_f64(d) + "`";
}

std::string found_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return std::string(kFoundNull);
    case Value::value_t::boolean: return found_bool(v.get<bool>());
    case Value::value_t::number_unsigned: return found_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return found_signed(v.get<std::int64_t>());
    case Value::value_t::number_float: return found_float(v.get<double>());
    case Value::value_t::string: return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return std::string(kFoundSequence);
    // Objects land here, along with any kind that has no case of its own.
    default: return std::string(kFoundMap);
  }
}

std::string found_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_quoted(out, s);
  return out;
}

std::string record_expected(const RecordSpec& spec) {
  std::string s = "struct ";
  s.append(spec.name);
  return s;
}

std::string invalid_length(std::size_t n, const RecordSpec& spec) {
  std::string s = "invalid length " + std::to_string(n) + ", expected struct ";
  s.append(spec.name).append(" with ").append(std::to_string(spec.fields.size()));
  s.append(spec.fields.size() == 1 ? " element" : " elements");
  return s;
}

std::string too_many_elements(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

// The hint only saves time: a wrong one, or one equal to the field count as after the last field,
// falls through to the scan from index 0.
int find_field(const RecordSpec& spec, std::string_view key, int hint) {
  const int n = static_cast<int>(spec.fields.size());
  // Documents usually list fields in declaration order: try the next one first.
  if (hint >= 0 && hint < n && spec.fields[hint].key == key) return hint;
  for (int i = 0; i < n; ++i) {
    if (spec.fields[i].key == key) return i;
  }
  return -1;
}

Result<void> settle_object(const RecordSpec& spec, void* record, std::uint64_t seen) {
  // `seen` has one bit per field, and shifting a 64-bit value by 64 or more is undefined.
  assert(spec.fields.size() <= 64);
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    // With three fields and `seen` equal to binary 101, only field 1 is settled.
    if (seen & (std::uint64_t{1} << i)) continue;
    const FieldSpec& f = spec.fields[i];
    if (f.presence == Presence::required) {
      std::string s = "missing field `";
      s.append(f.key).append("`");
      return fail(std::move(s));
    }
    if (f.set_default) f.set_default(record);
  }
  return {};
}

Result<void> settle_array(const RecordSpec& spec, void* record, std::size_t given) {
  for (std::size_t i = given; i < spec.fields.size(); ++i) {
    const FieldSpec& f = spec.fields[i];
    // Unlike the object form, a missing optional field fails here too. The length reported is the
    // index of the failing field: with one element given, field 1 passing and field 2 required,
    // the text says length 2.
    if (f.presence == Presence::required || f.presence == Presence::optional) {
      return fail(invalid_length(i, spec));
    }
    if (f.set_default) f.set_default(record);
  }
  return {};
}

}  // namespace qv::json::detail

namespace qv::json {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace qv::json
