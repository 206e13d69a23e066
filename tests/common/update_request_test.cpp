// The update request: the command line rule, the strict reader, the checks
// in their order and the version comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/update_request.h"

namespace qv::update {
namespace {

// Builds a request that passes every check, so that a test can break one thing at a time. changes
// is a JSON object laid over the top level: a key in it replaces the whole old value, nested
// objects included, and new keys are added. drop is erased after that.
std::string request_text(const std::string& changes = "", const std::string& drop = "") {
  nlohmann::json r = {{"schemaVersion", 1},
                      {"updateMode", "optional"},
                      {"environment", "production"},
                      {"currentVersion", "0.1.33"},
                      {"targetVersion", "0.1.34"},
                      {"downloadUrl", "https://updates.example/q.run"},
                      {"sha256", std::string(64, 'a')},
                      {"sizeBytes", 10},
                      {"releaseNotes", "notes"},
                      {"mainWindowBounds", {{"x", -5}, {"y", 7}, {"width", 1280}, {"height", 800}}},
                      {"mainPid", 42},
                      {"installPath", "/opt/q"},
                      {"executablePath", "/opt/q/bin/quorvane_app"},
                      {"relaunchAfterInstall", true},
                      {"silent", false}};
  if (!changes.empty()) r.update(nlohmann::json::parse(changes));
  if (!drop.empty()) r.erase(drop);
  return r.dump();
}

// The flag must be an argument of its own with another one after it. The search starts at index 0,
// so a flag in the program name's place counts as well.
TEST(UpdateRequest, FindsTheFirstRequestArgumentWithAValue) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", {"helper", "--request", "a.json"}, "a.json"},
      {"first of two", {"helper", "--request", "a.json", "--request", "b.json"}, "a.json"},
      {"last argument alone", {"helper", "--request"}, std::nullopt},
      {"joined to its value", {"helper", "--request=a.json"}, std::nullopt},
      {"others ignored", {"helper", "-x", "--request", "c.json", "y"}, "c.json"},
      {"as the program name", {"--request", "d.json"}, "d.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_request_argument(c.args), c.expected);
  }
}

TEST(UpdateRequest, ReaderAcceptsOptionalsAndRefusesWithPositions) {
  // A field the reader does not know is let through, even with nested values.
  auto full = parse_update_request(request_text(R"({"channel": {"any": [1]}})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->mainWindowBounds->x, -5);
  EXPECT_EQ(full->sizeBytes, 10u);

  for (const char* optional : {"sizeBytes", "releaseNotes", "mainWindowBounds"}) {
    SCOPED_TRACE(optional);
    auto absent = parse_update_request(request_text("", optional));
    ASSERT_TRUE(absent) << absent.error();
    auto null = parse_update_request(request_text(std::string(R"({")") + optional + R"(": null})"));
    ASSERT_TRUE(null) << null.error();
  }

  // error is only a part of the message. Columns count from 1: 36 is the closing quote of the
  // second "schemaVersion", where the repeat is noticed, and 16 is the closing brace of {"silent":
  // true}, where the first of several absent fields is named. The range cases lie one step
  // outside: 4294967296 is 2^32, one above the largest u32, and -2147483649 is one below the
  // smallest i32.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"duplicate", R"({"schemaVersion": 1, "schemaVersion": 1})", "duplicate field `schemaVersion` at line 1 column 36"},
      {"first missing in table order", R"({"silent": true})", "missing field `schemaVersion` at line 1 column 16"},
      {"missing later field", request_text("", "mainPid"), "missing field `mainPid`"},
      {"null in a required field", request_text(R"({"mainPid": null})"), "invalid type: null, expected u32"},
      {"negative pid", request_text(R"({"mainPid": -1})"), "invalid value: integer `-1`, expected u32"},
      {"fraction", request_text(R"({"sizeBytes": 1.5})"), "invalid type: floating point `1.5`, expected u64"},
      {"width too large", request_text(R"({"mainWindowBounds": {"x": 0, "y": 0, "width": 4294967296, "height": 1}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"x below i32", request_text(R"({"mainWindowBounds": {"x": -2147483649, "y": 0, "width": 1, "height": 1}})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"trailing text", request_text() + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_update_request(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // Checked apart, as most cases above leave the position out of their expected part.
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// The first check that fails gives the error, so the text also proves the order: with silent set
// and a bad environment, the forced-update text wins.
TEST(UpdateRequest, ChecksInTheirOrder) {
  struct Case {
    const char* name;
    std::string changes;
    const char* error;  // null: accepted
  } cases[] = {
      {"valid", "", nullptr},
      {"schema 2", R"({"schemaVersion": 2})", "unsupported update request schema"},
      {"forced", R"({"updateMode": "forced"})", "invalid update mode"},
      {"force silent before environment", R"({"updateMode": "force", "silent": true, "environment": "x"})",
       "forced updates cannot run silently"},
      {"force with window", R"({"updateMode": "force"})", nullptr},
      {"environment", R"({"environment": "Production"})", "invalid update environment"},
      {"upper-case scheme", R"({"downloadUrl": "HTTPS://u/q"})", "update download URL must use HTTPS"},
      {"http", R"({"downloadUrl": "http://u/q"})", "update download URL must use HTTPS"},
      {"digest upper case", R"({"sha256": ")" + std::string(64, 'F') + R"("})", nullptr},
      {"digest 63", R"({"sha256": ")" + std::string(63, 'a') + R"("})", "invalid update SHA256"},
      {"digest 65", R"({"sha256": ")" + std::string(65, 'a') + R"("})", "invalid update SHA256"},
      {"digest not hex", R"({"sha256": ")" + std::string(63, 'a') + R"(g"})", "invalid update SHA256"},
      {"plus sign", R"({"targetVersion": "1.2.3+build"})", "invalid update version"},
      {"empty current", R"({"currentVersion": ""})", "invalid update version"},
      {"same version", R"({"currentVersion": "1.2.3", "targetVersion": "1.2.3"})",
       "update target version is not newer than the installed version"},
      {"numeric order", R"({"currentVersion": "1.2.3", "targetVersion": "1.10.0"})", nullptr},
      {"older", R"({"currentVersion": "1.10.0", "targetVersion": "1.9.9"})",
       "update target version is not newer than the installed version"},
      {"blank install path", R"({"installPath": "   "})", "missing installation path"},
      {"blank program", R"({"executablePath": "\t\n"})", "missing installation path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = parse_update_request(request_text(c.changes));
    // The reader must take each of these texts: it looks at shape and types, and refusing the
    // values is left to validate_update_request.
    ASSERT_TRUE(request) << request.error();
    auto checked = validate_update_request(*request);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(UpdateRequest, VersionPartsAndOrder) {
  EXPECT_EQ(parse_version_parts("0.1.33"), (std::vector<std::uint64_t>{0, 1, 33}));
  // Each run of digits becomes a part and the text between only separates, so beta vanishes and
  // its 2 becomes the fourth part.
  EXPECT_EQ(parse_version_parts("1.2.0-beta.2"), (std::vector<std::uint64_t>{1, 2, 0, 2}));
  // 2^64 does not fit in 64 bits; the part is dropped, not wrapped, and 5 comes first. One less,
  // on the next line, is kept.
  EXPECT_EQ(parse_version_parts("v18446744073709551616.5"), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(parse_version_parts("18446744073709551615"), (std::vector<std::uint64_t>{18446744073709551615u}));
  EXPECT_TRUE(parse_version_parts("beta").empty());
  // Parts are compared as numbers from the left, so 1.10 beats 1.9. When one list runs out first,
  // the longer one is newer: {1, 2, 0} beats {1, 2}, and {1} beats the empty list of beta. Equal
  // lists are not newer, so v2 and 2 give false both ways.
  struct Case {
    const char* target;
    const char* current;
    bool newer;
  } cases[] = {{"1.2.0", "1.2", true},  {"1.2.3-rc1", "1.2.3", true}, {"v2", "2", false},
               {"2", "v2", false},      {"1", "beta", true},         {"1.10", "1.9", true},
               {"1.2", "1.2.0", false}, {"0.1.34", "0.1.33", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " vs " + c.current);
    EXPECT_EQ(is_newer_version(c.target, c.current), c.newer);
  }
}

}  // namespace
}  // namespace qv::update
