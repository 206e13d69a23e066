// An extractor that throws fails the command's blocking job and leaves the
// process-wide thumbnail worker lock poisoned; its own binary, since the
// poison lasts for the rest of the process.
#include <gtest/gtest.h>

#include <stdexcept>

#include "project_files/task_thumbnails.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

using testing::AppDataTest;
using testing::FakeRenderQueue;

class ThrowingExtractor final : public ThumbnailExtractor {
 public:
  Result<void> extract_thumbnail(const std::filesystem::path&, const std::filesystem::path&, double, int) override {
    throw std::runtime_error("decoder crashed");
  }
};

class PoisonedWorker : public AppDataTest {};

TEST_F(PoisonedWorker, JobFailureThenUnavailable) {
  add_task("t1", root_ / "v.mp4");
  app::MemoryAssetScope scope;
  FakeRenderQueue queue;
  ThrowingExtractor extractor;
  const EnsureTaskThumbnailsRequest request{"t1", {{"a", 1.0, std::nullopt, std::nullopt, std::nullopt}}};
  auto failed = ensure_task_thumbnails(*store_, ThumbnailServices{&scope, queue, extractor}, request);
  EXPECT_EQ(failed.error(), "Thumbnail worker failed: decoder crashed");
  auto after = ensure_task_thumbnails(*store_, ThumbnailServices{&scope, queue, extractor}, request);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)[0].error, "Thumbnail worker unavailable: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace qv::project_files
