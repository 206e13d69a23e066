/*
 * Reads loosely shaped JSON without throwing on a missing member or wrong type, and turns times
 * into unsigned milliseconds that saturate instead of wrapping.
 */
#include "project_files/project_json.h"

#include <cmath>
#include <limits>

#include "quorvane/record_json.h"

namespace qv::project_files {

std::optional<double> json_number_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::uint64_t whole_ms(double value) {
  // NaN needs its own test: it compares false with everything, so it would pass both range checks
  // and reach the cast, which is undefined for it.
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 as a double; anything at or past it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t whole_ms_field(const Json& value, std::string_view key, std::uint64_t fallback) {
  auto number = json_number_field(value, key);
  return number ? whole_ms(*number) : fallback;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: the largest value
  // plus 2 gives 1, so the largest value is returned.
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool has_non_empty_array(const Json& value, std::string_view key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_array() && !it->empty();
}

std::optional<std::string> string_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::string> to_pretty_json(const Json& value) { return json::to_pretty(value); }

Result<std::string> to_compact_json(const Json& value) { return json::to_compact(value); }

}  // namespace qv::project_files
