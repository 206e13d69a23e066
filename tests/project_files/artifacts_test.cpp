#include <gtest/gtest.h>

#include "project_files/artifacts.h"
#include "task_store/document_files.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;

using testing::AppDataTest;
using testing::write_text;

TEST(FindEditingSegment, RulesInOrder) {
  const Json segments = Json::parse(R"([
    {"id": "s0", "start_sec": 10.25, "end_sec": 20},
    {"id": "s1", "start_sec": 10.2, "end_sec": 19.8},
    {"id": "s2", "highlightId": "h2", "start_sec": 50, "end_sec": 60},
    {"id": "s3", "start_sec": 20, "end_sec": 30}
  ])");
  struct Case {
    const char* name;
    const char* highlight;
    std::size_t position;
    const char* expected_id;  // nullptr: none
  };
  const Case cases[] = {
      {"id matches highlightId", R"({"id": "h2", "start_sec": 0, "end_sec": 1})", 0, "s2"},
      {"id matches segment id", R"({"id": "s3"})", 0, "s3"},
      {"near times beat earlier overlap", R"({"start_sec": 10, "end_sec": 20})", 0, "s1"},
      {"overlap when times differ by 0.25", R"({"start_sec": 10, "end_sec": 10.5})", 3, "s0"},
      {"touching is not overlap; position", R"({"start_sec": 60, "end_sec": 70})", 3, "s3"},
      {"beyond the last position", R"({"start_sec": 60, "end_sec": 70})", 4, nullptr},
      {"unknown id falls through to times", R"({"id": "zz", "start_sec": 20.1, "end_sec": 29.9})", 0, "s3"},
  };
  const auto& items = segments.get_ref<const Json::array_t&>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json* found = find_editing_segment(Json::parse(c.highlight), c.position, items);
    if (c.expected_id == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->at("id"), c.expected_id);
    }
  }
}

TEST(BuildArtifactBundle, FillsOnlyEmptyMembers) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* highlight;
    const char* editing;
    const char* expected_manifest;
  };
  const Case cases[] = {
      {"empty sessions filled", R"({"sessions": []})", R"({"sessions": [1, 2]})", "null",
       R"({"sessions": [1, 2]})"},
      {"non-empty sessions kept", R"({"sessions": [9]})", R"({"sessions": [1, 2]})", "null", R"({"sessions": [9]})"},
      {"array manifest unchanged", R"([1])", R"({"highlights": [1]})", R"({"segments": [1]})", R"([1])"},
      {"empty editing segments fill nothing", R"({})", "null", R"({"segments": []})", R"({})"},
      {"string member replaced", R"({"editing_segments": "x"})", "null", R"({"segments": [{"id": 1}]})",
       R"({"editing_segments": [{"id": 1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto optional_of = [](const char* text) {
      Json v = Json::parse(text);
      return v.is_null() ? std::optional<Json>() : std::optional<Json>(v);
    };
    auto bundle = build_artifact_bundle(Json::parse(c.manifest), optional_of(c.highlight), optional_of(c.editing));
    EXPECT_EQ(bundle.manifest, Json::parse(c.expected_manifest));
  }
}

TEST(ReadHighlightScript, ExportDocument) {
  const Json manifest = Json::parse(R"({"schema_version": null, "highlights": [{"id": "m"}], "sessions": [1]})");
  const Json script = Json::parse(R"({"highlights": [], "sessions": [2]})");
  const Json editing = Json::parse(R"({"segments": [{"highlight_id": "m", "x": 1}]})");
  Json doc = read_highlight_script(manifest, script, editing);
  EXPECT_EQ(doc.dump(),
            R"({"duration_sec":null,"editing_segments":[{"highlight_id":"m","x":1}],)"
            R"("highlights":[{"editing_segment":{"highlight_id":"m","x":1},"id":"m"}],"job_id":null,)"
            R"("schema_version":null,"sessions":[1],"source_filename":null})");

  Json plain = read_highlight_script(Json::parse(R"({"highlights": ["text", 5]})"), std::nullopt, std::nullopt);
  EXPECT_EQ(plain["schema_version"], "1.0");
  EXPECT_EQ(plain["highlights"], Json::parse(R"(["text", 5])"));
}

class LoadTaskArtifacts : public AppDataTest {};

TEST_F(LoadTaskArtifacts, ErrorsAndMerge) {
  EXPECT_EQ(load_task_artifacts(*store_, "missing").error(), "Task not found");

  ClipTask task = add_task("t1", root_ / "v.mp4");
  EXPECT_EQ(load_task_artifacts(*store_, "t1").error(), "Manifest not downloaded yet");

  task.manifestPath = (root_ / "manifest.json").string();
  task.highlightScriptPath = (root_ / "missing-script.json").string();
  ASSERT_TRUE(store_->insert_task(task));
  write_text(root_ / "manifest.json", R"({"sessions": [], "highlights": [{"id": "a"}]})");
  EXPECT_EQ(load_task_artifacts(*store_, "t1").error(), app::read_json_value(root_ / "missing-script.json").error());

  write_text(root_ / "missing-script.json", R"({"sessions": [{"s": 1}, {"s": 2}]})");
  auto bundle = load_task_artifacts(*store_, "t1");
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->manifest["sessions"].size(), 2u);
  EXPECT_EQ(json::to_compact(*bundle),
            R"({"manifest":{"highlights":[{"id":"a"}],"sessions":[{"s":1},{"s":2}]},)"
            R"("highlightScript":{"sessions":[{"s":1},{"s":2}]},"editingScript":null})");
}

}  // namespace
}  // namespace qv::project_files
