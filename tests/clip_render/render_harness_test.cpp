// The render rows through the command harness on the sample project: the
// installed master is listed "ready", and a clip enqueued for rendering is
// rendered by the shipped renderer before the harness ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace
