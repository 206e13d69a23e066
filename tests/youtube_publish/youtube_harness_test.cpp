// The YouTube and publishing-media command rows through the command harness:
// arguments, answers and texts as the web UI receives them, the consent page
// handed to a recording xdg-open, and a whole upload against the YouTube stub
// with its progress events.
#include <gtest/gtest.h>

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

// Runs commands through the harness program against one app folder, dir_, which holds what one
// command leaves for the next. The stub stands for Google's consent and token addresses, for the
// YouTube API and for the service. temp_ must stay declared first, since stub_ and the paths are
// initialised from it.
class YoutubeHarness : public ::testing::Test {
 protected:
  // The addresses have to be in the environment before the first command runs. The recorder takes
  // the place of xdg-open, so the consent page lands in argv_log_ and no browser opens.
  void SetUp() override {
    test::install_argv_recorder(env_, bin_, "xdg-open", argv_log_);
    env_.set("QUORVANE_GOOGLE_AUTH_URL", stub_.base_url() + "/o/oauth2/v2/auth");
    env_.set("QUORVANE_GOOGLE_TOKEN_URL", stub_.base_url() + "/token");
    env_.set("QUORVANE_YOUTUBE_API_ORIGIN", stub_.base_url());
  }

  // The whole output: events, then the answer on the last line.
  std::vector<std::string> run(const std::string& command, const json& args, int expected_exit) {
    // The exit code tells an answer (0) from a refusal (1). This is an EXPECT because the fatal
    // ASSERT macros cannot be used in a function that returns a value.
    test::HarnessRun out = test::run_command_harness(QV_COMMAND_HARNESS, dir_, command, args);
    EXPECT_EQ(out.exit_code, expected_exit) << out.answer;
    return out.lines;
  }
  // A refusal's last line is compared as plain text, whereas answer() parses its last line as
  // JSON.
  std::string refused(const std::string& command, const json& args) { return run(command, args, 1).back(); }
  json answer(const std::string& command, const json& args = json::object()) {
    return json::parse(run(command, args, 0).back());
  }

  test::TempEnv temp_{"youtube-harness"};
  test::EnvScope env_;
  test::StubServer stub_{{.script = "youtube_stub.py",
                          .args = {"--upload-dir", (temp_.root()).string(), "--log-body-max", "4096"}}};
  fs::path dir_ = temp_.app_dir();
  fs::path bin_ = temp_.root() / "bin";
  fs::path argv_log_ = temp_.root() / "xdg-open.jsonl";
};

TEST_F(YoutubeHarness, EveryRowAnswersAsTheWebUiExpects) {
  // The padded client ID shows up trimmed as client_id=id in the address below.
  const json started = answer("start_youtube_oauth", {{"clientId", " id "}, {"clientSecret", "secret"}});
  ASSERT_EQ(started.size(), 1U);
  const std::string url = started["authUrl"];
  EXPECT_TRUE(url.starts_with(stub_.base_url() + "/o/oauth2/v2/auth?client_id=id&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  // The recorder is a separate process and may write after the command has answered, so the file
  // is polled for at most 250 * 20 ms = 5 seconds.
  for (int i = 0; i < 250 && test::read_file(argv_log_).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Parsing the whole file as one JSON value also proves a single call: a second recorded line
  // would make the parse fail. The address is the sole argument.
  EXPECT_EQ(json::parse(test::read_file(argv_log_))["args"], json::array({url}));

  // The stored pending state never reaches the page, and a forged callback is refused.
  const json state = answer("load_publishing_state");
  // The page is told that a secret is stored through this flag.
  EXPECT_EQ(state["settings"]["hasClientSecret"], true);
  EXPECT_FALSE(state["settings"].contains("youtubePendingOauth"));
  EXPECT_EQ(refused("complete_youtube_oauth", {{"callbackUrl", "http://127.0.0.1:1/youtube/callback?code=c&state=x"}}),
            "YouTube OAuth state did not match.");
  // Disconnecting works without any connected account, and it drops the pending request too: the
  // same callback that failed on its state above now finds nothing pending.
  EXPECT_EQ(answer("disconnect_youtube", {{"channelId", nullptr}})["youtubeAccounts"], json::array());
  EXPECT_EQ(refused("complete_youtube_oauth", {{"callbackUrl", "http://127.0.0.1:1/youtube/callback?code=c&state=x"}}),
            "No pending YouTube OAuth request was found.");

  // The empty selection is reported although the server address and the token are blank as well.
  EXPECT_EQ(refused("publish_youtube_tasks", {{"localPublishIds", json::array()}, {"serverUrl", ""}, {"accessToken", ""}}),
            "Select at least one draft video to publish.");
  // A missing argument is a different failure from a blank one: the text names the field that is
  // absent instead of complaining about the selection.
  EXPECT_TRUE(refused("publish_youtube_tasks", {{"localPublishIds", json::array()}, {"serverUrl", ""}})
                  .find("accessToken") != std::string::npos);
  EXPECT_EQ(refused("update_scheduled_youtube_task", {{"localPublishId", "x"}, {"serverUrl", ""}, {"accessToken", ""}}),
            "Publishing task not found.");
  EXPECT_EQ(refused("cancel_scheduled_youtube_task", {{"localPublishId", "x"}, {"serverUrl", ""}, {"accessToken", ""}}),
            "Publishing task not found.");
  // Having nothing to reconcile is a success with an empty list.
  EXPECT_EQ(answer("reconcile_youtube_publishing_tasks", {{"serverUrl", ""}, {"accessToken", ""}}), json::array());
  // The first 37 characters are the fixed part of the text; the system's own reason follows them.
  EXPECT_EQ(refused("compute_file_sha256", {{"path", (dir_ / "state.json").string()}}).substr(0, 37),
            "Failed to resolve publication video: ");
  // The path is no rendered master either, but the target is checked first and gives the text.
  EXPECT_EQ(refused("upload_file_to_signed_url", {{"path", "/x"}, {"url", "http://192.168.1.20/u"}, {"method", "PUT"},
                                                  {"headers", json::object()}}),
            "Release builds require HTTPS for publication uploads");
  EXPECT_EQ(refused("prepare_project_publishing_clip", {{"request", {{"localId", "a"}, {"clipId", "c"}}}}),
            "Task not found");
  // A null clipId fails while the arguments are decoded, so the task lookup that answered the call
  // above is not reached.
  EXPECT_EQ(refused("prepare_project_publishing_clip", {{"request", {{"localId", "a"}, {"clipId", nullptr}}}}),
            "invalid args `request` for command `prepare_project_publishing_clip`: invalid type: null, expected a string");
  // A struct may also arrive as a list of its fields in order, but then all three must be present.
  // Two elements are refused, while the next call passes null for the third and gets as far as the
  // task lookup.
  EXPECT_EQ(refused("prepare_project_publishing_clip", {{"request", {"a", "c"}}}),
            "invalid args `request` for command `prepare_project_publishing_clip`: invalid length 2, expected struct "
            "PrepareProjectPublishingClipRequest with 3 elements");
  EXPECT_EQ(refused("prepare_project_publishing_clip", {{"request", {" a ", "c", nullptr}}}), "Task not found");
}

TEST_F(YoutubeHarness, APublishedDraftSendsProgressEventsAndItsRecord) {
  const fs::path video = temp_.root() / "clip.mp4";
  // 9 MiB is more than one 8 MiB chunk, so the upload takes two requests and reports progress in
  // between.
  test::write_file(video, std::string(9 * 1024 * 1024, 'v'));
  // A connected channel with a due token, and one draft.
  const json drafts = answer("add_publishing_tasks", {{"paths", {video.string()}}, {"platform", "youtube"}});
  ASSERT_EQ(drafts.size(), 1U);
  json settings = answer("load_publishing_state")["settings"];
  // The settings are loaded, changed in one field and saved as a whole, so the other fields go
  // back as they came.
  settings["youtubeClientId"] = "cid";
  answer("save_publishing_settings", {{"settings", settings}});
  const json task = drafts[0];

  // Neither the draft nor the settings name a channel yet. The refusal does not use the draft up:
  // the same one is published further down.
  EXPECT_EQ(refused("publish_youtube_tasks", {{"localPublishIds", {task["localPublishId"]}}, {"serverUrl", stub_.base_url()},
                                              {"accessToken", "u"}}),
            "Select a YouTube channel before publishing.");
  // Connect through the stub: a callback whose state is the stored one.
  answer("start_youtube_oauth", {{"clientId", "cid"}, {"clientSecret", ""}});
  // The state has to be read from the file, because load_publishing_state leaves the pending
  // request out of its answer.
  const json stored = json::parse(test::read_file(dir_ / "publishing-state.json"));
  const std::string pending_state = stored["settings"]["youtubePendingOauth"]["state"];
  // The callback is handed to the command directly instead of being sent to the listener, so the
  // port in the address plays no part.
  const json account = answer("complete_youtube_oauth",
                              {{"callbackUrl", "http://127.0.0.1:1/youtube/callback?code=c&state=" + pending_state}});
  EXPECT_EQ(account["accountId"], "UC-stub-channel");
  EXPECT_EQ(answer("list_youtube_channels"),
            json::parse(R"([{"channelId":"UC-stub-channel","title":"Stub Channel","thumbnailUrl":"https://yt3.example/stub.jpg"}])"));

  // The draft still names no channel. The one just connected is used and is written into the
  // published record.
  const auto lines = run("publish_youtube_tasks",
                         {{"localPublishIds", {task["localPublishId"]}}, {"serverUrl", stub_.base_url()}, {"accessToken", "u"}}, 0);
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    // With exceptions switched off, a line that is not JSON gives a discarded value, which is no
    // object and is skipped. The final answer is a list and is skipped as well.
    const json value = json::parse(line, nullptr, false);
    if (value.is_object() && value.contains("event")) {
      EXPECT_EQ(value["event"], "publishing-progress");
      messages.push_back(value["payload"]["message"]);
    }
  }
  // One event at the start and one after each of the two chunks give three equal messages before
  // the closing one.
  EXPECT_EQ(messages, (std::vector<std::string>{"Uploading to YouTube", "Uploading to YouTube", "Uploading to YouTube",
                                                "Upload complete"}));
  const json published = json::parse(lines.back());
  EXPECT_EQ(published[0]["status"], "published");
  EXPECT_EQ(published[0]["selectedChannelId"], "UC-stub-channel");
}

}  // namespace
