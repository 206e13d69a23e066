#include "quorvane/record_schema.h"

#include <algorithm>
#include <vector>

namespace qv::json {
namespace {

// The records in `roots` and then all they nest, each once, in first-reached order.
std::vector<const RecordSpec*> reachable_records(std::span<const RecordSpec* const> roots) {
  std::vector<const RecordSpec*> out;
  auto add = [&](const RecordSpec* spec) {
    if (std::find(out.begin(), out.end(), spec) == out.end()) out.push_back(spec);
  };
  for (const RecordSpec* spec : roots) add(spec);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const FieldSpec& f : out[i]->fields) {
      for (const TypeDesc* t = f.type; t != nullptr; t = t->element) {
        if (t->tag == TypeTag::record) add(&t->record());
      }
    }
  }
  return out;
}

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
    case TypeTag::record: out += t->record().name; return;
    case TypeTag::map:
      out += "Record<string, ";
      append_ts_type(out, t->element);
      out += ">";
      return;
    case TypeTag::array: {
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
      if (!is_nullable(t->element)) out += " | null";
      return;
    case TypeTag::string_enum: {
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

}  // namespace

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
      const bool may_be_absent = f.presence != Presence::required;
      out += may_be_absent ? "?: " : ": ";
      const bool optional_class =
          f.presence == Presence::optional || f.presence == Presence::optional_may_be_left_out;
      append_ts_type(out, f.type);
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
      if (f.time == Time::ms) field["time"] = "ms";
      if (f.time == Time::sec) field["time"] = "sec";
      fields.push_back(std::move(field));
    }
    out[std::string(spec->name)] = Value{{"fields", std::move(fields)}};
  }
  return out;
}

}  // namespace qv::json
