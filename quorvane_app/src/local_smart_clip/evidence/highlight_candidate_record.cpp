#include "local_smart_clip/evidence/highlight_candidate_record.h"

#include <cmath>

namespace qv::smart_clip {

std::optional<double> number_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

void copy_session_game_fields(Json& candidate, const Json& session) {
  const auto copy = [&](const char* key, Json fallback) {
    const auto it = session.find(key);  // end() for a value that is no object
    candidate[key] = it != session.end() ? *it : std::move(fallback);
  };
  copy("game_name", "generic");
  copy("genre", "generic");
  copy("tags", Json::array());
}

}  // namespace qv::smart_clip
