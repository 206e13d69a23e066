// JSON files of the analysis: the pretty writer through a temporary sibling,
// the forgiving reader, and the strict value comparison.
//
// Owns: the byte layout of every JSON file the analysis writes (two-space
// indent, keys in ascending byte order, floats stay floats), and what "equal"
// means when a stored document is compared with a new one. Does not own: any
// document's content.
//
// Thread rules: pure functions apart from the file system; the writer uses a
// fixed temporary name, so two writers of the same target must not overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

// The document's file text: pretty, two-space indent, keys sorted, no final
// line break.
[[nodiscard]] std::string pretty_json_text(const json::Value& value);

// The temporary name the writer uses: the extension (or "json" when there is
// none) followed by ".tmp" ("asr.json" -> "asr.json.tmp", "notes" ->
// "notes.json.tmp").
[[nodiscard]] std::filesystem::path pretty_json_temp_path(const std::filesystem::path& target);

// Writes the text to the temporary name and renames it over `path`. The
// folder must exist. Errors: the operating system's text; a temporary file
// left by a failed rename stays.
[[nodiscard]] Result<void> write_pretty_json_file(const std::filesystem::path& path, const json::Value& value);

// Creates missing parent folders and writes the pretty text straight to the
// path (the smart-clip stage files).
[[nodiscard]] Result<void> write_stage_json(const std::filesystem::path& path, const json::Value& value);

// The whole file parsed; nothing when it cannot be read or parsed.
[[nodiscard]] std::optional<json::Value> read_json_file(const std::filesystem::path& path);

// Equality of two documents where a number written with a decimal point or an
// exponent never equals an integer (1 and 1.0 differ); integers compare by
// value whatever their sign class; objects ignore key order.
[[nodiscard]] bool json_equal_exact(const json::Value& a, const json::Value& b);

}  // namespace qv::app
