// The record JSON layer: the one strict reader and the two writers (compact,
// pretty) through which every typed record of the system travels.
//
// Owns: the JSON syntax reader for records (one pass over the text, no
// intermediate document), the walk over an already parsed value (command
// arguments), the presence classes, the exact error texts, number and string
// formatting, and the field-table description of a record. It does not own any
// record: records (records.h and later request records) declare a field table
// with field<>() and expose a record_spec() overload; nothing record-specific
// belongs here. Generic JSON documents (artifacts) stay with nlohmann::json;
// a document kept as it came but with a declared shape (the video spec) is
// walked against its records' descriptions (record_schema.h). This layer only
// writes such a value when a record holds one (an open object), with its
// members in ascending key byte order.
//
// Error texts (user-facing, exact): "missing field `k`", "duplicate field `k`",
// "invalid length n, expected <length text>", "invalid length n, expected
// fewer elements in array" (value walk only), "invalid type: <found>, expected
// <expected>", "invalid value: <found>, expected <expected>", and the syntax
// messages ("EOF while parsing a value", "trailing characters", "recursion
// limit exceeded", ...). Reads from text append " at line L column C".
//
// Thread rules: everything here is a pure function of its arguments; record
// specs are immutable data and may be shared by any number of threads.
//
// Usage sketch (a record of two fields):
//   struct Ping { std::string name; std::uint32_t count = 1; };
//   const json::RecordSpec& record_spec(std::type_identity<Ping>);  // header
//   // source file:
//   constexpr json::FieldSpec kPingFields[] = {
//       json::field<&Ping::name>("name", json::Presence::required),
//       json::field<&Ping::count>("count", json::Presence::defaulted)};
//   const json::RecordSpec& record_spec(std::type_identity<Ping>) {
//     static constexpr json::RecordSpec spec{"Ping", kPingFields};
//     return spec;
//   }
//   Result<Ping> p = json::from_text<Ping>(R"({"name":"a"})");
//   std::string s = json::to_compact(*p);   // {"name":"a","count":1}
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/result.h"

namespace qv::json {

// A parsed JSON value. Objects keep their members sorted by key bytes.
using Value = nlohmann::json;

// Containers open at once that one document may hold, counted from the
// document's root in text and from the walked value's root in a value walk
// (so a value and its text agree). One more gives "recursion limit exceeded".
// Code that stores a value inside a bigger document checks it against what is
// left (see nesting_depth).
inline constexpr int kMaxNestingDepth = 128;

// Containers open at once in `v`: 0 for a scalar, 1 for [] or {"a":1}.
// Iterative, so any depth is safe to measure.
[[nodiscard]] int nesting_depth(const Value& v);

// What happens when a field's key is absent (object form), its element is
// missing (array form) or its value is null.
enum class Presence : std::uint8_t {
  required,                  // absent: "missing field"; short array: invalid length; null refused
  optional,                  // std::optional member: absent/null = nullopt; element still needed
  optional_may_be_left_out,  // std::optional member: absent, missing element or null = nullopt
  defaulted,                 // absent or missing element = the declaration's default; null refused
};

// Position and state of a read over JSON text. Opaque to records; created by
// from_text / read_text_document only.
class TextReader;

// Output of the writers: compact (no white space) or pretty (two-space indent,
// no final line feed). `depth` is the nesting level of the value being written.
struct Writer {
  std::string& out;
  bool pretty = false;
  int depth = 0;
};

struct FieldSpec;
struct RecordSpec;

// The JSON shape of a member, for descriptions of a record outside C++ (a
// TypeScript interface, a checker's table). Derived from the member's type by
// field<>(); a kind of its own states it as `static constexpr TypeDesc type`.
enum class TypeTag : std::uint8_t {
  string,
  boolean,
  integer,
  number,
  array,        // of `element`
  optional,     // `element` or null
  record,       // `record()`
  object,       // any JSON object (an open object)
  map,          // an object whose member values are `element`
  any,          // any JSON value
  string_enum,  // one of `enum_values`
};

struct TypeDesc {
  TypeTag tag = TypeTag::any;
  const TypeDesc* element = nullptr;
  const RecordSpec& (*record)() = nullptr;
  std::span<const std::string_view> enum_values{};
};

// A member that is a time on the clip's timeline, in milliseconds or seconds
// (for a container, every number in it). Rebasing a clip shifts these.
enum class Time : std::uint8_t { none, ms, sec };

// One record's description: its name in messages ("struct <name>") and its
// fields in declaration order (the array form's order and the writers' order).
struct RecordSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
  bool writable = true;  // records that hold secrets only in memory have no writer
};

// One field. Built by field<>(); the function pointers are generated per member.
struct FieldSpec {
  std::string_view key;
  Presence presence = Presence::required;
  bool written = true;  // false: read in both forms but never emitted
  Result<void> (*read_text)(TextReader&, void* record) = nullptr;
  Result<void> (*read_value)(const Value&, void* record) = nullptr;
  void (*write)(Writer&, const void* record) = nullptr;
  // A default computed at the moment of reading (new install id, a folder);
  // null: the member's declaration default stands.
  void (*set_default)(void* record) = nullptr;
  const TypeDesc* type = nullptr;
  Time time = Time::none;
};

// ---- Primitives the kinds are built from (defined in record_json*.cpp) ----

// Text reading. Each skips leading white space and reads exactly one value.
Result<void> text_read_string(TextReader& r, std::string& out);
Result<void> text_read_bool(TextReader& r, bool& out);
// An integer without fraction or exponent in 0..max; `type_name` is the
// expected text ("u32", "u64", "usize").
Result<void> text_read_unsigned(TextReader& r, std::uint64_t& out, std::uint64_t max,
                                std::string_view type_name);
// An integer without fraction or exponent in min..max (`type_name` "i32", "i64").
Result<void> text_read_signed(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                              std::string_view type_name);
Result<void> text_read_f64(TextReader& r, double& out);
// Any JSON object (later duplicate keys win); other values: expected "a map".
Result<void> text_read_open_object(TextReader& r, Value& out);
// Any JSON value, kept as it is.
Result<void> text_read_any_value(TextReader& r, Value& out);
// True (and consumed) when the next value is null.
Result<bool> text_take_null(TextReader& r);
Result<void> text_read_record(TextReader& r, const RecordSpec& spec, void* record);
// Reads an array, calling `element` once per element with `context`.
Result<void> text_read_sequence(TextReader& r, void* context,
                                Result<void> (*element)(TextReader&, void* context));

// Value walking (no positions in the texts).
Result<void> value_read_string(const Value& v, std::string& out);
Result<void> value_read_bool(const Value& v, bool& out);
Result<void> value_read_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max,
                                 std::string_view type_name);
Result<void> value_read_signed(const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                               std::string_view type_name);
Result<void> value_read_f64(const Value& v, double& out);
Result<void> value_read_open_object(const Value& v, Value& out);
Result<void> value_read_record(const Value& v, const RecordSpec& spec, void* record);
Result<void> value_read_sequence(const Value& v, void* context,
                                 Result<void> (*element)(const Value&, void* context));

// Writing.
void write_string(Writer& w, std::string_view text);
void write_bool(Writer& w, bool value);
void write_unsigned(Writer& w, std::uint64_t value);
void write_signed(Writer& w, std::int64_t value);
// Shortest text that reads back to the same double, "1.0" on whole values,
// exponent form "1e16" / "1.5e-7" outside 1e-5..1e16; non-finite: null.
void write_f64(Writer& w, double value);
void write_null(Writer& w);
// Any JSON value; object members in ascending key byte order.
void write_value(Writer& w, const Value& value);
void write_record(Writer& w, const RecordSpec& spec, const void* record);
void begin_array(Writer& w);
// Separator and indentation before an element; the caller writes the element
// one level deeper (++w.depth around it).
void array_element(Writer& w, bool first);
void end_array(Writer& w, bool empty);

// The shortest round-trip text of a finite double, as write_f64 emits it.
std::string format_f64(double value);

// Appends `text` in double quotes the way the error texts show a string (not
// JSON): quotation marks and backslashes escaped, \n \r \t \0 by name,
// other control characters and DEL as \u{hex}, every other byte as it is.
void append_quoted(std::string& out, std::string_view text);

// Reads one whole JSON document from `text` with `read`: white space around
// it is allowed, anything else after it gives "trailing characters"; errors
// get " at line L column C".
Result<void> read_text_document(std::string_view text, void* out,
                                Result<void> (*read)(TextReader&, void* out));

// ---- Kinds: how a member type reads and writes ----

template <typename T>
concept Record = requires {
  { record_spec(std::type_identity<T>{}) } -> std::same_as<const RecordSpec&>;
};

template <typename T>
struct Kind;  // specialised below for every supported member type

template <>
struct Kind<std::string> {
  static Result<void> read_text(TextReader& r, std::string& out) { return text_read_string(r, out); }
  static Result<void> read_value(const Value& v, std::string& out) { return value_read_string(v, out); }
  static void write(Writer& w, const std::string& s) { write_string(w, s); }
};

template <>
struct Kind<bool> {
  static Result<void> read_text(TextReader& r, bool& out) { return text_read_bool(r, out); }
  static Result<void> read_value(const Value& v, bool& out) { return value_read_bool(v, out); }
  static void write(Writer& w, bool b) { write_bool(w, b); }
};

template <>
struct Kind<double> {
  static Result<void> read_text(TextReader& r, double& out) { return text_read_f64(r, out); }
  static Result<void> read_value(const Value& v, double& out) { return value_read_f64(v, out); }
  static void write(Writer& w, double d) { write_f64(w, d); }
};

// Unsigned integers; Name supplies the type word of the messages.
template <typename T, typename Name>
struct UnsignedKind {
  static constexpr std::uint64_t kMax = static_cast<std::uint64_t>(~T{0});
  static Result<void> read_text(TextReader& r, T& out) {
    std::uint64_t v = 0;
    QV_TRY(text_read_unsigned(r, v, kMax, Name::value));
    out = static_cast<T>(v);
    return {};
  }
  static Result<void> read_value(const Value& v, T& out) {
    std::uint64_t n = 0;
    QV_TRY(value_read_unsigned(v, n, kMax, Name::value));
    out = static_cast<T>(n);
    return {};
  }
  static void write(Writer& w, T n) { write_unsigned(w, n); }
};
struct U32Name { static constexpr std::string_view value = "u32"; };
struct U64Name { static constexpr std::string_view value = "u64"; };
struct UsizeName { static constexpr std::string_view value = "usize"; };
template <> struct Kind<std::uint32_t> : UnsignedKind<std::uint32_t, U32Name> {};
template <> struct Kind<std::uint64_t> : UnsignedKind<std::uint64_t, U64Name> {};
// Signed integers; Name supplies the type word of the messages.
template <typename T, typename Name>
struct SignedKind {
  static constexpr std::int64_t kMin = std::numeric_limits<T>::min();
  static constexpr std::int64_t kMax = std::numeric_limits<T>::max();
  static Result<void> read_text(TextReader& r, T& out) {
    std::int64_t v = 0;
    QV_TRY(text_read_signed(r, v, kMin, kMax, Name::value));
    out = static_cast<T>(v);
    return {};
  }
  static Result<void> read_value(const Value& v, T& out) {
    std::int64_t n = 0;
    QV_TRY(value_read_signed(v, n, kMin, kMax, Name::value));
    out = static_cast<T>(n);
    return {};
  }
  static void write(Writer& w, T n) { write_signed(w, n); }
};
struct I32Name { static constexpr std::string_view value = "i32"; };
struct I64Name { static constexpr std::string_view value = "i64"; };
template <> struct Kind<std::int32_t> : SignedKind<std::int32_t, I32Name> {};
template <> struct Kind<std::int64_t> : SignedKind<std::int64_t, I64Name> {};
// For 64-bit counts whose messages name the platform's size type ("usize").
using UsizeKind = UnsignedKind<std::uint64_t, UsizeName>;

// An open object: any JSON object, written back with sorted members.
template <>
struct Kind<Value> {
  static Result<void> read_text(TextReader& r, Value& out) { return text_read_open_object(r, out); }
  static Result<void> read_value(const Value& v, Value& out) { return value_read_open_object(v, out); }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

// Any JSON value taken as it came, for a document whose shape its user
// judges (null reads as absent). Use as field<&R::m, OptionalAnyValueKind>.
struct OptionalAnyValueKind {
  static constexpr TypeDesc type{TypeTag::any};
  static Result<void> read_text(TextReader& r, std::optional<Value>& out) {
    out.emplace();
    QV_TRY(text_read_any_value(r, *out));
    if (out->is_null()) out.reset();
    return {};
  }
  static Result<void> read_value(const Value& v, std::optional<Value>& out) {
    if (v.is_null()) {
      out.reset();
    } else {
      out = v;
    }
    return {};
  }
  static void write(Writer& w, const std::optional<Value>& v) {
    if (v) {
      write_value(w, *v);
    } else {
      write_null(w);
    }
  }
};
// Any JSON value taken as it came, null included. Use as
// field<&R::m, AnyValueKind>.
struct AnyValueKind {
  static constexpr TypeDesc type{TypeTag::any};
  static Result<void> read_text(TextReader& r, Value& out) { return text_read_any_value(r, out); }
  static Result<void> read_value(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

template <Record T>
struct Kind<T> {
  static Result<void> read_text(TextReader& r, T& out) {
    return text_read_record(r, record_spec(std::type_identity<T>{}), &out);
  }
  static Result<void> read_value(const Value& v, T& out) {
    return value_read_record(v, record_spec(std::type_identity<T>{}), &out);
  }
  static void write(Writer& w, const T& rec) {
    write_record(w, record_spec(std::type_identity<T>{}), &rec);
  }
};

template <typename T>
struct Kind<std::optional<T>> {
  static Result<void> read_text(TextReader& r, std::optional<T>& out) {
    QV_TRY_ASSIGN(bool is_null, text_take_null(r));
    if (is_null) {
      out.reset();
      return {};
    }
    T value{};
    QV_TRY(Kind<T>::read_text(r, value));
    out = std::move(value);
    return {};
  }
  static Result<void> read_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    QV_TRY(Kind<T>::read_value(v, value));
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Kind<T>::write(w, *o);
    } else {
      write_null(w);
    }
  }
};

template <typename T>
struct Kind<std::vector<T>> {
  static Result<void> read_text(TextReader& r, std::vector<T>& out) {
    out.clear();
    return text_read_sequence(r, &out, [](TextReader& rr, void* c) -> Result<void> {
      auto& vec = *static_cast<std::vector<T>*>(c);
      return Kind<T>::read_text(rr, vec.emplace_back());
    });
  }
  static Result<void> read_value(const Value& v, std::vector<T>& out) {
    out.clear();
    return value_read_sequence(v, &out, [](const Value& e, void* c) -> Result<void> {
      auto& vec = *static_cast<std::vector<T>*>(c);
      return Kind<T>::read_value(e, vec.emplace_back());
    });
  }
  static void write(Writer& w, const std::vector<T>& vec) {
    begin_array(w);
    bool first = true;
    for (const T& e : vec) {
      array_element(w, first);
      first = false;
      ++w.depth;
      Kind<T>::write(w, e);
      --w.depth;
    }
    end_array(w, vec.empty());
  }
};

// ---- Type descriptions ----

template <typename T>
struct TypeOf {  // a member type this layer cannot describe further
  static constexpr TypeDesc value{TypeTag::any};
};
template <typename T>
inline constexpr const TypeDesc* type_of = &TypeOf<T>::value;

template <> struct TypeOf<std::string> { static constexpr TypeDesc value{TypeTag::string}; };
template <> struct TypeOf<bool> { static constexpr TypeDesc value{TypeTag::boolean}; };
template <> struct TypeOf<double> { static constexpr TypeDesc value{TypeTag::number}; };
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
struct TypeOf<T> {
  static constexpr TypeDesc value{TypeTag::integer};
};
template <> struct TypeOf<Value> { static constexpr TypeDesc value{TypeTag::object}; };
template <Record T>
struct TypeOf<T> {
  static constexpr TypeDesc value{TypeTag::record, nullptr,
                                  []() -> const RecordSpec& { return record_spec(std::type_identity<T>{}); }};
};
template <typename T>
struct TypeOf<std::optional<T>> {
  static constexpr TypeDesc value{TypeTag::optional, type_of<T>};
};
template <typename T>
struct TypeOf<std::vector<T>> {
  static constexpr TypeDesc value{TypeTag::array, type_of<T>};
};
template <typename T, typename C, typename A>
struct TypeOf<std::map<std::string, T, C, A>> {
  static constexpr TypeDesc value{TypeTag::map, type_of<T>};
};

// The description a kind gives its member: its own `type` if it states one
// (a kind whose JSON differs from its member's C++ type), else the member's.
template <typename K, typename T>
constexpr const TypeDesc* kind_type() {
  if constexpr (requires { K::type; }) {
    return &K::type;
  } else {
    return type_of<T>;
  }
}

// ---- Field tables ----

template <typename M>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
  using record = R;
  using type = T;
};

// No computed default: the member's declaration default stands.
struct NoDefault {};

// field<&R::member>(key, presence): one row of a record's field table.
// K overrides the kind (e.g. UsizeKind); `written` false leaves the field out
// of both writers; Default (a type with `static T make()`) computes the
// default at the moment of reading, only when the field is absent.
// An overload takes a Time mark: field<&R::start>("start", presence, Time::sec).
template <auto Member, typename K = Kind<typename MemberTraits<decltype(Member)>::type>,
          typename Default = NoDefault>
constexpr FieldSpec field(std::string_view key, Presence presence, bool written = true) {
  using R = typename MemberTraits<decltype(Member)>::record;
  FieldSpec f{};
  f.key = key;
  f.presence = presence;
  f.written = written;
  f.type = kind_type<K, typename MemberTraits<decltype(Member)>::type>();
  f.read_text = [](TextReader& r, void* rec) {
    return K::read_text(r, static_cast<R*>(rec)->*Member);
  };
  f.read_value = [](const Value& v, void* rec) {
    return K::read_value(v, static_cast<R*>(rec)->*Member);
  };
  f.write = [](Writer& w, const void* rec) { K::write(w, static_cast<const R*>(rec)->*Member); };
  if constexpr (!std::is_same_v<Default, NoDefault>) {
    f.set_default = [](void* rec) { static_cast<R*>(rec)->*Member = Default::make(); };
  }
  return f;
}
template <auto Member, typename K = Kind<typename MemberTraits<decltype(Member)>::type>,
          typename Default = NoDefault>
constexpr FieldSpec field(std::string_view key, Presence presence, Time time, bool written = true) {
  FieldSpec f = field<Member, K, Default>(key, presence, written);
  f.time = time;
  return f;
}

// ---- Whole values ----

// Parses any JSON document with this layer's syntax rules and texts (nesting
// limit, " at line L column C", duplicate object keys keep the later value).
[[nodiscard]] Result<Value> parse_text(std::string_view text);

// Reads a T (record or plain kind) from one JSON document in `text`.
template <typename T>
[[nodiscard]] Result<T> from_text(std::string_view text) {
  T out{};
  QV_TRY(read_text_document(text, &out, [](TextReader& r, void* o) -> Result<void> {
    return Kind<T>::read_text(r, *static_cast<T*>(o));
  }));
  return out;
}

// Reads a T from an already parsed value (a command argument).
template <typename T>
[[nodiscard]] Result<T> from_value(const Value& v) {
  T out{};
  QV_TRY(Kind<T>::read_value(v, out));
  return out;
}

// Appends the compact or pretty form of `value` to `out`. `depth` is the
// indentation level the pretty form continues at.
template <typename T>
void write_compact(std::string& out, const T& value) {
  Writer w{out, false, 0};
  Kind<T>::write(w, value);
}
template <typename T>
void write_pretty(std::string& out, const T& value, int depth = 0) {
  Writer w{out, true, depth};
  Kind<T>::write(w, value);
}
template <typename T>
[[nodiscard]] std::string to_compact(const T& value) {
  std::string out;
  write_compact(out, value);
  return out;
}
template <typename T>
[[nodiscard]] std::string to_pretty(const T& value) {
  std::string out;
  write_pretty(out, value);
  return out;
}

}  // namespace qv::json
