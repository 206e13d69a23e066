/*
 * Interprets the field tables of records at run time: it prints them as TypeScript or as a JSON
 * description, checks parsed documents against them and visits the numbers that carry a time unit.
 * Each job recurses over TypeDesc, where `element` leads to the inner type and a record tag leads
 * to another field table. Both listings first collect their records with reachable_records, so a
 * record named inside a field is listed too. The checks stop at the first failure and name the
 * path to it. A null TypeDesc is taken as an unconstrained value.
 */
#include "quorvane/record_schema.h"

#include <algorithm>
#include <vector>

#include "record_json_internal.h"

namespace qv::json {
namespace {

bool is_nullable(const TypeDesc* t) { return t != nullptr && t->tag == TypeTag::optional; }

void append_ts_type(std::string& out, const TypeDesc* t) {
  if (t == nullptr) {
    out += "unknown";
    return;
  }
  switch (t->tag) {
    case TypeTag::string: out += "string"; return;
    case TypeTag::boolean: out += "boolean"; return;
    case TypeTag::integer:
    case TypeTag::number: out += "number"; return;
    case TypeTag::object: out += "Record<string, unknown>"; return;
    case TypeTag::any: out += "unknown"; return;
    // Only the name is printed here; typescript_interfaces supplies the definition, which also
    // keeps a record that contains itself from recursing without end.
    case TypeTag::record: out += t->record().name; return;
    case TypeTag::map:
      out += "Record<string, ";
      append_ts_type(out, t->element);
      out += ">";
      return;
    case TypeTag::array: {
      // In TypeScript `[]` binds tighter than `|`, so a union needs parentheses: an array of
      // optional strings is `(string | null)[]`. An enum with a single value is no union and stays
      // bare, as in `"a"[]`.
      const bool group = t->element != nullptr &&
                         (t->element->tag == TypeTag::optional ||
                          (t->element->tag == TypeTag::string_enum && t->element->enum_values.size() > 1));
      if (group) out += "(";
      append_ts_type(out, t->element);
      out += group ? ")[]" : "[]";
      return;
    }
    case TypeTag::optional:
      append_ts_type(out, t->element);
      // For an optional inside an optional the inner call has already added ` | null`, so it
      // appears once.
      if (!is_nullable(t->element)) out += " | null";
      return;
    case TypeTag::string_enum: {
      // An enum without values admits nothing, which is `never`; the loop below then adds nothing.
      if (t->enum_values.empty()) out += "never";
      bool first = true;
      for (std::string_view v : t->enum_values) {
        if (!first) out += " | ";
        first = false;
        out += Value(v).dump();  // a JSON string is a TypeScript string literal
      }
      return;
    }
  }
}

std::string_view presence_name(Presence p) {
  switch (p) {
    case Presence::required: return "required";
    case Presence::optional: return "optional";
    case Presence::optional_may_be_left_out: return "optional_may_be_left_out";
    case Presence::defaulted: return "defaulted";
  }
  return "required";
}

// Builds nested objects that follow the `element` chain, so an optional integer becomes
// {"kind":"optional","element":{"kind":"integer"}}. A record is given by name only, to be looked
// up in the result of describe_records.
Value describe_type(const TypeDesc* t) {
  if (t == nullptr) return Value{{"kind", "any"}};
  switch (t->tag) {
    case TypeTag::string: return Value{{"kind", "string"}};
    case TypeTag::boolean: return Value{{"kind", "boolean"}};
    case TypeTag::integer: return Value{{"kind", "integer"}};
    case TypeTag::number: return Value{{"kind", "number"}};
    case TypeTag::object: return Value{{"kind", "object"}};
    case TypeTag::any: return Value{{"kind", "any"}};
    case TypeTag::record: return Value{{"kind", "record"}, {"name", t->record().name}};
    case TypeTag::array: return Value{{"kind", "array"}, {"element", describe_type(t->element)}};
    case TypeTag::optional: return Value{{"kind", "optional"}, {"element", describe_type(t->element)}};
    case TypeTag::map: return Value{{"kind", "map"}, {"element", describe_type(t->element)}};
    case TypeTag::string_enum: {
      Value values = Value::array();
      for (std::string_view v : t->enum_values) values.push_back(v);
      return Value{{"kind", "enum"}, {"values", values}};
    }
  }
  return Value{{"kind", "any"}};
}

std::string found_text(const Value& v) { return detail::found_value(v); }

// The wording for the expected side of an error. It nests as the type does: an optional enum of
// "a" and "b" reads `one of "a" "b" or null`.
std::string expected_text(const TypeDesc* t) {
  if (t == nullptr) return "any value";
  switch (t->tag) {
    case TypeTag::string: return "a string";
    case TypeTag::boolean: return "a boolean";
    case TypeTag::integer: return "an integer";
    case TypeTag::number: return "a number";
    case TypeTag::array: return "a sequence";
    case TypeTag::optional: return expected_text(t->element) + " or null";
    case TypeTag::record: return "struct " + std::string(t->record().name);
    case TypeTag::object:
    case TypeTag::map: return "a map";
    case TypeTag::any: return "any value";
    case TypeTag::string_enum: {
      std::string out = "one of";
      for (std::string_view v : t->enum_values) out += " " + Value(v).dump();
      return out;
    }
  }
  return "any value";
}

// How far a check goes: the members present only, or also that every
// required member is there.
enum class Members : bool { present, required_too };

// Declared ahead because check_value and check_record call each other.
Result<void> check_record(const Value& doc, const RecordSpec& spec, const std::string& path, Members members);

// A failure at `path`; at the top (empty path) the text alone.
Result<void> fail_at(const std::string& path, std::string text) {
  return fail(path.empty() ? std::move(text) : "`" + path + "`: " + std::move(text));
}

// Whether the value is of the type at its top level (what it holds aside).
bool top_level_matches(const Value& v, const TypeDesc* t) {
  if (t == nullptr) return true;
  switch (t->tag) {
    case TypeTag::string:
    // Any string passes here; check_value tests the listed values afterwards, so a wrong word is
    // reported as an invalid value and not as an invalid type.
    case TypeTag::string_enum: return v.is_string();
    case TypeTag::boolean: return v.is_boolean();
    // True for signed and unsigned storage alike, but not for a float such as 3.0. The range of
    // the member is not looked at.
    case TypeTag::integer: return v.is_number_integer();
    case TypeTag::number: return v.is_number();
    case TypeTag::array: return v.is_array();
    case TypeTag::optional: return v.is_null() || top_level_matches(v, t->element);
    case TypeTag::record:
    case TypeTag::object:
    case TypeTag::map: return v.is_object();
    case TypeTag::any: return true;
  }
  return true;
}

Result<void> check_value(const Value& v, const TypeDesc* t, const std::string& path, Members members) {
  if (t == nullptr) return {};
  // Comes before the switch because the cases rely on it: get_ref to a string throws on any other
  // kind, and check_record expects an object.
  if (!top_level_matches(v, t)) return fail_at(path, detail::invalid_type(found_text(v), expected_text(t)));
  switch (t->tag) {
    case TypeTag::optional: return v.is_null() ? Result<void>{} : check_value(v, t->element, path, members);
    case TypeTag::string_enum:
      if (std::find(t->enum_values.begin(), t->enum_values.end(), v.get_ref<const std::string&>()) ==
          t->enum_values.end()) {
        return fail_at(path, detail::invalid_value(found_text(v), expected_text(t)));
      }
      return {};
    case TypeTag::array:
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Paths grow as the walk descends: member `tasks`, then `tasks[2]`, then `tasks[2].status`
        // once check_record adds its prefix and key.
        QV_TRY(check_value(v[i], t->element, path + "[" + std::to_string(i) + "]", members));
      }
      return {};
    case TypeTag::map:
      for (const auto& [key, e] : v.items()) QV_TRY(check_value(e, t->element, path + "." + key, members));
      return {};
    case TypeTag::record: return check_record(v, t->record(), path, members);
    default: return {};
  }
}

// Goes through the members of the document first and the missing ones second, so a bad or unknown
// member is reported ahead of an absent one. It is stricter than read_object_form, which skips
// unknown keys.
Result<void> check_record(const Value& doc, const RecordSpec& spec, const std::string& path, Members members) {
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const auto& [key, v] : doc.items()) {
    const auto f = std::find_if(spec.fields.begin(), spec.fields.end(),
                                [&](const FieldSpec& field) { return field.key == key; });
    if (f == spec.fields.end()) return fail("`" + prefix + key + "`: unknown member");
    QV_TRY(check_value(v, f->type, prefix + key, members));
  }
  if (members == Members::required_too) {
    for (const FieldSpec& f : spec.fields) {
      // A field that write_record leaves out cannot be demanded of written output, hence the test
      // of `written`.
      if (f.presence == Presence::required && f.written && !doc.contains(f.key)) {
        return fail("`" + prefix + std::string(f.key) + "`: missing member");
      }
    }
  }
  return {};
}

using TimeVisitor = std::function<void(Value&, Time)>;

void visit_value_times(Value& v, const TypeDesc* t, Time time, const TimeVisitor& visit);

// Anything but an object is passed over silently, such as null in an optional record; the visit
// reports no errors and leaves type checks to the functions above.
void visit_record_times(Value& doc, const RecordSpec& spec, const TimeVisitor& visit) {
  if (!doc.is_object()) return;
  for (const FieldSpec& f : spec.fields) {
    auto it = doc.find(f.key);
    if (it != doc.end()) visit_value_times(*it, f.type, f.time, visit);
  }
}

void visit_value_times(Value& v, const TypeDesc* t, Time time, const TimeVisitor& visit) {
  if (t == nullptr) return;
  switch (t->tag) {
    case TypeTag::integer:
    case TypeTag::number:
      // The unit belongs to the field, so it is handed down unchanged through optional, array and
      // map to each number inside. A null in an optional ends here, not being a number.
      if (time != Time::none && v.is_number()) visit(v, time);
      return;
    case TypeTag::optional: visit_value_times(v, t->element, time, visit); return;
    case TypeTag::array:
      if (v.is_array()) {
        for (Value& e : v) visit_value_times(e, t->element, time, visit);
      }
      return;
    case TypeTag::map:
      if (v.is_object()) {
        for (Value& e : v) visit_value_times(e, t->element, time, visit);
      }
      return;
    // The outer unit is dropped: the fields of the inner record carry their own.
    case TypeTag::record: visit_record_times(v, t->record(), visit); return;
    default: return;
  }
}

}  // namespace

// `out` is both the result and the work queue: roots come first, then records in the order they
// are found. Adding each spec once ends the search even when records refer to each other.
std::vector<const RecordSpec*> reachable_records(std::span<const RecordSpec* const> roots) {
  std::vector<const RecordSpec*> out;
  auto add = [&](const RecordSpec* spec) {
    // Compares addresses, so each record type needs a single spec object, as the static ones
    // returned by record_spec are.
    if (std::find(out.begin(), out.end(), spec) == out.end()) out.push_back(spec);
  };
  for (const RecordSpec* spec : roots) add(spec);
  // Goes by index because add() may reallocate the vector, which would break an iterator.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const FieldSpec& f : out[i]->fields) {
      // Follows wrappers down to the record, as in optional, then array, then record.
      for (const TypeDesc* t = f.type; t != nullptr; t = t->element) {
        if (t->tag == TypeTag::record) add(&t->record());
      }
    }
  }
  return out;
}

// Takes partial documents: a required member that is absent passes, while an unknown or mistyped
// one fails. check_written also demands the required members.
Result<void> check_document(const Value& doc, const RecordSpec& spec) {
  if (!doc.is_object()) {
    return fail(detail::invalid_type(found_text(doc), "struct " + std::string(spec.name)));
  }
  return check_record(doc, spec, "", Members::present);
}

Result<void> check_written(const Value& value, const TypeDesc* type) {
  return check_value(value, type, "", Members::required_too);
}

// The visitor gets a reference into `doc` and may change the number in place.
void visit_times(Value& doc, const RecordSpec& spec, const std::function<void(Value& number, Time unit)>& visit) {
  visit_record_times(doc, spec, visit);
}

std::string typescript_type(const TypeDesc* type) {
  std::string out;
  append_ts_type(out, type);
  return out;
}

std::string typescript_interfaces(std::span<const RecordSpec* const> records) {
  std::string out;
  for (const RecordSpec* spec : reachable_records(records)) {
    if (!out.empty()) out += '\n';
    out += "export interface ";
    out += spec->name;
    out += " {\n";
    for (const FieldSpec& f : spec->fields) {
      out += "  ";
      out += f.key;
      // Defaulted fields get the `?` too, since a document may omit them.
      const bool may_be_absent = f.presence != Presence::required;
      out += may_be_absent ? "?: " : ": ";
      const bool optional_class =
          f.presence == Presence::optional || f.presence == Presence::optional_may_be_left_out;
      append_ts_type(out, f.type);
      // An optional presence allows null even where the type does not say so: a string becomes
      // `key?: string | null`, a defaulted one just `key?: string`. Skipped where the type already
      // ends in null or is `any`, whose `unknown` includes it.
      if (optional_class && !is_nullable(f.type) && (f.type == nullptr || f.type->tag != TypeTag::any)) {
        out += " | null";
      }
      out += ";\n";
    }
    out += "}\n";
  }
  return out;
}

Value describe_records(std::span<const RecordSpec* const> records) {
  Value out = Value::object();
  for (const RecordSpec* spec : reachable_records(records)) {
    Value fields = Value::array();
    for (const FieldSpec& f : spec->fields) {
      Value field{{"key", f.key}, {"presence", presence_name(f.presence)}, {"type", describe_type(f.type)}};
      // The "time" key is present only on fields with a unit, so its absence means none.
      if (f.time == Time::ms) field["time"] = "ms";
      if (f.time == Time::sec) field["time"] = "sec";
      fields.push_back(std::move(field));
    }
    // Keyed by name, so two specs sharing a name would leave only the later one.
    out[std::string(spec->name)] = Value{{"fields", std::move(fields)}};
  }
  return out;
}

}  // namespace qv::json
