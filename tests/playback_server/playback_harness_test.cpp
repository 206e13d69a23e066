// resolve_playback_video_path through the command harness: a stored task's
// source video gets a loopback URL; an unknown task is refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "quorvane/platform/process.h"
#include "quorvane_test/command_harness.h"
#include "quorvane_test/temp_env.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<std::string> harness(const qv::test::TempEnv& env, const std::string& command, const Json& args) {
  // Each call is a process of its own. The calls have only the app data directory in common, so a
  // task started by one call must be stored there for the next to find it.
  auto output = qv::platform::run_process({.argv = {QV_COMMAND_HARNESS, "--app-data", env.app_dir().string(), "--args",
                                                    args.dump(), "--follow-tasks", command}});
  EXPECT_TRUE(output.has_value());
  std::vector<std::string> lines;
  // If the process could not be run, the stream is empty and so is the returned list, which
  // callers check before they index into it.
  std::istringstream in(output ? output->stdout_text : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PlaybackHarness, StoredTaskVideoGetsALoopbackUrl) {
  qv::test::TempEnv env("playback-harness");
  const fs::path video = env.root() / "game.mp4";
  // Renders a one-second test pattern as a real video, so ffmpeg must be installed where the test
  // runs.
  auto made = qv::platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                  "testsrc2=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p",
                                                  video.string()}});
  ASSERT_TRUE(made && made->status.success());
  const auto started = harness(env, "start_task",
                               {{"request", {{"sourceVideoPath", video.string()}}}, {"authContext", {{"accessToken", ""}}}});
  ASSERT_FALSE(started.empty());
  const std::string id = Json::parse(qv::test::split_harness_output(started).answer)["localId"];
  // The blanks around the id check that the command trims it before looking up the task.
  const auto resolved = harness(env, "resolve_playback_video_path", {{"localId", " " + id + " "}});
  ASSERT_EQ(resolved.size(), 1u);
  // A successful answer is a JSON string, so parsing removes its quotes.
  const std::string url = Json::parse(resolved[0]);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_NE(url.find("/media/"), std::string::npos);
  // A refusal is plain text rather than JSON, and must be the only line printed.
  EXPECT_EQ(harness(env, "resolve_playback_video_path", {{"localId", "nope"}}), std::vector<std::string>{"Task not found"});
}

}  // namespace
