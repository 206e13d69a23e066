// The thumbnail paths with the real media core on a video made by ffmpeg, and
// the sample project installed from the fixture the build generated.
#include <gtest/gtest.h>

#include "project_files/artifacts.h"
#include "project_files/core_thumbnails.h"
#include "project_files/project_cover.h"
#include "project_files/task_thumbnails.h"
#include "quorvane/platform/process.h"
#include "sample_project.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;
using testing::AppDataTest;
using testing::FakeRenderQueue;

// The check does not stop the test: a process that could not start reports its error and gives an
// empty text, while one that ends badly reports its stderr and still gives back what it printed.
std::string run(std::vector<std::string> argv) {
  auto out = platform::run_process(platform::SpawnOptions{std::move(argv)});
  EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error());
  return out ? out->stdout_text : "";
}

// Passes each request on to the real extractor and counts it first, so a failed extraction counts
// too. An unchanged count is how the tests tell that a stored frame was reused.
class CountingCore final : public ThumbnailExtractor {
 public:
  Result<void> extract_thumbnail(const fs::path& input, const fs::path& output, double time_sec, int size) override {
    ++calls;
    return core.extract_thumbnail(input, output, time_sec, size);
  }
  CoreThumbnailExtractor core;
  int calls = 0;
};

class RealCore : public AppDataTest {
 protected:
  app::MemoryAssetScope scope_;
  FakeRenderQueue queue_;
  CountingCore extractor_;
};

TEST_F(RealCore, ThumbnailsAreJpegsOfTheAskedSizeAndAreReused) {
  const fs::path video = root_ / "source.mp4";
  // A 4:3 picture lasting two seconds, so that both requested times, 0.5 and 1.5, fall inside the
  // video.
  run({QV_FFMPEG, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
       "-pix_fmt", "yuv420p", "-c:v", "libx264", video.string()});
  add_task("t1", video, "");
  // The first item asks for size 200 and the second gives none, which leaves the size to the
  // command's default.
  const EnsureTaskThumbnailsRequest request{
      "t1", {{"small", 0.5, 200, std::nullopt, std::nullopt}, {"late", 1.5, std::nullopt, std::nullopt, std::nullopt}}};
  auto first = ensure_task_thumbnails(*store_, ThumbnailServices{&scope_, queue_, extractor_}, request);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(extractor_.calls, 2);
  ASSERT_TRUE((*first)[0].path) << (*first)[0].error.value_or("");
  const std::string probe = run({QV_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height", "-of", "csv=p=0", *(*first)[0].path});
  // The size lands on the width and the height keeps the 4:3 shape: 200 * 240 / 320 = 150.
  EXPECT_EQ(probe, "mjpeg,200,150\n");
  ASSERT_TRUE((*first)[1].path) << (*first)[1].error.value_or("");
  EXPECT_TRUE(scope_.is_allowed(*(*first)[1].path));

  // The same request over an unchanged video must be met from the cache: the count stays at 2 and
  // the results, paths included, are equal.
  auto second = ensure_task_thumbnails(*store_, ThumbnailServices{&scope_, queue_, extractor_}, request);
  ASSERT_TRUE(second);
  EXPECT_EQ(extractor_.calls, 2);
  EXPECT_EQ(*second, *first);
}

TEST_F(RealCore, SampleProjectFromTheBuiltFixture) {
  // Set before the fixture folder is looked up; the last argument replaces a value the environment
  // may already hold.
  setenv("QUORVANE_RESOURCE_DIR", QV_RESOURCE_BUILD_DIR, 1);
  auto fixture = app::sample_fixture_dir();
  ASSERT_TRUE(fixture) << fixture.error();
  ASSERT_TRUE(fs::exists(*fixture / "quorvane-sample-fortnite.mp4")) << *fixture;

  auto first = app::install_sample_project(*fixture, *store_, queue_);
  ASSERT_TRUE(first) << first.error();
  // Installing again over an intact project answers the task already stored, so the list below
  // holds one task, not two.
  auto second = app::install_sample_project(*fixture, *store_, queue_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->localId, first->localId);
  auto tasks = store_->list_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].status, "completed");

  auto bundle = load_task_artifacts(*store_, first->localId);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->manifest["highlights"].size(), 2u);
  auto states = queue_.get_clip_render_states(first->localId);
  // The manifest lists two highlights but the fixture brings one rendered clip, so a single render
  // state is registered.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].clip_id, "clip-002");
  EXPECT_TRUE(app::file_has_content(fs::path(*states[0].output_path)));

  // The shipped cover is answered from its relinked index, without decoding.
  auto cover = ensure_project_cover_thumbnails(*store_, CoverServices{&scope_, extractor_}, first->localId);
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_EQ(cover->size(), 3u);
  EXPECT_EQ(extractor_.calls, 0);

  // Without its source video the stored task can't be reused. The next install copies the video
  // again under a new id, and the old task stays in the list, which makes two.
  fs::remove(first->sourceVideoPath);
  auto fresh = app::install_sample_project(*fixture, *store_, queue_);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->localId, first->localId);
  EXPECT_TRUE(app::file_has_content(fs::path(fresh->sourceVideoPath)));
  EXPECT_EQ(store_->list_tasks().size(), 2u);
}

}  // namespace
}  // namespace qv::project_files
