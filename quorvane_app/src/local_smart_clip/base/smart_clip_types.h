// Shared types and small readers of the smart-clip stages: the analysis frame
// record, the way every stage reads numbers out of its JSON values, and the
// value of a typed record as the stage files hold it.
//
// Not here: stage logic, files, requests.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_analysis/analysis_frame.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

using Json = nlohmann::json;

// One frame image of the source video: PNG for analysis frames, JPEG for the
// focused frames that stages extract. The analysis pipeline's own record, so
// frame lists pass between the two without copying.
using AnalysisFrame = app::AnalysisFrame;

// The member under `key`, or null when `object` is no object or lacks it.
[[nodiscard]] inline const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A JSON number member (any form) as a double; nothing when missing, of
// another kind, or when `object` is no object.
[[nodiscard]] inline std::optional<double> number_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The same with `fallback` for anything but a number.
[[nodiscard]] inline double number_or(const Json& value, std::string_view key, double fallback) {
  return number_field(value, key).value_or(fallback);
}

// A member of any JSON value kept as it came; null is the empty optional,
// which the record writer gives back as null.
[[nodiscard]] inline std::optional<Json> value_as_came(Json value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

// The record layer's writer read back: each double comes back as the same
// double, so the stage file's text is what writing the members by hand gave.
template <typename T>
[[nodiscard]] Json record_value(const T& record) {
  auto value = json::parse_text(json::to_compact(record));
  return value ? std::move(*value) : Json::object();
}

// The record's value written over `carried` (the other members of the value
// it was read from, as they came): the record's fields win.
template <typename T>
[[nodiscard]] Json record_value_over(Json carried, const T& record) {
  Json fields = record_value(record);
  for (auto& [key, member] : fields.items()) carried[key] = std::move(member);
  return carried;
}

}  // namespace qv::smart_clip
