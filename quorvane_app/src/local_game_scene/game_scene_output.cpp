/*
 * Converts the classifier's result record to and from JSON. The reader accepts an object or a
 * three-element array, checks the outer shape first and then passes the three parts to
 * read_fields, so both forms share the same type checks and error texts. The first problem found
 * ends the reading.
 */
#include "local_game_scene/game_scene_output.h"

namespace qv::game_scene {

namespace {

// How a value is named in a type error.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by the library's remaining kinds, binary and discarded values.
    default: return "value";
  }
}

// Only the outer list is checked; elements are copied as they are, so [1, "a"] is accepted.
Result<std::vector<Json>> read_list(const Json& v) {
  if (!v.is_array()) return fail("invalid type: " + describe(v) + ", expected a sequence");
  return std::vector<Json>(v.begin(), v.end());
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail("invalid type: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

Result<GameSceneOutput> read_fields(const Json& classifications, const Json& sessions, const Json& backend) {
  GameSceneOutput out;
  QV_TRY_ASSIGN(out.classifications, read_list(classifications));
  QV_TRY_ASSIGN(out.sessions, read_list(sessions));
  QV_TRY_ASSIGN(out.backend, read_text(backend));
  return out;
}

}  // namespace

Result<Json> write_game_scene_output(const GameSceneOutput& output) {
  return Json{{"backend", output.backend},
              {"classifications", output.classifications},
              {"sessions", output.sessions}};
}

Result<GameSceneOutput> parse_game_scene_output(const Json& value) {
  if (value.is_array()) {
    // The exact length is tested before the fixed positions are indexed.
    if (value.size() != 3) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct GameSceneOutput with 3 elements");
    }
    return read_fields(value[0], value[1], value[2]);
  }
  if (!value.is_object()) return fail("invalid type: " + describe(value) + ", expected struct GameSceneOutput");
  // Indexing a const object with an absent key is undefined in the JSON library, so presence is
  // tested first. The order decides which key is named: an empty object reports `classifications`.
  for (const char* key : {"classifications", "sessions", "backend"}) {
    if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  return read_fields(value["classifications"], value["sessions"], value["backend"]);
}

}  // namespace qv::game_scene
