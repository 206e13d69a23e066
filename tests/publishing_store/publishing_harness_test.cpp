// The publishing store's commands through the command harness, as the web UI
// reaches them: argument reading, answers and the file they leave, with a
// recording xdg-open first on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/command_harness.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv;

// temp_ has to stay the first member: dir_, bin_ and argv_log_ are built from it, and members are
// initialised in declaration order. Destruction runs backwards, so env_ goes before temp_.
class PublishingHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_argv_recorder(env_, bin_, "xdg-open", argv_log_);
    env_.set("QUORVANE_FFMPEG_PATH", "/usr/bin/ffmpeg");
  }

  test::HarnessRun harness(const std::string& command, const json& args = json::object()) {
    return test::run_command_harness(QV_COMMAND_HARNESS, dir_, command, args);
  }

  // For commands that must succeed. An answer that is not JSON becomes a discarded value instead
  // of an exception. Refusals are plain sentences, so those checks go through harness() instead.
  json answer(const std::string& command, const json& args = json::object()) {
    test::HarnessRun run = harness(command, args);
    EXPECT_EQ(run.exit_code, 0) << run.answer;
    return json::parse(run.answer, nullptr, false);
  }

  // xdg-open may still be running when the command has answered, so this polls the log up to 500
  // times, 20 ms apart, about 10 seconds. Counting newlines keeps a half-written record from
  // ending the wait. On timeout it returns what is there, so the caller's comparison fails rather
  // than hangs.
  std::vector<std::vector<std::string>> opened(std::size_t expected) {
    for (int i = 0; i < 500 && std::ranges::count(test::read_file(argv_log_), '\n') < std::ptrdiff_t(expected); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(test::read_file(argv_log_));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line)["args"]);
    return out;
  }

  test::TempEnv temp_{"publishing-harness"};
  test::EnvScope env_;
  fs::path dir_ = temp_.app_dir();
  fs::path bin_ = temp_.root() / "bin";
  fs::path argv_log_ = temp_.root() / "xdg-open.jsonl";
};

TEST_F(PublishingHarness, EveryStoreCommandAnswersThroughTheDispatcher) {
  // Reading creates nothing.
  json state = answer("load_publishing_state");
  EXPECT_EQ(state["tasks"], json::array());
  EXPECT_EQ(state["youtubeAccount"], nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "publishing-state.json"));
  EXPECT_EQ(answer("list_youtube_channels"), json::array());

  // The platform name is matched with its case: "YouTube" is refused here, "youtube" is accepted
  // further down. The refusal comes even with no paths and must leave no state file behind.
  EXPECT_EQ(harness("add_publishing_tasks", {{"paths", json::array()}, {"platform", "YouTube"}}).answer,
            "Only YouTube publishing is available right now.");
  EXPECT_FALSE(fs::exists(dir_ / "publishing-state.json"));

  // The space and the # serve two checks: the title is the file name without its extension, and
  // the address handed to xdg-open must escape both, since a bare # would begin a fragment and cut
  // the path short.
  const fs::path video = temp_.root() / "my clip #1.mp4";
  auto made = platform::run_process({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=320x240:rate=10", "-t", "2", "-pix_fmt", "yuv420p",
                                              video.string()}});
  ASSERT_TRUE(made && made->status.success());
  // A path that does not exist still gets its draft, with a null thumbnail, so one bad path does
  // not fail the batch.
  json drafts = answer("add_publishing_tasks", {{"paths", {video.string(), "/missing.mp4"}}, {"platform", "youtube"}});
  ASSERT_EQ(drafts.size(), 2U);
  EXPECT_EQ(drafts[0]["title"], "my clip #1");
  EXPECT_TRUE(fs::is_regular_file(drafts[0]["thumbnailPath"].get<std::string>()));
  EXPECT_EQ(drafts[1]["thumbnailPath"], nullptr);
  const std::string id = drafts[0]["localPublishId"];

  EXPECT_EQ(harness("open_publishing_video", {{"localPublishId", id}}).answer, "null");
  const std::string uri = "file://" + temp_.root().string() + "/my%20clip%20%231.mp4";
  EXPECT_EQ(opened(1), (std::vector<std::vector<std::string>>{{uri}}));
  EXPECT_EQ(harness("open_publishing_video", {{"localPublishId", drafts[1]["localPublishId"]}}).answer,
            "Source video file was not found.");

  json task = drafts[0];
  // Puts one task into the state that mark_interrupted_publishing_tasks changes below. The second
  // draft is not uploading, which is why exactly one task comes back marked.
  task["status"] = "uploading";
  task["tags"] = {"ignored"};
  EXPECT_EQ(answer("update_publishing_task", {{"task", task}})["status"], "uploading");
  json bad = task;
  bad.erase("title");
  test::HarnessRun refused = harness("update_publishing_task", {{"task", bad}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.answer.find("missing field `title`"), std::string::npos) << refused.answer;

  json marked = answer("mark_interrupted_publishing_tasks");
  ASSERT_EQ(marked.size(), 1U);
  EXPECT_EQ(marked[0]["status"], "interrupted");

  json settings = answer("load_publishing_state")["settings"];
  EXPECT_EQ(settings["hasClientSecret"], false);
  settings["youtubeClientSecret"] = "client-secret-value";
  settings["schedulePresets"] = {{{"id", "p"}, {"intervalDays", 3}, {"time", "18:00"}}};
  // The settings as sent, without the secret and with the flag turned on. The save's answer and a
  // later load must both match it.
  json shown = settings;
  shown.erase("youtubeClientSecret");
  shown["hasClientSecret"] = true;
  EXPECT_EQ(answer("save_publishing_settings", {{"settings", settings}})["settings"], shown);
  EXPECT_EQ(test::read_file(dir_ / "publishing-state.json").find("client-secret-value"), std::string::npos);
  EXPECT_EQ(answer("load_publishing_state")["settings"], shown);

  // Deleting the task must also remove its thumbnail from disk. The draft for the missing file is
  // untouched, so one task is left at the end.
  const std::string thumbnail = drafts[0]["thumbnailPath"];
  EXPECT_EQ(answer("delete_unpublished_publishing_task", {{"localPublishId", id}})["localPublishId"], id);
  EXPECT_FALSE(fs::exists(thumbnail));
  EXPECT_EQ(harness("delete_unpublished_publishing_task", {{"localPublishId", id}}).answer,
            "Publishing task not found.");
  EXPECT_EQ(answer("load_publishing_state")["tasks"].size(), 1U);
}

}  // namespace
