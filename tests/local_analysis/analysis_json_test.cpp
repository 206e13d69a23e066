// The analysis JSON files: the writer's exact bytes, its temporary name, and
// the comparison where 1 and 1.0 differ.
#include "local_analysis/analysis_json.h"

#include <gtest/gtest.h>

#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::ScratchDir;

TEST(PrettyJsonWriter, BytesFollowTheFileLayout) {
  ScratchDir dir("pretty-json");
  // Keys arrive as zeta, b, a, B, n and must leave sorted by byte value at both levels, so "B"
  // precedes "a" and "x" precedes "y". Number spelling matters too: 2.0 keeps its fraction and
  // 1e20 gains no plus sign. Only the quote, backslash and control characters are escaped; the
  // slash and é pass through as they are.
  const json::Value v = json::Value::parse(
      R"({"zeta":[],"b":{},"a":[1,2.0,-3,1e20,"q\"\\\n\u0001/é"],"B":{"y":null,"x":true},"n":0.5})");
  ASSERT_TRUE(write_pretty_json_file(dir.path() / "asr.json", v));
  const std::string want =
      "{\n"
      "  \"B\": {\n"
      "    \"x\": true,\n"
      "    \"y\": null\n"
      "  },\n"
      "  \"a\": [\n"
      "    1,\n"
      "    2.0,\n"
      "    -3,\n"
      "    1e20,\n"
      "    \"q\\\"\\\\\\n\\u0001/é\"\n"
      "  ],\n"
      "  \"b\": {},\n"
      "  \"n\": 0.5,\n"
      "  \"zeta\": []\n"
      "}";
  // Comparing the whole string also pins the end of the file: no newline follows the last brace.
  EXPECT_EQ(read_file(dir.path() / "asr.json"), want);
  EXPECT_FALSE(fs::exists(dir.path() / "asr.json.tmp"));
  // Writing again replaces the whole file.
  ASSERT_TRUE(write_pretty_json_file(dir.path() / "asr.json", json::Value::array()));
  // The new text is shorter than the old, so any bytes left from the first write would show here.
  EXPECT_EQ(read_file(dir.path() / "asr.json"), "[]");
}

TEST(PrettyJsonWriter, TemporaryNameAndMissingFolder) {
  struct Case {
    const char* target;
    const char* temp;
  };
  // ".tmp" goes after an existing extension, so "a.b.c" becomes "a.b.c.tmp"; a name without one
  // gets ".json" first, as "notes" does.
  const Case cases[] = {{"/w/asr.json", "/w/asr.json.tmp"},
                        {"/w/audio-availability.json", "/w/audio-availability.json.tmp"},
                        {"/w/notes", "/w/notes.json.tmp"},
                        {"/w/a.b.c", "/w/a.b.c.tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(pretty_json_temp_path(c.target), fs::path(c.temp));
  }
  ScratchDir dir("pretty-json");
  // The writer does not create the parent folder; it returns the system's error text and leaves
  // nothing behind.
  auto r = write_pretty_json_file(dir.path() / "missing" / "x.json", json::Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(JsonEqualExact, NumbersKeepTheirKind) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // An exponent alone makes a number floating, so 2 and 2e0 differ. The rule reaches into nested
  // arrays, while the order of object keys does not count.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"2", "2e0", false},
      {"1.5", "1.5", true},
      {"-1", "-1", true},
      {R"({"a":1,"b":[1,{"c":2}]})", R"({"b":[1,{"c":2}],"a":1})", true},
      {R"({"a":[1]})", R"({"a":[1.0]})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"(["x"])", R"(["y"])", false},
      {"null", "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(json_equal_exact(json::Value::parse(c.a), json::Value::parse(c.b)), c.equal);
  }
}

TEST(ReadJsonFile, UnreadableCountsAsAbsent) {
  ScratchDir dir("read-json");
  qv::test::write_file(dir.path() / "bad.json", "{");
  // Malformed text, a missing path and a folder all give the same empty result, so a caller cannot
  // tell them apart.
  EXPECT_FALSE(read_json_file(dir.path() / "bad.json"));
  EXPECT_FALSE(read_json_file(dir.path() / "none.json"));
  EXPECT_FALSE(read_json_file(dir.path()));
  qv::test::write_file(dir.path() / "ok.json", " {\"a\": 1} ");
  EXPECT_EQ(read_json_file(dir.path() / "ok.json"), json::Value({{"a", 1}}));
}

}  // namespace
}  // namespace qv::app
