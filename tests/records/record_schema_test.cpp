// Descriptions of records outside C++: the member types field<>() derives,
// the time marks, the TypeScript interfaces and the JSON description.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/record_json.h"
#include "quorvane/record_schema.h"

namespace qv::schema_test {

using json::Presence;
using json::Time;

// Nested record for the tests. Track reaches it twice, through the list `marks` and the optional
// `cover`, so a description that follows both must still list it once.
struct Mark {
  double atSec = 0;
  std::string label;
};
// Holds one member for each way a type is derived: plain text, boolean, both integer widths,
// optionals, a list of records, a list of optionals, free JSON, and a string narrowed to an enum.
// A new member also needs an entry in kTrackFields and shifts the indexes used in the description
// test.
struct Track {
  std::string name;
  bool muted = false;
  std::uint32_t volume = 100;
  std::int64_t startMs = 0;
  std::optional<double> endSec;
  std::vector<Mark> marks;
  std::vector<std::optional<double>> beats;
  std::optional<Mark> cover;
  json::Value style;
  std::optional<json::Value> extra;
  std::string shape;
};

// The argument is an empty tag that selects the overload by type. As Mark is its template
// argument, argument-dependent lookup also finds this function from code outside the namespace.
const json::RecordSpec& record_spec(std::type_identity<Mark>);
const json::RecordSpec& record_spec(std::type_identity<Track>);

namespace {

// The order here is the order in the TypeScript union, in the JSON `values` list and in the error
// text.
constexpr std::string_view kShapes[] = {"round", "square"};
// Reads and writes as a plain string and replaces just the type description. The C++ member can
// therefore hold text outside the list, such as its default "".
struct ShapeKind : json::Kind<std::string> {
  static constexpr json::TypeDesc type{json::TypeTag::string_enum, nullptr, nullptr, kShapes};
};

// A required member gets no `?` in TypeScript, while a defaulted one does.
constexpr json::FieldSpec kMarkFields[] = {
    json::field<&Mark::atSec>("atSec", Presence::required, Time::sec),
    json::field<&Mark::label>("label", Presence::defaulted)};
// Table order is output order, and the tests index the description by it: f[0] is `name`, f[10] is
// `shape`. The `false` on `volume` keeps it out of written JSON while it can still be read and is
// still described.
constexpr json::FieldSpec kTrackFields[] = {
    json::field<&Track::name>("name", Presence::required),
    json::field<&Track::muted>("muted", Presence::defaulted),
    json::field<&Track::volume>("volume", Presence::defaulted, false),
    json::field<&Track::startMs>("startMs", Presence::defaulted, Time::ms),
    json::field<&Track::endSec>("endSec", Presence::optional_may_be_left_out, Time::sec),
    json::field<&Track::marks>("marks", Presence::defaulted),
    json::field<&Track::beats>("beats", Presence::defaulted, Time::sec),
    json::field<&Track::cover>("cover", Presence::optional),
    json::field<&Track::style>("style", Presence::defaulted),
    json::field<&Track::extra, json::OptionalAnyValueKind>("extra", Presence::optional_may_be_left_out),
    json::field<&Track::shape, ShapeKind>("shape", Presence::defaulted)};

}  // namespace

// The spec is a static constant, so the returned reference stays valid for the whole run and
// kRoots can keep its address.
const json::RecordSpec& record_spec(std::type_identity<Mark>) {
  static constexpr json::RecordSpec spec{"Mark", kMarkFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Track>) {
  static constexpr json::RecordSpec spec{"Track", kTrackFields};
  return spec;
}

namespace {

// Names Track alone. Mark must be found through the fields that use it.
const json::RecordSpec* const kRoots[] = {&record_spec(std::type_identity<Track>{})};

// The expected text also fixes the parentheses in `(number | null)[]`: without them TypeScript
// would read a number or an array of nulls. An optional member gets both `?` and `| null`, a
// defaulted one just `?`.
TEST(RecordSchema, TypeScriptInterfacesFollowTypesAndPresence) {
  // Nested records come after the roots, once, though Track names Mark twice.
  EXPECT_EQ(json::typescript_interfaces(kRoots),
            "export interface Track {\n"
            "  name: string;\n"
            "  muted?: boolean;\n"
            "  volume?: number;\n"
            "  startMs?: number;\n"
            "  endSec?: number | null;\n"
            "  marks?: Mark[];\n"
            "  beats?: (number | null)[];\n"
            "  cover?: Mark | null;\n"
            "  style?: Record<string, unknown>;\n"
            "  extra?: unknown;\n"
            "  shape?: \"round\" | \"square\";\n"
            "}\n"
            "\n"
            "export interface Mark {\n"
            "  atSec: number;\n"
            "  label?: string;\n"
            "}\n");
}

TEST(RecordSchema, DescriptionCarriesTypesAndTimeMarks) {
  const json::Value d = json::describe_records(kRoots);
  ASSERT_TRUE(d.contains("Track") && d.contains("Mark"));
  const json::Value& f = d["Track"]["fields"];
  // Stops the test on a wrong count, before the indexes up to 10 are used.
  ASSERT_EQ(f.size(), 11u);
  // Compares the whole object, so an additional key in the description would fail here.
  EXPECT_EQ(f[0], json::Value::parse(R"({"key":"name","presence":"required","type":{"kind":"string"}})"));
  EXPECT_EQ(f[2]["type"], json::Value::parse(R"({"kind":"integer"})"));
  EXPECT_EQ(f[3]["time"], "ms");
  EXPECT_EQ(f[4], json::Value::parse(R"({"key":"endSec","presence":"optional_may_be_left_out",
      "type":{"kind":"optional","element":{"kind":"number"}},"time":"sec"})"));
  EXPECT_EQ(f[5]["type"], json::Value::parse(R"({"kind":"array","element":{"kind":"record","name":"Mark"}})"));
  // The optional sits on the element of `beats`, not on the list itself.
  EXPECT_EQ(f[6]["type"]["element"]["kind"], "optional");
  EXPECT_EQ(f[8]["type"]["kind"], "object");
  EXPECT_EQ(f[9]["type"]["kind"], "any");
  EXPECT_EQ(f[10]["type"], json::Value::parse(R"({"kind":"enum","values":["round","square"]})"));
  // A field without a time mark has no `time` key at all, rather than a null one.
  EXPECT_FALSE(f[0].contains("time"));
  EXPECT_EQ(d["Mark"]["fields"][0]["time"], "sec");
}

// check_document works on parsed JSON and the spec, without building a Track.
TEST(RecordSchema, CheckRefusesAStringOutsideItsEnum) {
  const auto& spec = record_spec(std::type_identity<Track>{});
  // The input has no `name`, although that field is required, and still passes: this check looks
  // at the members that are present.
  EXPECT_TRUE(json::check_document(json::Value::parse(R"({"shape":"round","cover":{"atSec":1}})"), spec));
  EXPECT_EQ(json::check_document(json::Value::parse(R"({"shape":"oval"})"), spec).error(),
            "`shape`: invalid value: string \"oval\", expected one of \"round\" \"square\"");
  // The path joins the outer and inner keys with a dot. The unknown `at` is what gets reported,
  // though `atSec` is missing as well.
  EXPECT_EQ(json::check_document(json::Value::parse(R"({"cover":{"at":1}})"), spec).error(),
            "`cover.at`: unknown member");
}

// A time mark changes the description but not the value: 5 is read and written as 5. `volume` is
// read as 7 and then left out of the output.
TEST(RecordSchema, MarksAndTypesLeaveReadingAndWritingAlone) {
  auto t = json::from_text<Track>(R"({"name":"a","startMs":5,"marks":[{"atSec":1.5}],"volume":7})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->startMs, 5);
  EXPECT_EQ(t->volume, 7u);
  // Members absent from the input are written with their defaults: empty optionals and the unset
  // `style` as null, `shape` as "" even though its enum lacks that value.
  EXPECT_EQ(json::to_compact(*t),
            R"({"name":"a","muted":false,"startMs":5,"endSec":null,"marks":[{"atSec":1.5,"label":""}],)"
            R"("beats":[],"cover":null,"style":null,"extra":null,"shape":""})");
}

}  // namespace
}  // namespace qv::schema_test
