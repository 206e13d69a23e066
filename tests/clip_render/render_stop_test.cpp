// The quit's end of renders: a renderer under way is killed at once with its
// own children, and its render fails with the stop text, leaving no file; renders asked for afterwards fail at once without
// starting the renderer; a queued clip whose render was stopped stays
// "rendering" in the queue file, so the next start queues it again. The stop
// is for good, so this binary holds one test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "clip_render/render_commands.h"
#include "clip_render/renderer_runtime.h"
#include "render_test_env.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class StopTest : public testing::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    root_ = testing::make_stub_runtime(env_->root() / "runtime");
    vars_.set("QUORVANE_RENDERER_ROOT", root_.string());
    test::write_file(root_ / "mode", "slow");
  }
  fs::path root_;
  test::EnvScope vars_;
};

TEST_F(StopTest, StopEndsTheRunningRenderAndRefusesLaterOnes) {
  clip_spec("a");
  ASSERT_TRUE(enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a"}}));
  const fs::path out = master("a");
  // The stub has written its partial file and waits in `sleep`.
  ASSERT_TRUE(wait_until([&] { return fs::exists(out); }));
  const std::string calls_before = test::read_file(root_ / "calls.log");

  const auto start = std::chrono::steady_clock::now();
  stop_local_renderers();
  ASSERT_TRUE(wait_idle());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(out));
  // No "failed" record: the file keeps it "rendering" for the next start.
  EXPECT_EQ(events_.statuses(), (std::vector<std::string>{"a:queued", "a:rendering"}));
  auto reloaded = ClipRenderQueue::load(queue_->file_path());
  ASSERT_EQ(reloaded->get_clip_render_states("t1").size(), 1u);
  EXPECT_EQ(reloaded->get_clip_render_states("t1")[0].status, "queued");
  EXPECT_TRUE(reloaded->take_next_clip_render());

  // Later renders are refused before the renderer runs.
  EXPECT_TRUE(local_renderers_stopped());
  const fs::path other = env_->root() / "other.mp4";
  EXPECT_EQ(run_local_renderer(source_, source_, other).error(), kRenderersStopped);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(test::read_file(root_ / "calls.log"), calls_before);
}

}  // namespace
}  // namespace qv::render
