// The precision request: golden body against the language-model stub and
// the closed answer schema.
#include <gtest/gtest.h>

#include <functional>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/precision/precision_request.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {

// Sends one precision request to a stub server and examines the recorded body, then checks the
// schema that restricts the answer. The body joins the system prompt, the frames as images and a
// text built from the clip, and the same schema is attached as the response format. The
// comparisons are exact, so a change in wording, order or number formatting shows up here.
// Language-model settings are process-wide and must be installed before the request and restored
// after it.
Json J(const char* text) { return Json::parse(text); }

TEST(PrecisionRequest, GoldenBody) {
  test::ScratchDir dir("precision-request");
  // Writes f1.jpg and f2.jpg, since ffmpeg numbers image sequences from 1. The request needs real
  // files to attach.
  const auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                    "testsrc2=size=64x36:rate=4", "-frames:v", "2",
                                                    (dir.path() / "f%d.jpg").string()}});
  ASSERT_TRUE(made && made->status.success());
  // The times are in seconds and appear in the text as milliseconds: 61.25 becomes 61250, and the
  // negative time is held at 0.
  const std::vector<AnalysisFrame> frames = {{61.25, dir.path() / "f1.jpg"}, {-1.0, dir.path() / "f2.jpg"}};
  test::StubServer stub({.script = "llm_stub.py",
                         .answers = Json::array({{{"status", 200}, {"content_json", J(R"({"beats": []})")}}})});
  install_llm_settings(std::nullopt, std::nullopt, "task", std::nullopt, 60, 0);
  // The end is a floating-point number, so the bounds line shows it as 0 while the evidence line
  // still prints 1500.0. The earlier precision result must not be sent back to the model.
  const Json clip = J(R"({"source_start_ms": 61000, "source_end_ms": 1500.0, "precision": {"old": 1}, "_a": 1})");
  const Result<Json> answer = request_clip_precision(stub.base_url() + "/v1", "single_clip_precision_c1", frames, "",
                                                     clip, {"beats", "facecam"});
  // Restored before the assertion below, because a failed ASSERT leaves the test at once and the
  // settings would leak into later tests.
  restore_llm_settings({});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, J(R"({"beats": []})"));
  // The precision member is left out of the text only; the caller's clip still has it.
  EXPECT_TRUE(clip.contains("precision"));

  const Json body = Json::parse(stub.requests().at(0)["body"].get<std::string>());
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["max_tokens"], 4096);
  // Pins the length of the system prompt in bytes, so an edit to its wording needs this number
  // changed as well.
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 432U);
  EXPECT_EQ(body["response_format"]["schema"], precision_schema());
  const Json& content = body["messages"][1]["content"];
  // Two images come first and the text is last, which is why it is read from index 2.
  ASSERT_EQ(content.size(), 3U);
  EXPECT_EQ(content[0]["type"], "image_url");
  const std::string text = content[2]["text"];
  const std::string expected_head =
      "Game: unknown\nClip bounds: 61000-0 ms\nAttached frame source timestamps: [61250,0]\n"
      "Only fill these missing fields: [\"beats\",\"facecam\"]\n"
      "Existing evidence to preserve: {\"_a\":1,\"source_end_ms\":1500.0,\"source_start_ms\":61000}\n"
      "Return key_moment, beats, visual_layout,";
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  // Five line breaks make six lines: five that depend on the input and one closing instruction.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_TRUE(text.ends_with("transcript/audio evidence already supplied."));

  // The closing instruction is cut from the first text, which shows it doesn't vary with the
  // input. Without frames, fields or bounds the lines remain, with empty lists and zeros.
  EXPECT_EQ(precision_user_text({}, "Arena", J("[1]"), {}),
            std::string("Game: Arena\nClip bounds: 0-0 ms\nAttached frame source timestamps: []\n"
                        "Only fill these missing fields: []\nExisting evidence to preserve: [1]\n") +
                text.substr(text.rfind('\n') + 1));
}

TEST(PrecisionRequest, SchemaIsClosed) {
  const Json schema = precision_schema();
  EXPECT_EQ(schema, precision_schema());
  EXPECT_EQ(schema["required"], J(R"(["key_moment", "beats", "visual_layout", "motion_profile", "reaction_checked",
                                      "reaction_windows"])"));
  const Json& layout = schema["properties"]["visual_layout"];
  EXPECT_EQ(layout["properties"]["facecam"]["anyOf"][0], region_schema());
  EXPECT_EQ(layout["properties"]["facecam"]["anyOf"][1], J(R"({"type": "null"})"));
  EXPECT_EQ(layout["properties"]["targets"], Json({{"type", "array"}, {"items", region_schema()}}));
  EXPECT_EQ(schema["properties"]["key_moment"]["anyOf"][0]["properties"]["evidence"],
            J(R"({"type": "array", "items": {"type": "string"}})"));
  // Every object node is closed and requires each of its members; nothing else appears.
  std::size_t objects = 0;
  // Held in a std::function because the lambda has to call itself by name. The checks apply at
  // every depth, so an object added anywhere must also be closed.
  std::function<void(const Json&)> walk = [&](const Json& node) {
    if (node.contains("anyOf")) {
      EXPECT_EQ(node.size(), 1U);
      for (const Json& n : node["anyOf"]) walk(n);
      return;
    }
    const std::string type = node["type"];
    if (type == "object") {
      ++objects;
      // The four members are type, properties, required and additionalProperties. The sizes of
      // required and properties are compared, not their names.
      EXPECT_EQ(node.size(), 4U);
      EXPECT_EQ(node["additionalProperties"], false);
      EXPECT_EQ(node["required"].size(), node["properties"].size());
      for (const auto& [name, child] : node["properties"].items()) walk(child);
    } else if (type == "array") {
      EXPECT_EQ(node.size(), 2U);
      walk(node["items"]);
    } else {
      // A plain value carries its type and nothing else, so adding a range or a list of allowed
      // values fails here.
      EXPECT_EQ(node.size(), 1U) << node.dump();
    }
  };
  walk(schema);
  // Nodes are counted each time they are reached, so a shape used in several places counts once
  // for each use. The total also proves that the walk went down into the tree.
  EXPECT_EQ(objects, 14U);
}

}  // namespace
}  // namespace qv::smart_clip
