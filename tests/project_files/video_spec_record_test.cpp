// The clip's document declaration: saved specs pass its check, a bad member
// gets one line naming it, and the marked times are exactly the timeline's.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "project_files/project_json.h"
#include "project_files/video_spec_record.h"
#include "quorvane/record_schema.h"

namespace qv::project_files {
namespace {

// The record for a bare spec. The tests that need the project envelope or a single marker look
// theirs up by name through the same function.
const json::RecordSpec& spec_record() { return clip_document_record("VideoSpec"); }

Json read_fixture(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(ClipDocument, SpecsAsTheAnalysisAndTheEditorWriteThemPassTheCheck) {
  const Json analysed = read_fixture(QV_ANALYSIS_VIDEO_SPEC);
  // Stops the test when the fixture did not parse to an object, so a failure of the check below is
  // about its members.
  ASSERT_TRUE(analysed.is_object());
  // The operand after << is evaluated only when the expectation fails, so error() is read only
  // when there is an error.
  EXPECT_TRUE(json::check_document(analysed, spec_record())) << json::check_document(analysed, spec_record()).error();

  // What the clip editor adds: an intro title element, sound effects,
  // transitions, music with ducking, legacy caption styles, the clip's
  // caption source start, wrapped in the edit project envelope.
  const Json project = Json::parse(R"({"schemaVersion":"1","revision":3,"createdAt":"a","updatedAt":"b","spec":{
    "schemaVersion":"1","segments":[{"id":"s","markers":[{"id":"m","type":"kill","atMs":5,"label":"x"}],
      "effects":[{"id":"e","type":"flash_white","startMs":1.5,"durationMs":200,"params":{"any":[1]}}],
      "reframe":{"focusKeyframes":[{"atMs":0,"focusX":0.5,"focusY":0.5,"zoom":1,"easing":"linear"}],
                 "layoutPlan":[{"startMs":0,"endMs":10,"layoutPreset":"p"}]}}],
    "captions":[{"id":"t","styleId":"old","params":{},"items":[{"text":"hi","startMs":0,"endMs":9,
      "timestampMs":null,"confidence":null,"words":[{"text":"hi","startMs":0,"endMs":9,"confidence":0.9}]}]}],
    "elements":[{"id":"intro-title","type":"intro_title","enabled":true,"startMs":0,"endMs":2200,
      "position":{"x":0.5,"y":0.18},"style":{"shadow":{"enabled":true,"blur":20},"background":{"enabled":false}}}],
    "transitions":[{"id":"x","type":"fade","afterSegmentId":"s","durationMs":300}],
    "soundEffects":[{"id":"f","type":"whoosh","segmentId":"s","offsetMs":10,"durationMs":5,"src":"a.mp3","volume":1}],
    "music":{"id":"m","src":"b.mp3","volume":0.5,"ducking":{"enabled":true,"duckTo":0.2}},
    "brand":{"creatorName":"c","hudEnabled":false,"segmentHeaderEnabled":false,"colors":{"primary":"#fff","accent":"#000","text":"#111"}},
    "singleClipCaptionSourceStartMs":1000}})");
  // Checking from the envelope down also covers the nested spec. The effect's `params` may hold
  // anything, here `{"any":[1]}`, and null is accepted for a caption's `timestampMs` and
  // `confidence`.
  const auto checked = json::check_document(project, clip_document_record("EditProject"));
  EXPECT_TRUE(checked) << checked.error();
}

TEST(ClipDocument, ABadMemberGetsOneLineNamingIt) {
  // Each spec holds one mistake, so the single expected line is unambiguous. Paths join members
  // with dots and count list items from 0: in the second case `segments[0]` is fine and the
  // misspelt member is in `segments[1]`.
  const struct {
    const char* spec;
    const char* error;
  } cases[] = {
      {R"({"fsp":30})", "`fsp`: unknown member"},
      {R"({"segments":[{"id":"a"},{"efects":[]}]})", "`segments[1].efects`: unknown member"},
      {R"({"fps":"30"})", "`fps`: invalid type: string \"30\", expected a number"},
      {R"({"segments":[{"effects":[{"startMs":true}]}]})",
       "`segments[0].effects[0].startMs`: invalid type: boolean `true`, expected a number"},
      {R"({"segments":{}})", "`segments`: invalid type: map, expected a sequence"},
      {R"({"brand":{"colors":null}})", "`brand.colors`: invalid type: null, expected struct BrandColors"},
      {R"({"captions":[{"items":[{"words":[{"confidence":"high"}]}]}]})",
       "`captions[0].items[0].words[0].confidence`: invalid type: string \"high\", expected a number or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto r = json::check_document(Json::parse(c.spec), spec_record());
    // A spec that passes by mistake yields "passed", which matches no expected text, so the case
    // fails without calling error() on a success.
    EXPECT_EQ(r ? "passed" : r.error(), c.error);
  }
  // The root has no member path, so the message starts directly with the type instead of a quoted
  // name.
  EXPECT_EQ(json::check_document(Json::array(), spec_record()).error(),
            "invalid type: sequence, expected struct VideoSpec");
}

TEST(ClipDocument, ShiftMovesEveryTimelineTimeAndNoSourceTimeOrLength) {
  Json spec = Json::parse(R"({"fps":30,"singleClipCaptionSourceStartMs":100,
    "segments":[{"sourceStartMs":100,"sourceEndMs":900,"targetDurationMs":800,
      "markers":[{"atMs":10}],"effects":[{"startMs":20.7,"durationMs":5,"params":{"startMs":1}}],
      "reframe":{"focusKeyframes":[{"atMs":30}],"layoutPlan":[{"startMs":40,"endMs":"50"}]}}],
    "captions":[{"items":[{"startMs":60,"endMs":70,"timestampMs":null,"words":[{"startMs":61,"endMs":62}]}]}],
    "elements":[{"startMs":80,"endMs":90}],"transitions":[{"durationMs":300}],
    "soundEffects":[{"offsetMs":5,"durationMs":7}],"unknownMember":{"startMs":1}})");
  // Changes the document in place. Which times move depends on the record and the member's place
  // in it, not on its name: `offsetMs` goes from 5 to 1005, while `startMs` inside `params` or
  // under an unknown member stays 1.
  shift_marked_times_later(spec, spec_record(), 1000);
  // Comparing whole documents also catches a change to something that should stay. The effect
  // start loses its fraction, 20.7 + 1000 giving 1020 and not 1021, and a marked time that is no
  // number, the string "50" or a null, is left as it is.
  EXPECT_EQ(spec, Json::parse(R"({"fps":30,"singleClipCaptionSourceStartMs":100,
    "segments":[{"sourceStartMs":100,"sourceEndMs":900,"targetDurationMs":800,
      "markers":[{"atMs":1010}],"effects":[{"startMs":1020,"durationMs":5,"params":{"startMs":1}}],
      "reframe":{"focusKeyframes":[{"atMs":1030}],"layoutPlan":[{"startMs":1040,"endMs":"50"}]}}],
    "captions":[{"items":[{"startMs":1060,"endMs":1070,"timestampMs":null,"words":[{"startMs":1061,"endMs":1062}]}]}],
    "elements":[{"startMs":1080,"endMs":1090}],"transitions":[{"durationMs":300}],
    "soundEffects":[{"offsetMs":1005,"durationMs":7}],"unknownMember":{"startMs":1}})"));

  // Backwards the times stop at 0.
  Json marker = Json::parse(R"({"atMs":30})");
  // A nested part can be shifted alone when given its own record. Here 30 - 50 would be -20, which
  // is held at 0.
  shift_marked_times_earlier(marker, clip_document_record("Marker"), 50);
  EXPECT_EQ(marker["atMs"], 0);
}

}  // namespace
}  // namespace qv::project_files
