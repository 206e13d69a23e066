// Descriptions of records for readers outside C++, generated from the same
// field tables the record JSON layer reads and writes with.
//
// Owns: the TypeScript interface text of a set of records and the JSON
// description of them (keys, presence, types, time marks) that a checker in
// another language walks. Nothing record-specific: callers pass the specs.
//
// Thread rules: pure functions of their arguments.
#pragma once

#include <span>
#include <string>

#include "quorvane/record_json.h"

namespace qv::json {

// `export interface <Name> { key: type; ... }` for every record in `records`
// and every record they nest, each once, in first-reached order. A required
// field is `key: T`; defaulted `key?: T`; the optional classes `key?: T | null`.
// Integers and reals are `number`, an open object `Record<string, unknown>`.
[[nodiscard]] std::string typescript_interfaces(std::span<const RecordSpec* const> records);

// The same records as a JSON value:
//   {"<Name>": {"fields": [{"key": k, "presence": "required" | "optional" |
//     "optional_may_be_left_out" | "defaulted", "type": <type>, "time": "ms" | "sec"
//     (only when marked)}, ...]}, ...}
// where <type> is {"kind": "string" | "boolean" | "integer" | "number" | "object"
// | "any"}, {"kind": "array" | "optional" | "map", "element": <type>},
// {"kind": "record", "name": N} or {"kind": "enum", "values": [...]}.
[[nodiscard]] Value describe_records(std::span<const RecordSpec* const> records);

}  // namespace qv::json
