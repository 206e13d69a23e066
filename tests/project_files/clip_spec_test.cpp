#include <gtest/gtest.h>

#include "project_files/clip_captions.h"
#include "project_files/clip_video_spec.h"
#include "project_files/edit_project.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;

using testing::AppDataTest;
using testing::FakePlayback;
using testing::FakeStyleChooser;
using testing::read_text;
using testing::write_text;

Json items_of(const Json& spec) {
  Json out = Json::array();
  for (const auto& track : spec["captions"]) out.push_back(track["items"]);
  return out;
}

TEST(RebaseCaptionItems, CutsToTheClipWindow) {
  Json spec = Json::parse(R"({"captions": [
    {"id": "a", "items": [
      {"startMs": 500, "endMs": 1500, "timestampMs": 9, "words": [1]},
      {"startMs": 2500, "endMs": 4000},
      {"startMs": 200, "endMs": 1000},
      {"startMs": 3000, "endMs": 3500},
      {"startMs": 1200.9, "endMs": "1300"},
      {"startMs": 1900, "endMs": 2600, "words": [{"startMs": 1900, "endMs": 2100}, {"startMs": 2500, "endMs": 2600}]}]},
    {"id": "b", "items": [{"startMs": 100}]},
    {"id": "c"}]})");
  EXPECT_TRUE(rebase_caption_items(spec, 1000, 2000));
  EXPECT_EQ(spec["captions"].size(), 1u);
  EXPECT_EQ(items_of(spec), Json::parse(R"([[
    {"startMs": 0, "endMs": 500, "timestampMs": 0, "words": [1]},
    {"startMs": 1500, "endMs": 2000, "timestampMs": 1500},
    {"startMs": 900, "endMs": 1600, "timestampMs": 900, "words": [{"startMs": 900, "endMs": 1100}, {"startMs": 1500, "endMs": 1600}]}]])"));

  Json only_bad = Json::parse(R"({"captions": [{"items": [{"startMs": 1}]}]})");
  EXPECT_FALSE(rebase_caption_items(only_bad, 0, 10));
  EXPECT_EQ(only_bad["captions"], Json::array());

  Json object_captions = Json::parse(R"({"captions": {"items": []}})");
  EXPECT_FALSE(rebase_caption_items(object_captions, 0, 10));
  EXPECT_EQ(object_captions["captions"], Json::parse(R"({"items": []})"));
}

TEST(BuildCaptionItems, IdsGapsAndWordClamping) {
  Json record = Json::parse(R"({"transcript": [
    {"text": " Hello there ", "local_start_ms": 1000, "local_end_ms": 3000, "confidence": 0.5, "words": [
      {"word": "in", "source_start_ms": 60500, "source_end_ms": 61500},
      {"word": "late", "source_start_ms": 62500, "source_end_ms": 64000, "confidence": 1},
      {"word": "early", "source_start_ms": 59000, "source_end_ms": 60500},
      {"word": 5, "text": "number", "source_start_ms": 61000, "source_end_ms": 61200},
      {"text": " alt ", "source_start_ms": 61000, "source_end_ms": 61200}]},
    {"text": "   ", "local_start_ms": 0, "local_end_ms": 10},
    {"text": "same", "local_start_ms": 2000, "local_end_ms": 2000},
    {"text": "ok", "local_start_ms": 5, "local_end_ms": 9.7}]})");
  auto items = build_caption_items(record, 60000);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Json(items[0]), Json::parse(R"({"id": "caption-001", "text": "Hello there", "startMs": 1000,
    "endMs": 3000, "timestampMs": 1000, "confidence": 0.5, "enabled": true, "words": [
      {"text": "in", "startMs": 1000, "endMs": 1500, "confidence": null},
      {"text": "late", "startMs": 2500, "endMs": 3000, "confidence": 1},
      {"text": "alt", "startMs": 1000, "endMs": 1200, "confidence": null}]})"));
  EXPECT_EQ(items[1]["id"], "caption-004");
  EXPECT_FALSE(items[1].contains("words"));

  Json many = Json::parse(R"({"transcript": []})");
  for (int i = 0; i < 1000; ++i) many["transcript"].push_back({{"text", "x"}, {"local_start_ms", 0}, {"local_end_ms", 1}});
  EXPECT_EQ(build_caption_items(many, 0).back()["id"], "caption-1000");
}

TEST(IntroTitle, ElementFromFirstSegment) {
  struct Case {
    const char* name;
    const char* segment;
    std::uint64_t end_ms;
    double y;
  };
  const Case cases[] = {
      {"long clip capped", R"({"targetDurationMs": 3000})", 2400, 0.18},
      {"short clip raised", R"({"targetDurationMs": 300})", 500, 0.18},
      {"text duration", R"({"targetDurationMs": "3000"})", 2200, 0.18},
      {"secondary region", R"({"targetDurationMs": 1000.9, "reframe": {"secondaryRegion": {}}})", 1000, 0.22},
      {"null secondary region", R"({"reframe": {"secondaryRegion": null}})", 2200, 0.18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json element = intro_title_element(Json::parse(c.segment), "Ace");
    EXPECT_EQ(element["endMs"], c.end_ms);
    EXPECT_EQ(element["position"]["y"], c.y);
    EXPECT_EQ(element["style"]["shadow"]["blur"], 20);
  }
}

class ClipSpecFiles : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    task_ = add_task("t1", root_ / "v.mp4");
    write_text(task_dir("t1") / "video-spec.json", R"({
      "projectId": "p1", "brand": {"segmentHeaderEnabled": false}, "other": [1],
      "segments": [
        {"id": "c1", "title": "One", "sourceStartMs": 0, "targetDurationMs": 12000.7},
        {"id": "c2", "title": "Two", "sourceStartMs": 40000, "targetDurationMs": 8000},
        {"id": "c3", "title": "Three", "sourceStartMs": 90000, "targetDurationMs": -5}],
      "captions": [{"id": "t", "items": [{"startMs": 12500, "endMs": 13000}, {"startMs": 100, "endMs": 900}]}]})");
  }
  Result<fs::path> load(std::string_view clip) { return load_clip_video_spec(task_, "t1", clip, chooser_); }

  ClipTask task_;
  FakeStyleChooser chooser_;
};

TEST_F(ClipSpecFiles, DerivesTheClipSpec) {
  auto path = load("c2");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, task_dir("t1") / "clips" / "c2" / "video-spec.json");
  Json spec = app::read_json_value(*path).value();
  EXPECT_EQ(spec["projectId"], "p1-c2");
  EXPECT_EQ(spec["segments"].size(), 1u);
  EXPECT_EQ(spec["segments"][0]["id"], "c2");
  EXPECT_EQ(items_of(spec), Json::parse(R"([[{"startMs": 500, "endMs": 1000, "timestampMs": 500}]])"));
  EXPECT_EQ(spec["singleClipCaptionSourceStartMs"], 40000);
  EXPECT_EQ(spec["other"], Json::parse("[1]"));
  EXPECT_EQ(read_text(*path), app::read_text_file(*path).value());  // pretty, sorted: stable on reread
  EXPECT_EQ(read_text(*path).substr(0, 12), "{\n  \"brand\":");
}

TEST_F(ClipSpecFiles, FindsTheClipThroughTheManifest) {
  write_text(task_dir("t1") / "manifest.json", R"({"highlights": [{"id": "h1"}, {"id": "h2"}, {"id": "h3"}]})");
  task_.manifestPath = (task_dir("t1") / "manifest.json").string();
  auto path = load("h3");
  ASSERT_TRUE(path) << path.error();
  Json spec = app::read_json_value(*path).value();
  EXPECT_EQ(spec["segments"][0]["id"], "c3");
  EXPECT_EQ(spec["captions"], Json::array());  // window of length 0 keeps nothing
  EXPECT_FALSE(spec.contains("singleClipCaptionSourceStartMs"));

  EXPECT_EQ(load("h9").error(), "Local analysis artifacts do not contain this clip");
  write_text(task_dir("t1") / "manifest.json", "{broken");
  EXPECT_EQ(load("c1").error(), app::read_json_value(task_dir("t1") / "manifest.json").error());
}

TEST_F(ClipSpecFiles, TaskSpecChoiceAndMissingFiles) {
  task_.editedVideoSpecPath = (root_ / "gone.json").string();
  task_.videoSpecPath = (root_ / "also-gone.json").string();
  EXPECT_EQ(read_task_video_spec(task_, "t1").value(), task_dir("t1") / "video-spec.json");
  write_text(root_ / "also-gone.json", "{}");
  EXPECT_EQ(read_task_video_spec(task_, "t1").value(), root_ / "also-gone.json");

  fs::remove(task_dir("t1") / "video-spec.json");
  task_.videoSpecPath.reset();
  EXPECT_EQ(read_task_video_spec(task_, "t1").error(), "video-spec.json not downloaded; refresh analysis results first");
  EXPECT_EQ(load("c1").error(), "Local analysis artifacts do not contain this clip");
  EXPECT_EQ(choose_video_spec_file("t1", "c1").error(),
            "Single-clip video spec for c1 is not available; open the clip editor first");
}

TEST_F(ClipSpecFiles, EmptyClipSpecIsDerivedAgainAndEditedSpecIsPreferred) {
  const fs::path clip_dir = task_dir("t1") / "clips" / "c1";
  write_text(clip_dir / "video-spec.json", "");
  ASSERT_TRUE(load("c1"));
  EXPECT_EQ(app::read_json_value(clip_dir / "video-spec.json").value()["projectId"], "p1-c1");
  EXPECT_EQ(choose_video_spec_file("t1", "c1").value(), clip_dir / "video-spec.json");
  write_text(clip_dir / "edited-video-spec.json", "{}");
  EXPECT_EQ(choose_video_spec_file("t1", "c1").value(), clip_dir / "edited-video-spec.json");
}

TEST_F(ClipSpecFiles, ClipIdsSharingAFolderAreRefused) {
  ASSERT_TRUE(load("c1"));
  // "c1 " would be trimmed by validation; "c1#" sanitises to the same folder.
  auto other = load("c1#");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Clip folder c1 belongs to clip c1");
  EXPECT_FALSE(choose_video_spec_file("t1", "c1#"));
  EXPECT_TRUE(choose_video_spec_file("t1", "c1"));
}

TEST_F(ClipSpecFiles, IntroTitleConversion) {
  const fs::path spec_path = root_ / "spec.json";
  struct Case {
    const char* name;
    const char* spec;
    bool intro_title;
    bool rewritten;
    const char* expected_elements;  // nullptr: left as it was
  };
  const Case cases[] = {
      {"title added", R"({"brand": {"segmentHeaderEnabled": true}, "elements": [{"type": "logo"}],
        "segments": [{"title": "  Ace clutch  ", "targetDurationMs": 3000}]})", true, true, "intro"},
      {"title highlight", R"({"brand": {"segmentHeaderEnabled": true}, "elements": [{"type": "logo"}],
        "segments": [{"title": "HIGHLIGHT"}]})", true, true, R"([{"type": "logo"}])"},
      {"existing intro", R"({"brand": {"segmentHeaderEnabled": true}, "elements": [{"type": "intro_title"}],
        "segments": [{"title": "Ace"}]})", true, true, R"([{"type": "intro_title"}])"},
      {"not wanted", R"({"brand": {"segmentHeaderEnabled": true}, "segments": [{"title": "Ace"}]})", false, true,
       nullptr},
      {"header off", R"({"brand": {"segmentHeaderEnabled": false}, "segments": [{"title": "Ace"}]})", true, false,
       nullptr},
      {"header missing", R"({ "segments" : [{"title": "Ace"}] })", true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(spec_path, c.spec);
    ASSERT_TRUE(apply_clip_intro_title(spec_path, c.intro_title));
    if (!c.rewritten) {
      EXPECT_EQ(read_text(spec_path), c.spec);
      continue;
    }
    Json spec = app::read_json_value(spec_path).value();
    EXPECT_EQ(spec["brand"]["segmentHeaderEnabled"], false);
    if (c.expected_elements == nullptr) {
      EXPECT_FALSE(spec.contains("elements"));
    } else if (std::string_view(c.expected_elements) == "intro") {
      ASSERT_EQ(spec["elements"].size(), 1u);
      EXPECT_EQ(spec["elements"][0]["text"], "Ace clutch");
      EXPECT_EQ(spec["elements"][0]["endMs"], 2400);
    } else {
      EXPECT_EQ(spec["elements"], Json::parse(c.expected_elements));
    }
  }
}

TEST_F(ClipSpecFiles, CaptionRefreshFromUnderstanding) {
  write_text(task_dir("t1") / "single-clip-understanding.json", R"({"clips": [
    {"clip_id": "c3", "source_start_ms": 90000, "transcript": [
      {"text": "go", "local_start_ms": 0, "local_end_ms": 400}]}]})");
  auto path = load("c3");
  ASSERT_TRUE(path) << path.error();
  Json spec = app::read_json_value(*path).value();
  EXPECT_EQ(spec["singleClipCaptionSourceStartMs"], 90000);
  EXPECT_EQ(spec["captions"][0]["presetId"], "popular-02-singback-green");
  EXPECT_EQ(spec["captions"][0]["templateId"], "zivudorarizo-popular");
  EXPECT_EQ(spec["captions"][0]["items"][0]["id"], "caption-001");
  ASSERT_EQ(chooser_.seen.size(), 1u);
  EXPECT_EQ(chooser_.seen[0]["clip_id"], "c3");

  // A spec that already has caption items is left alone.
  write_text(task_dir("t1") / "single-clip-understanding.json", R"({"clips": [
    {"clip_id": "c3", "transcript": [{"text": "other", "local_start_ms": 0, "local_end_ms": 9}]}]})");
  const std::string before = read_text(*path);
  ASSERT_TRUE(load("c3"));
  EXPECT_EQ(read_text(*path), before);
}

class EditProjects : public ClipSpecFiles {
 protected:
  Result<EditProjectBundle> load_project(std::string_view id, std::optional<std::string_view> clip) {
    return load_edit_project(*store_, EditProjectServices{&scope_, playback_, chooser_}, id, clip);
  }
  app::MemoryAssetScope scope_;
  FakePlayback playback_;
};

TEST_F(EditProjects, ValidationTexts) {
  const Json good = Json::parse(R"({"spec": {}})");
  struct Case {
    const char* name;
    const char* local_id;
    std::optional<std::string_view> clip;
    const char* project;
    const char* error;
  };
  const Case cases[] = {
      {"blank id", "  ", std::nullopt, R"({"spec": {}})", "缺少本机任务 ID"},
      {"unknown task", "nope", std::nullopt, R"({"spec": {}})", "任务不存在"},
      {"tab in clip id", "t1", "a\tb", R"({"spec": {}})", "Invalid clip ID"},
      {"no spec", "t1", std::nullopt, R"({"x": 1})", "编辑工程缺少有效的 VideoSpec"},
      {"array spec", "t1", std::nullopt, R"({"spec": []})", "编辑工程缺少有效的 VideoSpec"},
      {"null spec", "t1", std::nullopt, R"({"spec": null})", "编辑工程缺少有效的 VideoSpec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_edit_project(*store_, c.local_id, c.clip, Json::parse(c.project));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_EQ(load_project("nope", std::nullopt).error(), "任务不存在");
  EXPECT_FALSE(fs::exists(task_dir("t1") / "edit-project.json"));
}

TEST_F(EditProjects, TaskModeSaveThenLoad) {
  auto first = load_project(" t1 ", "   ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->clip_id);
  EXPECT_TRUE(first->edit_project.is_null());
  EXPECT_EQ(first->edit_project_path, (task_dir("t1") / "edit-project.json").string());
  EXPECT_TRUE(scope_.is_allowed(root_ / "v.mp4"));

  auto saved = save_edit_project(*store_, "t1", std::nullopt, Json::parse(R"({"z": 1, "spec": {"b": 1, "a": 2}})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(task_dir("t1") / "edit-project.json"), "{\n  \"spec\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"z\": 1\n}");
  auto task = store_->find_task("t1");
  EXPECT_EQ(task->editedVideoSpecPath, (task_dir("t1") / "edited-video-spec.json").string());

  auto second = load_project("t1", std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->edit_project["z"], 1);
  EXPECT_EQ(second->video_spec, Json::parse(R"({"a": 2, "b": 1})"));
  EXPECT_EQ(second->playback_video_url, first->playback_video_url);
  auto text = json::to_compact(*second);
  EXPECT_TRUE(text.starts_with(R"({"clipId":null,"videoSpec":{"a":2,"b":1},"editProject":{"spec")")) << text;
}

TEST_F(EditProjects, ClipModeRebaseOnFirstOpen) {
  write_text(task_dir("t1") / "clips" / "c9" / "video-spec.json", R"({
    "singleClipCaptionSourceStartMs": 15000,
    "segments": [{"id": "s", "sourceStartMs": 15000, "sourceEndMs": 35000, "targetDurationMs": 20000,
                  "markers": [{"atMs": 2000}, {"atMs": -300}, {"atMs": 12.9}, {"atMs": "7"}]},
                 {"id": "t", "markers": [{"atMs": 1}]}],
    "elements": [{"startMs": 1000, "endMs": 3000}],
    "captions": [{"items": [{"startMs": 500, "endMs": 900, "timestampMs": 500, "words": [{"startMs": 600, "endMs": 900}]}]}],
    "soundEffects": [{"segmentId": "other", "offsetMs": 100}, {"segmentId": "s", "offsetMs": 100}]})");
  write_text(task_dir("t1") / "single-clip-understanding.json",
             R"({"clips": [{"clip_id": "c9", "source_start_ms": 10000, "source_end_ms": 40000}]})");
  auto bundle = load_project("t1", "c9");
  ASSERT_TRUE(bundle) << bundle.error();
  const Json& spec = bundle->video_spec;
  EXPECT_EQ(spec["segments"][0]["sourceStartMs"], 10000);
  EXPECT_EQ(spec["segments"][0]["sourceEndMs"], 40000);
  EXPECT_EQ(spec["segments"][0]["targetDurationMs"], 30000);
  EXPECT_EQ(spec["segments"][0]["markers"], Json::parse(R"([{"atMs": 7000}, {"atMs": 5000}, {"atMs": 5012}, {"atMs": "7"}])"));
  EXPECT_EQ(spec["segments"][1], Json::parse(R"({"id": "t", "markers": [{"atMs": 1}]})"));
  EXPECT_EQ(spec["elements"], Json::parse(R"([{"startMs": 6000, "endMs": 8000}])"));
  // The words move with their item.
  EXPECT_EQ(items_of(spec), Json::parse(R"([[{"startMs": 5500, "endMs": 5900, "timestampMs": 5500,
    "words": [{"startMs": 5600, "endMs": 5900}]}]])"));
  EXPECT_EQ(spec["singleClipCaptionSourceStartMs"], 10000);
  EXPECT_EQ(spec["soundEffects"], Json::parse(R"([{"segmentId": "other", "offsetMs": 100}, {"segmentId": "s", "offsetMs": 5100}])"));
  EXPECT_EQ(bundle->clip_id, "c9");
  EXPECT_EQ(app::read_json_value(task_dir("t1") / "clips" / "c9" / "video-spec.json").value(), spec);

  // Widened once: the next load finds nothing to widen.
  const std::string after = read_text(task_dir("t1") / "clips" / "c9" / "video-spec.json");
  ASSERT_TRUE(load_project("t1", "c9"));
  EXPECT_EQ(read_text(task_dir("t1") / "clips" / "c9" / "video-spec.json"), after);
}

TEST_F(EditProjects, RebaseConditions) {
  write_text(task_dir("t1") / "single-clip-understanding.json",
             R"({"clips": [{"clip_id": "c", "source_start_ms": 10000, "source_end_ms": 40000}]})");
  struct Case {
    const char* name;
    const char* segment;
    bool rebased;
  };
  const Case cases[] = {
      {"starts before clip", R"({"sourceStartMs": 9000, "sourceEndMs": 20000})", false},
      {"ends after clip", R"({"sourceStartMs": 11000, "sourceEndMs": 41000})", false},
      {"as long as clip", R"({"sourceStartMs": 10000, "sourceEndMs": 40000})", false},
      {"no start: at clip start", R"({"sourceEndMs": 20000})", true},
      {"no end: empty segment", R"({"sourceStartMs": 12000})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json spec = {{"segments", Json::array({Json::parse(c.segment)})}};
    auto rebased = rebase_clip_video_spec("t1", "c", spec);
    ASSERT_TRUE(rebased) << rebased.error();
    EXPECT_EQ(*rebased, c.rebased);
  }
  Json unknown = {{"segments", Json::array({Json::parse(R"({"sourceStartMs": 12000})")})}};
  EXPECT_FALSE(rebase_clip_video_spec("t1", "other", unknown).value());
}

TEST_F(EditProjects, ClipModeSave) {
  auto saved = save_edit_project(*store_, "t1", " c5 ", Json::parse(R"({"spec": {"x": 1}})"));
  ASSERT_TRUE(saved) << saved.error();
  const fs::path clip_dir = task_dir("t1") / "clips" / "c5";
  EXPECT_EQ(saved->edit_project_path, (clip_dir / "edit-project.json").string());
  EXPECT_EQ(saved->clip_id, "c5");
  EXPECT_EQ(read_text(clip_dir / "edited-video-spec.json"), "{\n  \"x\": 1\n}");
  EXPECT_FALSE(store_->find_task("t1")->editProjectPath);
  // Another id that lands on the same folder does not overwrite it.
  EXPECT_EQ(save_edit_project(*store_, "t1", "c5?", Json::parse(R"({"spec": {}})")).error(),
            "Clip folder c5 belongs to clip c5");
}

}  // namespace
}  // namespace qv::project_files
