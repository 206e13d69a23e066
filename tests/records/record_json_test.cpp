// The record JSON layer's own rules: number and string forms, syntax errors
// with their positions, nesting limit, presence classes, both reading modes.
// The shared records serve as fixtures.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "quorvane/records.h"

namespace qv {
namespace {

using json::Value;

// One row of a table test. The input is a std::string so that a row can hold a NUL byte. In the
// tables for unknown keys and for integers, an empty expected text means that the read must
// succeed.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // compact output, or the exact error text
};

// Folds success and failure into one string, so a table row can expect either the rewritten record
// or the error. Errors from this path carry a line and column.
template <typename T>
std::string text_outcome(const std::string& input) {
  auto r = json::from_text<T>(input);
  return r ? json::to_compact(*r) : r.error();
}

// The same folding for the other reading mode: the text becomes a Value first and the record is
// then read from that Value, so its errors have no position. The input must be valid JSON, since
// only the second step's failure is turned into text here.
template <typename T>
std::string value_outcome(const std::string& input) {
  auto r = json::from_value<T>(Value::parse(input));
  // These two types answer "ok" instead of being written out. Because the test is constexpr, the
  // to_compact branch is not instantiated for them, so they need no writer for this helper to
  // compile.
  if constexpr (std::is_same_v<T, TarnelCloudCredentials> || std::is_same_v<T, AuthContext>) {
    return r ? "ok" : r.error();
  } else {
    return r ? json::to_compact(*r) : r.error();
  }
}

// The rows pin where the notation changes. 1e15 is still spelled out with a closing ".0", while
// 1e16 takes an exponent; 1e-5 is spelled out, while 1e-7 is not. Whole numbers keep a fraction so
// that they read back as reals, and 0.30000000000000004 needs all 17 digits to stay distinct from
// 0.3.
TEST(RecordJsonReals, ShortestRoundTripForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e16, "1.5e16"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {0.000123, "0.000123"},
      {123456789.125, "123456789.125"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_f64(c.value), c.text);
  }
}

TEST(RecordJsonReals, EveryFormReadsBackExactly) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values spread the samples over the whole exponent range, with
    // both signs and tiny subnormals possible.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaNs have no JSON number form. They are the patterns with all exponent bits
    // set, about one in 2048, so nearly all of the 20000 rounds still count.
    if (!std::isfinite(d)) continue;
    const std::string text = json::format_f64(d);
    auto back = json::from_text<double>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << text;
  }
}

TEST(RecordJsonReals, WholeProgressWrittenWithFractionAndNonFiniteAsNull) {
  const std::string task =
      R"({"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v","previewVideoPath":"p",)"
      R"("status":"queued","progress":1,"message":"m","createdAt":"1","updatedAt":"2"})";
  // The text gives progress as the integer 1. A real field accepts that, and the writer then gives
  // it back as 1.0.
  auto t = read_clip_task(task);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->progress, 1.0);
  // The comma in the searched text marks the end of the number, so a longer form such as 1.05 or
  // 1.00 would not match.
  EXPECT_NE(clip_task_to_json(*t).find(R"("progress":1.0,)"), std::string::npos);
  t->progress = std::nan("");
  EXPECT_NE(clip_task_to_json(*t).find(R"("progress":null,)"), std::string::npos);
  t->progress = -std::numeric_limits<double>::infinity();
  EXPECT_NE(clip_task_to_json(*t).find(R"("progress":null,)"), std::string::npos);
}

TEST(RecordJsonStrings, EscapesOnlyWhatMustBe) {
  ProductionPreferences p;
  // The NUL is appended as a separate string because building a std::string from a literal stops
  // at the first NUL. The spaces after the hex escapes also matter: they end the escape before the
  // next character.
  p.version = std::string("q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xc3\xa9 \xe4\xb8\xad") + std::string(1, '\0');
  std::string out;
  write_production_preferences(out, p);
  const std::string expected_version =
      "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / \xc3\xa9 \xe4\xb8\xad\\u0000\"";
  EXPECT_TRUE(out.starts_with("{\"version\":" + expected_version + ",")) << out;
  // And the escapes read back to the same text.
  auto back = json::from_text<ProductionPreferences>(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->version, p.version);
}

// Each special byte at every offset around the eight-byte scanning steps,
// also in the last few bytes of a string and in strings shorter than a step.
TEST(RecordJsonStrings, SpecialBytesAtEveryOffset) {
  // The last two rows are bytes that must not be escaped: a two-byte character and DEL, which sit
  // just outside the set that needs escaping.
  const struct {
    std::string raw;
    std::string escaped;
  } specials[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\u001f"},
                  {"\xc3\xa9", "\xc3\xa9"}, {"\x7f", "\x7f"}};
  for (const auto& sp : specials) {
    // Up to 17 bytes before covers two full steps and the start of a third. With 7 before, the
    // special byte is the last of the first step, and a two-byte character straddles the boundary;
    // with 8 it opens the second step.
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after = 0; after < 10; ++after) {
        SCOPED_TRACE(sp.escaped + " with " + std::to_string(before) + " bytes before, " + std::to_string(after) + " after");
        ProductionPreferences p;
        p.reframe = std::string(before, 'a') + sp.raw + std::string(after, 'b');
        std::string out;
        write_production_preferences(out, p);
        const std::string expected =
            "\"reframe\":\"" + std::string(before, 'a') + sp.escaped + std::string(after, 'b') + "\",";
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        auto back = json::from_text<ProductionPreferences>(out);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->reframe, p.reframe);
      }
    }
  }
  // A bad byte is found wherever it stands.
  for (std::size_t before = 0; before < 18; ++before) {
    // The bad byte stands in a literal of its own because b is a hex digit: written together, the
    // following b's would be taken as part of the \xff escape.
    const std::string doc = "{\"reframe\":\"" + std::string(before, 'a') + "\xff" + "bbbbbbbbb\"}";
    auto r = json::from_text<ProductionPreferences>(doc);
    ASSERT_FALSE(r);
    // The opening {"reframe":" is 12 bytes long, so with nothing before it the bad byte is at
    // column 13, and each leading a moves it one further.
    EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column " + std::to_string(13 + before));
  }
}

// The quoting of strings in error texts (and logs): not JSON's escapes.
TEST(RecordJsonStrings, QuotedAsTheErrorTextsShowThem) {
  const Case cases[] = {
      {"plain and non-ASCII", "a b \xc3\xa9", "\"a b \xc3\xa9\""},
      {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
      {"named controls", std::string("\n\r\t") + '\0', "\"\\n\\r\\t\\0\""},
      {"other controls and DEL", "\x01\x1b\b\x7f", "\"\\u{1}\\u{1b}\\u{8}\\u{7f}\""},
      {"empty", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-empty string shows that append_quoted adds to the text already there and
    // does not replace it.
    std::string out = "x=";
    json::append_quoted(out, c.input);
    EXPECT_EQ(out, "x=" + c.expected);
  }
}

TEST(RecordJsonStrings, EscapesDecodeBeforeKeysMatch) {
  auto p = json::from_text<ProductionPreferences>(
      std::string_view(R"({"\u0072eframe":"\ud83d\ude00\u00e9\/","clipLength":"\u4e2d"})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->reframe, "\xf0\x9f\x98\x80\xc3\xa9/");
  EXPECT_EQ(p->clipLength, "\xe4\xb8\xad");
}

TEST(RecordJsonSyntax, ErrorTextsWithLineAndColumn) {
  // Columns count bytes from 1 and start again after a newline. A wrong byte is reported at its
  // own column: in {"version" "1"} the colon is missed at the second string's quote, column 12. At
  // the end of input the column is that of the last byte read, hence 0 for empty text. 1e400 fails
  // while the number is being read, before its type is compared with the text field, and the last
  // two rows report syntax faults although an array stands where the record is expected.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blank", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"open object", R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
      {"missing comma", "{\n  \"version\": \"1\"\n  \"captions\": true}",
       "expected `,` or `}` at line 3 column 3"},
      {"missing colon", R"({"version" "1"})", "expected `:` at line 1 column 12"},
      {"trailing comma", R"({"version":"1",})", "trailing comma at line 1 column 16"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"bad literal", R"({"captions":tru})", "expected ident at line 1 column 16"},
      {"leading zero", R"({"x":01})", "invalid number at line 1 column 7"},
      {"bare fraction", R"({"x":1.})", "invalid number at line 1 column 8"},
      {"not a value", R"({"x":+1})", "expected value at line 1 column 6"},
      {"control character", "{\"version\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"bad escape", R"({"version":"\q"})", "invalid escape at line 1 column 14"},
      {"lone surrogate", R"({"version":"\ud800x"})",
       "lone leading surrogate in hex escape at line 1 column 18"},
      {"not UTF-8", "{\"version\":\"\xff\"}", "invalid unicode code point at line 1 column 13"},
      {"huge number", R"({"version":1e400})", "number out of range at line 1 column 16"},
      {"unknown key still checked", R"({"x":[1,}, "version":"1"})",
       "expected value at line 1 column 9"},
      {"array missing comma", R"(["1" "2"])", "expected `,` or `]` at line 1 column 6"},
      {"open list", R"(["1",)", "EOF while parsing a value at line 1 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_outcome<ProductionPreferences>(c.input), c.expected);
  }
}

// 1e-400 lies below the smallest double, about 5e-324, and is rounded to zero. Only the other end
// of the range, as with 1e400, is an error.
TEST(RecordJsonSyntax, TinyNumbersUnderflowToZero) {
  auto d = json::from_text<double>("1e-400");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, 0.0);
}

// Builds depth arrays inside one another, the innermost empty: nested(2) is [[]]. Each bracket
// pair counts as one level against the limit.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RecordJsonDepth, MoreThan128OpenLevelsRefused) {
  // The record's own object is the first level.
  auto task_with_headers = [](int depth) {
    return R"({"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v",)"
           R"("previewVideoPath":"p","status":"s","progress":0,"message":"m","createdAt":"1",)"
           R"("updatedAt":"1","serverUploadHeaders":{"h":)" + nested(depth) + "}}";
  };
  // The task object and the headers object take two levels, so 126 arrays make exactly 128 and are
  // accepted, and one more makes 129.
  EXPECT_TRUE(read_clip_task(task_with_headers(126)));
  EXPECT_TRUE(read_clip_task(task_with_headers(127)).error().starts_with("recursion limit exceeded at line 1"));
  // Text and value walk agree on the same value.
  EXPECT_TRUE(json::from_value<ClipTask>(*json::parse_text(task_with_headers(126))));
  Value too_deep = Value::parse(task_with_headers(127));  // parsed without a limit
  EXPECT_EQ(json::from_value<ClipTask>(too_deep).error(), "recursion limit exceeded");

  // Inside an open object of a task inside the store document.
  auto store_with_headers = [](int depth) {
    return R"({"tasks":[{"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v",)"
           R"("previewVideoPath":"p","status":"s","progress":0,"message":"m","createdAt":"1",)"
           R"("updatedAt":"1","serverUploadHeaders":{"h":)" + nested(depth) + "}}]}";
  };
  // Here four levels are open before the arrays begin: the store object, the task list, the task
  // and its headers. That leaves 124 of the 128.
  EXPECT_TRUE(read_store_data(store_with_headers(124)));
  auto refused = read_store_data(store_with_headers(125));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("recursion limit exceeded at line 1 column")) << refused.error();

  // A value parsed elsewhere (no limit there) is held to it when walked.
  Value deep = Value::array();
  // Wraps the starting array 200 times, giving 201 levels, well beyond the limit even before the
  // task and its headers are counted.
  for (int i = 0; i < 200; ++i) deep = Value::array({deep});
  Value task = Value::parse(R"({"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v",)"
                            R"("previewVideoPath":"p","status":"s","progress":0,"message":"m",)"
                            R"("createdAt":"1","updatedAt":"1"})");
  task["serverUploadHeaders"] = Value{{"h", deep}};
  EXPECT_EQ(json::from_value<ClipTask>(task).error(), "recursion limit exceeded");
}

// A container of the wrong kind is reported at the byte before its bracket: in {"tasks":{}} the
// brace is at column 10 and the error says 9. In the last row that byte is the space after the
// colon. A scalar is consumed first, so the text "x" is reported at its closing quote, column 13.
TEST(RecordJsonPresence, ContainerOfTheWrongKindReportedBeforeItsBracket) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"map for the task list", R"({"tasks":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {"text for the settings", R"({"config":"x"})",
       "invalid type: string \"x\", expected struct AppConfig at line 1 column 13"},
      {"sequence for a map", R"({"tasks":[{"serverUploadHeaders":[1]}]})",
       "invalid type: sequence, expected a map at line 1 column 33"},
      {"map for a text", "{\"tasks\":[{\n\"localId\": {}}]}",
       "invalid type: map, expected a string at line 2 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_store_data(c.input).error(), c.expected);
  }
}

// An integer has no negative zero, so -0 is kept as a double; reading it as the integer 0 would
// lose the sign.
TEST(RecordJsonNumbers, MinusZeroIsARealThatKeepsItsSign) {
  auto d = json::from_text<double>("-0");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(std::signbit(*d));
  EXPECT_EQ(json::to_compact(*d), "-0.0");
  auto parsed = json::parse_text("[-0]");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE((*parsed)[0].is_number_float());
  EXPECT_EQ(json::to_compact(*parsed), "[-0.0]");
  // So an integer field refuses it like any real.
  const std::string doc = R"({"userId":"u","serverUrl":"s","providerContextTokens":-0})";
  EXPECT_EQ(read_app_config(std::string_view(doc)).error(),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 56");
  EXPECT_EQ(json::from_value<AppConfig>(*json::parse_text(doc)).error(),
            "invalid type: floating point `-0.0`, expected u64");
}

// The value of an unknown key is checked for grammar only. Number range, surrogate pairing and the
// nesting limit are not applied, so 5000 levels pass, but a leading zero, a bad escape or a
// trailing comma is still an error with its position.
TEST(RecordJsonUnknownKeys, ValueSkippedWithoutConversion) {
  const Case cases[] = {
      {"number beyond doubles", R"({"x":1e400,"captions":false})", ""},
      {"lone low surrogate", R"({"x":"\udc00","captions":false})", ""},
      {"lone high surrogate in a key inside", R"({"x":{"\ud800":[-1e999,"\ud800x"]},"captions":false})", ""},
      {"deep beyond the limit", R"({"x":)" + nested(5000) + R"(,"captions":false})", ""},
      {"empty containers", R"({"x":[{},[],{"a":[]}],"captions":false})", ""},
      {"leading zero", R"({"x":01})", "invalid number at line 1 column 7"},
      {"bad escape", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {"short unicode escape", R"({"x":"\u12"})", "invalid escape at line 1 column 11"},
      {"trailing comma", R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {"key not a string", R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {"missing colon", R"({"x":{"a" 2}})", "expected `:` at line 1 column 11"},
      {"unclosed", R"({"x":[[1])", "EOF while parsing a list at line 1 column 9"},
      {"control character", "{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::from_text<ProductionPreferences>(c.input);
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << r.error();
      // captions is true by default, so false here shows that reading went on at the right place
      // after the skipped value and took the key behind it.
      EXPECT_FALSE(r->captions);
    } else {
      // The word "read" stands in when a bad document is accepted, so the mismatch is reported
      // without asking a successful result for its error.
      EXPECT_EQ(r ? "read" : r.error(), c.expected);
    }
  }
  // A key of the record itself is still read strictly.
  EXPECT_EQ(read_clip_task(std::string_view(R"({"localId":"\udc00"})")).error(),
            "invalid unicode code point at line 1 column 18");
}

TEST(RecordJsonParse, NulAndAnythingAfterTheValueRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and what follows it. A plain literal would end at the NUL
  // and leave a valid document. The object is 11 bytes long, so the NUL is at column 12.
  EXPECT_EQ(json::parse_text("{\"cmd\":\"a\"}\0garbage"s).error(), "trailing characters at line 1 column 12");
  EXPECT_EQ(json::parse_text("{\"cmd\":\"a\0\"}"s).error(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10");
  EXPECT_EQ(json::parse_text("{} x").error(), "trailing characters at line 1 column 4");
}

TEST(RecordJsonParse, AnyDocumentWithTheLayersRules) {
  // Blanks around the document are allowed. Of the two b keys the later one wins, so the array is
  // dropped, and the output comes in key order rather than document order.
  auto v = json::parse_text(R"( {"b":[1,-2,2.5e0,"x\u00e9"],"a":null,"b":true} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(json::to_compact(*v), R"({"a":null,"b":true})");
  EXPECT_EQ(json::parse_text("[1,2").error(), "EOF while parsing a list at line 1 column 4");
  // No record surrounds the arrays here, so all 128 levels are available. The error is at the
  // bracket that would open level 129.
  EXPECT_EQ(json::parse_text(nested(129)).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(json::parse_text(nested(128)));
}

TEST(RecordJsonPresence, ValueKindsAndFoundDescriptions) {
  // The last row also shows that unknown keys may repeat, are not written back, and that absent
  // fields are filled with their defaults on output.
  const Case cases[] = {
      {"null for defaulted text", R"({"reframe":null})", "invalid type: null, expected a string"},
      {"number for flag", R"({"captions":1})", "invalid type: integer `1`, expected a boolean"},
      {"text for flag", R"({"captions":"yes\n"})",
       "invalid type: string \"yes\\n\", expected a boolean"},
      {"real for text", R"({"version":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"negative for text", R"({"version":-3})", "invalid type: integer `-3`, expected a string"},
      {"array for flag", R"({"captions":[]})", "invalid type: sequence, expected a boolean"},
      {"object for text", R"({"version":{}})", "invalid type: map, expected a string"},
      {"false for text", R"({"version":false})", "invalid type: boolean `false`, expected a string"},
      {"record as scalar", "true", "invalid type: boolean `true`, expected struct ProductionPreferences"},
      {"record as null", "null", "invalid type: null, expected struct ProductionPreferences"},
      {"unknown key twice is fine", R"({"x":1,"x":2,"captions":false})",
       R"({"version":"1.0","sourceLanguage":"auto","clipLength":"auto","reframe":"9:16","introTitle":true,"captions":false,"autoRender":true,"autoRenderStrategy":"auto"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Value walking gives the same text without a position.
    EXPECT_EQ(value_outcome<ProductionPreferences>(c.input), c.expected);
    const std::string text = text_outcome<ProductionPreferences>(c.input);
    // Only the beginning is compared because text mode adds a position to each error. For the row
    // that reads successfully, the expected text is already the whole output.
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
  }
}

// A record's own key may not repeat, even with an equal value. Column 27 is the closing quote of
// the second key, so the fault is raised before its value is read, and also before the absent
// fields are noticed.
TEST(RecordJsonPresence, DuplicateKeyInTextNamesItWithPosition) {
  const std::string task = R"({"status":"queued","status":"queued"})";
  EXPECT_EQ(read_clip_task(task).error(), "duplicate field `status` at line 1 column 27");
}

TEST(RecordJsonIntegers, RangesAndForms) {
  // An integer outside the field's range is an "invalid value", anything else an "invalid type".
  // Reals are refused even when whole, as 30.0 and 3e1 are. 18446744073709551616 is 2^64, one more
  // than u64 can hold; it is read as a double and therefore reported as a floating point number.
  const Case cases[] = {
      {"u32 above range", R"({"tarnelCloudAsrRetryCount":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 top of range", R"({"tarnelCloudAsrRetryCount":4294967295})", ""},
      {"usize negative", R"({"localCandidateMaxPerHour":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"u64 fraction", R"({"providerContextTokens":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"u64 whole real", R"({"providerContextTokens":30.0})",
       "invalid type: floating point `30.0`, expected u64"},
      {"u64 exponent", R"({"providerContextTokens":3e1})",
       "invalid type: floating point `30.0`, expected u64"},
      {"u64 beyond 64 bits", R"({"providerContextTokens":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"u64 top of range", R"({"providerContextTokens":18446744073709551615})", ""},
      {"u64 null", R"({"providerContextTokens":null})", "invalid type: null, expected u64"},
      {"u64 text", R"({"providerContextTokens":"5"})", "invalid type: string \"5\", expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = c.input;
    // Adds the two shared keys right after the opening brace, so the rows need not repeat them.
    // The added text ends in a comma, so each row must hold at least one member.
    doc.insert(1, R"("userId":"u","serverUrl":"s",)");
    auto v = json::from_value<AppConfig>(Value::parse(doc));
    auto t = read_app_config(std::string_view(doc));
    if (c.expected.empty()) {
      EXPECT_TRUE(v) << v.error();
      EXPECT_TRUE(t) << t.error();
    } else {
      EXPECT_EQ(v.error(), c.expected);
      // The column is left open, since it depends on the length of the key and value in each row.
      EXPECT_TRUE(t.error().starts_with(c.expected + " at line 1 column ")) << t.error();
    }
  }
}

// Both members are wrong, so the error shows which was visited first: reframe in the text,
// captions in the parsed value, because c sorts before r. For a document with several faults the
// two modes can thus report different ones.
TEST(RecordJsonValueMode, MembersVisitedInAscendingKeyOrder) {
  // Text is read in document order, a parsed value in key order.
  const std::string doc = R"({"reframe":1,"captions":1})";
  EXPECT_EQ(value_outcome<ProductionPreferences>(doc), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(text_outcome<ProductionPreferences>(doc),
            "invalid type: integer `1`, expected a string at line 1 column 12");
}

// Unlike the record's own keys, keys inside the open headers object may repeat: b ends as 2.
// Sorting applies at each level and goes by byte value, so B comes before a. Array elements keep
// their order, and 1.5 and 1 keep their forms as real and integer.
TEST(RecordJsonOpenObject, LaterDuplicateWinsAndWrittenSorted) {
  const std::string task =
      R"({"localId":"a","userId":"u","serverUrl":"s","sourceVideoPath":"v","previewVideoPath":"p",)"
      R"("serverUploadHeaders":{"b":1,"a":{"d":2,"c":[1.5,-3,"x",1]},"b":2,"B":true},)"
      R"("status":"s","progress":0,"message":"m","createdAt":"1","updatedAt":"1"})";
  auto t = read_clip_task(task);
  ASSERT_TRUE(t) << t.error();
  const std::string out = clip_task_to_json(*t);
  EXPECT_NE(out.find(R"("serverUploadHeaders":{"B":true,"a":{"c":[1.5,-3,"x",1],"d":2},"b":2},)"),
            std::string::npos)
      << out;
  std::string pretty;
  write_clip_task_pretty(pretty, *t);
  // The pretty form indents by two spaces per level and puts each array element on a line of its
  // own, with the same key order as the compact form.
  EXPECT_NE(pretty.find("  \"serverUploadHeaders\": {\n    \"B\": true,\n    \"a\": {\n      \"c\": [\n"
                        "        1.5,\n        -3,\n        \"x\",\n        1\n      ],\n      \"d\": 2\n"
                        "    },\n    \"b\": 2\n  },\n"),
            std::string::npos)
      << pretty;

  auto not_object = read_clip_task(
      std::string_view(R"({"serverUploadHeaders":[1]})"));
  EXPECT_EQ(not_object.error(), "invalid type: sequence, expected a map at line 1 column 23");
}

}  // namespace
}  // namespace qv
