// Reading records by walking an already parsed value (command arguments).
// Object members are visited in ascending key order (the order the parsed
// object keeps), so of several faulty members the first in that order fails.
#include <algorithm>
#include <utility>
#include <vector>

#include "record_json_internal.h"

namespace qv::json {
namespace {

using detail::invalid_type;
using detail::invalid_value;

std::string describe(const Value& v) { return detail::found_value(v); }

constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Containers of the walked value entered so far on this thread, so a value
// walk counts nesting from its root as the text reader does.
thread_local int t_walk_depth = 0;

// Holds one level of t_walk_depth for as long as it lives. The destructor gives the level back on
// every way out, an early QV_TRY return included. A copy would count down twice after counting up
// once, so copying is deleted.
class Entered {
 public:
  Entered() { ++t_walk_depth; }
  ~Entered() { --t_walk_depth; }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  // Asked after the constructor has counted the new container, so a container at exactly
  // kMaxNestingDepth passes and the next one inside it fails.
  [[nodiscard]] bool too_deep() const { return t_walk_depth > kMaxNestingDepth; }
};

std::unexpected<std::string> type_error(const Value& v, std::string_view expected) {
  return fail(invalid_type(describe(v), expected));
}

// Each known key is handed to its field's own reader, which stores into the record. The first
// failure returns at once and leaves the fields read before it changed.
Result<void> read_object_form(const Value& v, const RecordSpec& spec, void* record) {
  // One bit per index into spec.fields, so a table read here may have at most 64 rows; a shift by
  // 64 or more is undefined.
  std::uint64_t seen = 0;
  int hint = 0;
  for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
    const int index = detail::find_field(spec, key, hint);
    // The value under an unknown key is not looked at, so neither its type nor its nesting can
    // fail the read.
    if (index < 0) continue;
    const std::uint64_t bit = std::uint64_t{1} << index;
    const FieldSpec& f = spec.fields[static_cast<std::size_t>(index)];
    if (seen & bit) return fail("duplicate field `" + std::string(f.key) + "`");
    QV_TRY(f.read_value(member, record));
    seen |= bit;
    // After the last field this equals spec.fields.size(), so find_field must accept a hint one
    // past the end.
    hint = index + 1;
  }
  return detail::settle_object(spec, record, seen);
}

// Element i belongs to row i of the field table. With 3 fields and 5 elements, `used` is 3: three
// are read, the fields are settled, and only then does the count of 5 fail, so a bad element is
// reported ahead of a surplus one.
Result<void> read_array_form(const Value& v, const RecordSpec& spec, void* record) {
  const std::size_t given = v.size();
  const std::size_t used = std::min(given, spec.fields.size());
  for (std::size_t i = 0; i < used; ++i) QV_TRY(spec.fields[i].read_value(v[i], record));
  QV_TRY(detail::settle_array(spec, record, used));
  if (given > spec.fields.size()) return fail(detail::too_many_elements(given));
  return {};
}

}  // namespace

// Keeps its own stack on the heap, so a very deep value cannot exhaust the call stack. A scalar
// gives 0, an empty array 1 and [[1],2] gives 2.
int nesting_depth(const Value& v) {
  int deepest = 0;
  std::vector<std::pair<const Value*, int>> pending{{&v, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Value& e : *value) {
      if (e.is_structured()) pending.emplace_back(&e, depth + 1);
    }
  }
  return deepest;
}

Result<void> value_read_string(const Value& v, std::string& out) {
  if (!v.is_string()) return type_error(v, detail::kExpectString);
  out = v.get_ref<const std::string&>();
  return {};
}

Result<void> value_read_bool(const Value& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, detail::kExpectBool);
  out = v.get<bool>();
  return {};
}

Result<void> value_read_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max,
                                 std::string_view type_name) {
  // Must come before the is_number_integer test, which is true for unsigned storage too: 2^63 and
  // above would turn negative when fetched as int64. A float such as 3.0 matches neither branch
  // and is a type error.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(detail::found_unsigned(n), type_name));
    out = n;
    return {};
  }
  if (v.is_number_integer()) {  // signed storage: negative literals, or values built in code
    const auto n = v.get<std::int64_t>();
    if (n < 0) return fail(invalid_value(detail::found_signed(n), type_name));
    if (static_cast<std::uint64_t>(n) > max) {
      return fail(invalid_value(detail::found_unsigned(static_cast<std::uint64_t>(n)), type_name));
    }
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return type_error(v, type_name);
}

Result<void> value_read_signed(const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                               std::string_view type_name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // The cast needs max to be zero or more. `min` is not tested on this branch, which is right as
    // long as min is not above zero.
    if (n > static_cast<std::uint64_t>(max)) return fail(invalid_value(detail::found_unsigned(n), type_name));
    out = static_cast<std::int64_t>(n);
    return {};
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return fail(invalid_value(detail::found_signed(n), type_name));
    out = n;
    return {};
  }
  return type_error(v, type_name);
}

Result<void> value_read_f64(const Value& v, double& out) {
  // Integers pass as well; beyond 2^53 the conversion to double may round them.
  if (!v.is_number()) return type_error(v, detail::kExpectF64);
  out = v.get<double>();
  return {};
}

Result<void> value_read_open_object(const Value& v, Value& out) {
  if (!v.is_object()) return type_error(v, detail::kExpectMap);
  // The same limit as in text; measured first because a value parsed
  // elsewhere may nest deeper than the copy below can safely recurse.
  if (t_walk_depth + nesting_depth(v) > kMaxNestingDepth) return fail(std::string(kRecursionLimit));
  out = v;
  return {};
}

Result<void> value_read_record(const Value& v, const RecordSpec& spec, void* record) {
  if (!v.is_structured()) return type_error(v, detail::record_expected(spec));
  const Entered entered;
  if (entered.too_deep()) return fail(std::string(kRecursionLimit));
  if (v.is_object()) return read_object_form(v, spec, record);
  if (v.is_array()) return read_array_form(v, spec, record);
  return type_error(v, detail::record_expected(spec));
}

// `element` gets the items in order and keeps its results through `context`. When one fails, what
// earlier items stored there remains.
Result<void> value_read_sequence(const Value& v, void* context,
                                 Result<void> (*element)(const Value&, void* context)) {
  if (!v.is_array()) return type_error(v, detail::kExpectSequence);
  const Entered entered;
  if (entered.too_deep()) return fail(std::string(kRecursionLimit));
  for (const Value& e : v) QV_TRY(element(e, context));
  return {};
}

}  // namespace qv::json
