/*
 * Round-trips a game scene record through its writer and parser, then tests the parser alone
 * against hand-written JSON. The first test compares the parsed record with the source, then
 * prints the written value as text to pin its key order. The second runs one table of accepted and
 * rejected inputs and compares each error text exactly, so rewording a message breaks it.
 */
#include "local_game_scene/game_scene_output.h"

#include <gtest/gtest.h>

#include "quorvane/record_json.h"

namespace qv::game_scene {
namespace {

TEST(GameSceneOutput, WriteThenReadKeepsEveryElement) {
  // The second classification is a bare string, so equality after the round trip shows that
  // elements pass through without being forced into an object shape.
  const GameSceneOutput record{
      {Json{{"timestamp_sec", 0.0}, {"score", 0.75}, {"index", 0}, {"classifier", "efficientnet_b0"},
            {"frame_path", "/f/0.png"}, {"is_game_scene", true}, {"reason", kFrameReason}, {"threshold", 0.5}},
       Json("x")},
      {Json{{"start_sec", 0.0}, {"end_sec", 90.0}, {"reason", kSessionReason}}},
      "CPU"};
  auto written = write_game_scene_output(record);
  ASSERT_TRUE(written);
  auto read = parse_game_scene_output(*written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, record);
  // Keys come out in byte order: the record, each frame entry, each session.
  std::string text;
  json::Writer writer{text, false, 0};
  json::write_value(writer, *written);
  // A reverse search limited to position 0 can match at the start of the text alone, which makes
  // this a prefix test.
  EXPECT_EQ(text.rfind(R"({"backend":"CPU","classifications":[{"classifier":"efficientnet_b0","frame_path")", 0), 0U)
      << text;
  EXPECT_NE(text.find(R"("sessions":[{"end_sec":90.0,"reason")"), std::string::npos) << text;
}

TEST(GameSceneOutput, ReaderTable) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // nullptr: accepted
  };
  // The positional form follows the order of the initialiser above: classifications, sessions,
  // backend. Two or four elements are refused with the actual count in the message.
  const Case cases[] = {
      {"object", R"({"backend":"CPU","classifications":[],"sessions":[]})", nullptr},
      {"extra key ignored", R"({"backend":"CPU","classifications":[],"sessions":[],"other":{"a":1}})", nullptr},
      {"elements not checked", R"({"backend":"CPU","classifications":["x"],"sessions":[1]})", nullptr},
      {"array form", R"([[],[],"CPU"])", nullptr},
      {"missing backend", R"({"classifications":[],"sessions":[]})", "missing field `backend`"},
      {"sessions not an array", R"({"backend":"CPU","classifications":[],"sessions":{}})",
       "invalid type: map, expected a sequence"},
      {"backend not a string", R"({"backend":1,"classifications":[],"sessions":[]})",
       "invalid type: integer `1`, expected a string"},
      {"short array", R"([[],[]])", "invalid length 2, expected struct GameSceneOutput with 3 elements"},
      {"long array", R"([[],[],"CPU",1])", "invalid length 4, expected struct GameSceneOutput with 3 elements"},
      {"string", R"("CPU")", "invalid type: string \"CPU\", expected struct GameSceneOutput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_game_scene_output(Json::parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->backend, "CPU");
    } else {
      // A fatal assertion leaves the test here, so the error is not read from a result that holds
      // a record.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qv::game_scene
