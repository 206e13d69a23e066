// Small helpers for the generic JSON documents of a task folder (manifest,
// scripts, video specs, edit projects): number reading with the whole-
// millisecond rules, "non-empty array" tests and the pretty writer. Owns no
// files and no state; typed records live in the record JSON layer.
//
// Generic objects are nlohmann::json objects, whose members are held sorted by
// key (byte order), so every document written from one lists its keys sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/result.h"

namespace qv::project_files {

using Json = nlohmann::json;

// The member `key` of `value` as a 64-bit real when it is a JSON number of any
// kind; nothing when `value` is not an object or the member is absent or not a number.
[[nodiscard]] std::optional<double> json_number_field(const Json& value, std::string_view key);

// A time as whole milliseconds: negative and NaN give 0, fractions are cut
// toward zero, values past the unsigned 64-bit range give its largest value.
[[nodiscard]] std::uint64_t whole_ms(double value);

// whole_ms of the member, or `fallback` when it is absent or not a number.
[[nodiscard]] std::uint64_t whole_ms_field(const Json& value, std::string_view key,
                                           std::uint64_t fallback = 0);

[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// True when `value` is an object whose member `key` is an array with at least one element.
[[nodiscard]] bool has_non_empty_array(const Json& value, std::string_view key);

// The member `key` of `value` when it is a string; nothing otherwise.
[[nodiscard]] std::optional<std::string> string_field(const Json& value, std::string_view key);

// Pretty JSON with two-space indents and the record layer's number form, as
// every project file is written. Kept as a Result so callers stay unchanged
// should the writer ever refuse a value.
[[nodiscard]] Result<std::string> to_pretty_json(const Json& value);

// Compact JSON for command answers and the cover index.
[[nodiscard]] Result<std::string> to_compact_json(const Json& value);

}  // namespace qv::project_files
