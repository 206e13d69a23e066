// Descriptions of records for readers outside C++, generated from the same
// field tables the record JSON layer reads and writes with.
//
// Owns: the TypeScript interface text of a set of records and the JSON
// description of them (keys, presence, types, time marks) that a checker in
// another language walks. Nothing record-specific: callers pass the specs.
//
// Thread rules: pure functions of their arguments.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::json {

// The records in `roots` and then every record they nest, each once, in
// first-reached order.
[[nodiscard]] std::vector<const RecordSpec*> reachable_records(std::span<const RecordSpec* const> roots);

// `export interface <Name> { key: type; ... }` for every record in `records`
// and every record they nest, each once, in first-reached order. A required
// field is `key: T`; defaulted `key?: T`; the optional classes `key?: T | null`.
// Integers and reals are `number`, an open object `Record<string, unknown>`.
[[nodiscard]] std::string typescript_interfaces(std::span<const RecordSpec* const> records);

// The TypeScript type of one JSON shape, as a member of those interfaces
// spells it ("string", "string[] | null", a record's name, ...).
[[nodiscard]] std::string typescript_type(const TypeDesc* type);

// The same records as a JSON value:
//   {"<Name>": {"fields": [{"key": k, "presence": "required" | "optional" |
//     "optional_may_be_left_out" | "defaulted", "type": <type>, "time": "ms" | "sec"
//     (only when marked)}, ...]}, ...}
// where <type> is {"kind": "string" | "boolean" | "integer" | "number" | "object"
// | "any"}, {"kind": "array" | "optional" | "map", "element": <type>},
// {"kind": "record", "name": N} or {"kind": "enum", "values": [...]}.
[[nodiscard]] Value describe_records(std::span<const RecordSpec* const> records);

// Checks that `doc` has the shape `spec` declares: every member is one the
// spec (or a record it nests) declares, and every present member has its
// declared type (null only where the type is optional). Whether a member must
// be present is left to the document's user. The failure is one line naming
// the member by its path: "`segments[0].efects`: unknown member" or
// "`fps`: invalid type: string \"30\", expected a number". The same rules as
// the renderer's check, which walks describe_records' output.
[[nodiscard]] Result<void> check_document(const Value& doc, const RecordSpec& spec);

// Checks a value a writer hands out as `type` (a command's answer) for a
// reader that takes the type's TypeScript at its word: the rules of
// check_document, and every required member of a record present
// ("`clips[0].id`: missing member"). A null `type` is any value. A mismatch at
// the top has no path: "invalid type: string \"a\", expected a number".
[[nodiscard]] Result<void> check_written(const Value& value, const TypeDesc* type);

// Calls `visit` with every number in `doc` that `spec` marks as a time, at any
// depth of the records it nests (through arrays, optionals and maps). Members
// the spec does not declare, and values of another type, are passed over:
// this walks documents kept as they came, members unknown to the spec included.
void visit_times(Value& doc, const RecordSpec& spec, const std::function<void(Value& number, Time unit)>& visit);

}  // namespace qv::json
