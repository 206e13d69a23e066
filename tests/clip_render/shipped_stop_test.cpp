// The quit's end of a render by the shipped renderer (Node.js and ffmpeg) on
// generated video: stopped while ffmpeg writes the hidden partial video, with
// the renderer frozen as a loaded machine can hold it, the render fails with
// the stop text and leaves no renderer or ffmpeg process, no partial video
// and no temporary file. The stop is for good, so this binary holds one test.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clip_render/renderer_runtime.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/temp_env.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file and folder below `dir`, relative to it.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(fs::relative(it->path(), dir).string());
  }
  return found;
}

TEST(ShippedRendererStop, AFrozenRendererIsEndedAtOnceAndLeavesNothing) {
  test::TempEnv env("shipped-stop");
  test::EnvScope vars;
  vars.unset("QUORVANE_RENDERER_ROOT");
  vars.set("QUORVANE_RESOURCE_DIR", QV_RESOURCE_BUILD_DIR);
  // Only the last step, which writes the partial video, is slowed: to a
  // twentieth of real time, so it lasts far longer than the test needs it.
  const fs::path ffmpeg = env.root() / "bin" / "ffmpeg";
  test::write_file(ffmpeg, std::string("#!/bin/sh\ncase \"$*\" in *.part*) exec ") + QV_FFMPEG +
                               " -readrate 0.05 \"$@\" ;; esac\nexec " + QV_FFMPEG + " \"$@\"\n");
  fs::permissions(ffmpeg, fs::perms::owner_all);
  vars.set("QUORVANE_FFMPEG_PATH", ffmpeg.string());

  const fs::path source = env.root() / "source.mp4";
  auto made = platform::run_process(
      {.argv = {QV_FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=s=640x360:r=30:d=4", "-f", "lavfi", "-i", "sine=frequency=440:d=4", "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string()}});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  const fs::path spec = env.root() / "spec.json";
  test::write_file(spec, R"({"format": "16:9", "fps": 30, "brand": {"segmentHeaderEnabled": false},
    "sourceMedia": [{"id": "main", "type": "video", "width": 640, "height": 360}],
    "segments": [{"id": "a", "sourceMediaId": "main", "sourceStartMs": 0, "sourceEndMs": 1000,
                  "targetDurationMs": 1000}], "captions": []})");
  const fs::path out_dir = env.root() / "clip";
  fs::create_directories(out_dir);
  const fs::path output = out_dir / "master.mp4";

  auto render = std::async(std::launch::async, [&] { return run_local_renderer(spec, source, output); });
  const pid_t self = ::getpid();
  ASSERT_TRUE(test::within(120s, [&] {
    for (const auto& name : entries_below(out_dir)) {
      if (name.ends_with(".part")) return true;
    }
    return render.wait_for(0s) == std::future_status::ready;
  }));
  ASSERT_NE(render.wait_for(0s), std::future_status::ready) << render.get().error();
  const std::vector<pid_t> nodes = test::process_descendants_named(self, "node");
  ASSERT_EQ(nodes.size(), 1u);
  // Frozen, it cannot act on any signal but SIGKILL, as a renderer that a
  // busy machine does not schedule in time.
  ASSERT_EQ(::kill(nodes[0], SIGSTOP), 0);

  stop_local_renderers();
  const Result<void> outcome = render.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kRenderersStopped);
  EXPECT_TRUE(test::within(30s, [&] {
    return test::process_descendants_named(self, "node").empty() &&
           test::process_descendants_named(self, "ffmpeg").empty();
  }));
  EXPECT_EQ(entries_below(out_dir), std::vector<std::string>{});
  // The renderer's work folder and every temporary file of the render.
  EXPECT_EQ(entries_below(env.tmp_dir()), std::vector<std::string>{"Quorvane-" + std::to_string(::geteuid())});
}

}  // namespace
}  // namespace qv::render
