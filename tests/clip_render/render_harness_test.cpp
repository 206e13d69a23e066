// The render rows through the command harness on the sample project: the
// installed master is listed "ready", and a clip enqueued for rendering is
// rendered by the shipped renderer before the harness ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "quorvane/platform/process.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

nlohmann::json harness(const fs::path& data, const std::string& command, const nlohmann::json& args = nullptr) {
  std::vector<std::string> argv = {QV_COMMAND_HARNESS, "--app-data", data.string()};
  if (!args.is_null()) argv.insert(argv.end(), {"--args", args.dump()});
  argv.push_back(command);
  auto run = qv::platform::run_process({.argv = std::move(argv)});
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stdout_text + run->stderr_text : run.error());
  if (!run) return nullptr;
  // Event lines first, the answer last.
  std::string out = run->stdout_text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return nlohmann::json::parse(out.substr(out.rfind('\n') + 1));
}

TEST(RenderHarness, SampleProjectClipsListAndRenderThroughTheCommands) {
  qv::test::TempEnv env("render-harness");
  const fs::path data = env.app_dir();
  const auto task = harness(data, "install_sample_project");
  const std::string id = task["localId"];
  auto states = harness(data, "get_clip_render_states", {{"localId", id}});
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["clipId"], "clip-002");
  EXPECT_EQ(states[0]["status"], "ready");

  const auto answer = harness(data, "enqueue_clip_renders", {{"request", {{"localId", id}, {"clipIds", {"clip-001"}}}}});
  EXPECT_EQ(answer[0]["status"], "rendering");
  states = harness(data, "get_all_clip_render_states");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["status"], "ready") << states.dump();
  EXPECT_GT(fs::file_size(states[0]["outputPath"].get<std::string>()), 1000u);
}

// The application killed outright while the renderer (Node) runs its ffmpeg:
// neither outlives it by more than 2 s, and the next start renders the clip
// again to the end.
TEST(RenderHarness, KilledWhileRenderingLeavesNothingAndTheNextStartRendersTheClip) {
  qv::test::TempEnv env("render-kill");
  const fs::path data = env.app_dir();
  const std::string id = harness(data, "install_sample_project")["localId"];
  const nlohmann::json args = {{"request", {{"localId", id}, {"clipIds", {"clip-001"}}}}};
  auto app = qv::platform::ChildProcess::spawn(
      {.argv = {QV_COMMAND_HARNESS, "--app-data", data.string(), "--args", args.dump(), "enqueue_clip_renders"}});
  ASSERT_TRUE(app) << app.error();
  // An ffmpeg below the renderer, not one of the application's own probes.
  const auto renderer_ffmpeg = [&] {
    const auto own = qv::test::process_children(app->pid());
    for (const pid_t pid : qv::test::process_descendants_named(app->pid(), "ffmpeg")) {
      if (std::find(own.begin(), own.end(), pid) == own.end()) return true;
    }
    return false;
  };
  ASSERT_TRUE(qv::test::within(60s, renderer_ffmpeg));
  const std::vector<pid_t> started = qv::test::process_descendants(app->pid());
  ASSERT_TRUE(app->kill());
  EXPECT_TRUE(qv::test::within(2s, [&] {
    return std::all_of(started.begin(), started.end(), qv::test::process_ended);
  })) << ::testing::PrintToString(started);

  // The next start finds the render pending and runs it before it ends.
  harness(data, "get_all_clip_render_states");
  const auto states = harness(data, "get_all_clip_render_states");
  const auto clip = std::find_if(states.begin(), states.end(), [](const auto& s) { return s["clipId"] == "clip-001"; });
  ASSERT_NE(clip, states.end()) << states.dump();
  EXPECT_EQ((*clip)["status"], "ready") << states.dump();
  EXPECT_GT(fs::file_size((*clip)["outputPath"].get<std::string>()), 1000u);
}

}  // namespace
