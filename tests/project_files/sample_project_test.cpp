/*
 * Installs a small handmade sample project into the test's private data folder and checks the task
 * record, the copied documents, the media video and the rendered clip. SetUp writes the resource
 * tree before each test. The tests then change either that tree or the installed copy and install
 * again, to see whether the task is reused, its clip restored or a new task made. The failing
 * installs also check that no task is stored.
 */
#include <gtest/gtest.h>

#include "sample_project.h"
#include "test_env.h"

namespace qv::app {
namespace {

using project_files::testing::AppDataTest;
using project_files::testing::FakeRenderQueue;
using project_files::testing::read_text;
using project_files::testing::write_text;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A small fixture of the layout the resource folder ships.
class SampleProject : public AppDataTest {
 protected:
  // The base has to run first, since it sets the root folder that the fixture path is built on.
  void SetUp() override {
    AppDataTest::SetUp();
    fixture_ = root_ / "resources" / "sample-project" / "v1";
    write_text(fixture_ / "quorvane-sample-fortnite.mp4", "sample video");
    write_text(fixture_ / "artifacts" / "manifest.json", R"({"highlights": [{"id": "clip-001"}, {"id": "clip-002"}]})");
    write_text(fixture_ / "artifacts" / "video-spec.json", R"({"segments": []})");
    write_text(fixture_ / "artifacts" / "nested" / "deep.json", "{}");
    write_text(fixture_ / "artifacts" / "thumbnails" / "cover-1.jpg", std::string(200, 'c'));
    // Four kinds of entry: a text path from another place, a path that is a number, an entry
    // without a path, and one that is no object. Just the first can be pointed at the copied
    // picture.
    write_text(fixture_ / "artifacts" / "thumbnails" / "project-cover.json",
               R"([{"key":"project-cover-0","path":"/elsewhere/cover-1.jpg","error":null},)"
               R"({"key":"b","path":5},{"key":"c"},"text"])");
    write_text(fixture_ / "rendered" / "clip-002" / "master.mp4", "fixture master");
  }
  Result<ClipTask> install() { return install_sample_project(fixture_, *store_, queue_); }
  // The clip id is fixed because the fixture brings a single rendered clip; the folder above it is
  // the task's id.
  fs::path master(const std::string& id) const { return data_dir() / "rendered-clips" / id / "clip-002" / "master.mp4"; }

  fs::path fixture_;
  FakeRenderQueue queue_;
};

TEST_F(SampleProject, InstallsOnceAndReuses) {
  auto first = install();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, "completed");
  // The count comes from the two highlights in the fixture's manifest, not from the single
  // rendered clip.
  EXPECT_EQ(first->message, "2 clips ready");
  EXPECT_EQ(first->projectOrigin, "sample");
  EXPECT_EQ(first->sampleVersion, 1u);
  EXPECT_EQ(first->progress, 1.0);
  EXPECT_FALSE(first->editingScriptPath);
  EXPECT_FALSE(first->productionPreferences.autoRender);
  EXPECT_TRUE(first->productionPreferences.introTitle);
  // The video is kept in a folder per sample version, outside the task folder and under another
  // file name than in the resources. Source and preview both point at this one copy.
  const fs::path media = data_dir() / "sample-project" / "v1" / "Quorvane Sample - Fortnite.mp4";
  EXPECT_EQ(first->sourceVideoPath, media.string());
  EXPECT_EQ(first->previewVideoPath, media.string());
  const fs::path task = task_dir(first->localId);
  EXPECT_EQ(first->manifestPath, (task / "manifest.json").string());
  EXPECT_TRUE(fs::exists(task / "nested" / "deep.json"));
  // The path now names the picture in the task's folder, and the other three entries come through
  // unchanged. The keys stand in alphabetical order because the JSON library sorts the keys of an
  // object.
  EXPECT_EQ(read_text(task / "thumbnails" / "project-cover.json"),
            R"([{"error":null,"key":"project-cover-0","path":)" + Json((task / "thumbnails" / "cover-1.jpg").string()).dump() +
                R"(},{"key":"b","path":5},{"key":"c"},"text"])");
  ASSERT_EQ(queue_.states.size(), 1u);
  EXPECT_EQ(queue_.states[0].status, "ready");
  EXPECT_EQ(queue_.states[0].output_path, master(first->localId).string());

  // A missing master alone does not make a new task: the second install keeps the id and creation
  // time and copies the master back.
  fs::remove(master(first->localId));
  auto second = install();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->localId, first->localId);
  EXPECT_EQ(second->createdAt, first->createdAt);
  EXPECT_EQ(store_->list_tasks().size(), 1u);
  EXPECT_EQ(read_text(master(first->localId)), "fixture master");
}

TEST_F(SampleProject, KeepsAMasterTheUserRenderedAgain) {
  auto first = install();
  ASSERT_TRUE(first);
  write_text(master(first->localId), "user's own render");
  // Clearing the states makes a new registration visible. The list stays empty, so an install that
  // finds a master in place leaves both the file and the queue alone.
  queue_.states.clear();
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(master(first->localId)), "user's own render");
  EXPECT_TRUE(queue_.states.empty());
}

TEST_F(SampleProject, InstallsAfreshWhenTheMediaIsGone) {
  auto first = install();
  ASSERT_TRUE(first);
  // The changed fixture text lets the check below tell a fresh copy from a leftover of the first
  // install.
  write_text(fixture_ / "quorvane-sample-fortnite.mp4", "newer sample video");
  fs::remove(first->sourceVideoPath);
  auto second = install();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->localId, first->localId);
  EXPECT_EQ(store_->list_tasks().size(), 2u);
  EXPECT_EQ(read_text(second->sourceVideoPath), "newer sample video");

  // An existing media video is never replaced.
  write_text(second->sourceVideoPath, "kept");
  // A second record with another sample version points at the same video; the install that follows
  // must still leave the file's content as it is.
  ClipTask other = *second;
  other.localId = "other";
  other.sampleVersion = 2;
  ASSERT_TRUE(store_->insert_task(other));
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(second->sourceVideoPath), "kept");
}

// The link stands where the media folder would be made. The install has to stop before it copies
// anything, so the folder behind the link stays empty and no task is stored.
TEST_F(SampleProject, MediaFolderPlantedAsALinkIsRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(data_dir() / "sample-project");
  fs::create_directory_symlink(outside, data_dir() / "sample-project" / "v1");
  EXPECT_EQ(install().error(), "Unable to create Sample Project media directory: " +
                                   (data_dir() / "sample-project" / "v1").string() + " is a symbolic link, not a folder");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(store_->list_tasks().empty());
}

// A missing manifest is noticed before the media folder is made. A cover index that is an object
// instead of an array fails later, but still before the task is stored. With neither an index nor
// a rendered clip the install succeeds, so both are optional, and the render queue is not called.
TEST_F(SampleProject, IncompleteFixtureAndBrokenIndex) {
  fs::remove(fixture_ / "artifacts" / "manifest.json");
  EXPECT_EQ(install().error(), "Sample Project resources are incomplete at " + fixture_.string());
  EXPECT_FALSE(fs::exists(data_dir() / "sample-project"));

  // An empty object is enough to count as a manifest, which lets the install get as far as the
  // cover index.
  write_text(fixture_ / "artifacts" / "manifest.json", "{}");
  write_text(fixture_ / "artifacts" / "thumbnails" / "project-cover.json", R"({"a": 1})");
  auto broken = install();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Unable to read Sample Project cover index: ")) << broken.error();
  EXPECT_TRUE(store_->list_tasks().empty());

  fs::remove(fixture_ / "artifacts" / "thumbnails" / "project-cover.json");
  fs::remove_all(fixture_ / "rendered");
  queue_.set_calls = 0;
  ASSERT_TRUE(install());
  EXPECT_EQ(queue_.set_calls, 0);
}

}  // namespace
}  // namespace qv::app
