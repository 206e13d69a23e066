// start_task through the dispatcher: its request record, the checks, what it
// stores and creates, and the configuration its job runs with.
#include <gtest/gtest.h>

#include "task_fixture.h"
#include "task_store/app_folders.h"

namespace qv::app::test {
namespace {

// Sends start_task through the fixture's dispatcher and compares four views of the result: the
// answered task, the saved state.json, the log and telemetry, and the request that reached the
// fake analysis. The answer comes back on the test thread while the run goes on in a worker, so a
// test calls wait_for_calls before it indexes requests(). Refusals are checked by their exact text
// and by the absence of files. Runs that no test releases stay blocked in the fake until the
// fixture's destructor ends them.
class StartTask : public TaskFixture {
 protected:
  // Returns the raw Answer, so a refusal can be examined, whereas the fixture's start() expects
  // success. The request is any JSON value, which lets a test send an array, a string or a record
  // with null fields.
  Answer start_with(Json request, Json auth = {{"accessToken", ""}}) {
    return call("start_task", {{"request", std::move(request)}, {"authContext", std::move(auth)}});
  }
};

TEST_F(StartTask, StoresTheTaskCreatesItsFoldersAndQueuesItsRun) {
  // Two dots and an upper-case ending: the log check below expects source_ext=MKV, so only the
  // part after the last dot counts and its case is kept.
  const std::filesystem::path video = make_video("match.final.MKV");
  const Json task = start(video, {{"productionPreferences", {{"reframe", "16:9"}}}});
  const std::string id = task["localId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(task["message"], "Task created");
  EXPECT_EQ(task["sourceVideoPath"], video.string());
  EXPECT_EQ(task["productionPreferences"]["reframe"], "16:9");
  EXPECT_EQ(task["createdAt"], task["updatedAt"]);
  // The optional is asserted before it is dereferenced, because an empty one would make the path
  // checks below undefined.
  auto temp_dir = task_temp_dir(id);
  ASSERT_TRUE(temp_dir);
  EXPECT_EQ(task["previewVideoPath"], (*temp_dir / "preview.mp4").string());
  EXPECT_TRUE(std::filesystem::is_directory(*temp_dir));
  EXPECT_TRUE(std::filesystem::is_directory(env_.app_dir() / "tasks" / id));
  EXPECT_TRUE(scope_.is_allowed(video));

  const Json state = Json::parse(qv::test::read_file(env_.app_dir() / "state.json"));
  ASSERT_EQ(state["tasks"].size(), 1u);
  EXPECT_EQ(state["tasks"][0]["localId"], id);
  // The token is the one start() puts in authContext. There is no wait before this check, so the
  // created event must have been sent by the time the command answers.
  EXPECT_EQ(telemetry_->sent().at(0), "created " + id + " token=tok-1");
  // 18 is the length of the text make_video writes, "not really a video". Changing that text
  // changes this number.
  EXPECT_NE(log_text().find("start task local_id=" + id + " source_ext=MKV source_size_bytes=18"),
            std::string::npos);
  // The worker may not have reached the analysis yet when the command answers. ASSERT stops the
  // test here, since requests()[0] on an empty list would be undefined.
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  const LocalAnalysisRequest run = analysis_->requests()[0];
  EXPECT_EQ(run.source_video_path, video);
  EXPECT_EQ(run.work_dir, env_.app_dir() / "tasks" / id);
  EXPECT_EQ(run.production_preferences.reframe, "16:9");
  EXPECT_FALSE(run.reanalyze);
  // Index 0 is the task's first progress event, so this also shows that queueing the task emitted
  // no task-progress before the run began.
  ASSERT_TRUE(sink_.wait_for_status(id, "running"));
  EXPECT_EQ(sink_.progress_of(id)[0]["message"], "Starting local analysis");
}

// A path relative to the folder the application runs in is kept absolute:
// a render later must find the file from anywhere.
TEST_F(StartTask, RelativeSourcePathIsStoredAbsolute) {
  const std::filesystem::path video = make_video("clips/./match.mp4");
  const std::filesystem::path expected = env_.root() / "clips" / "match.mp4";
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is put back before any assertion, because
  // a failing ASSERT returns at once and would leave later tests running in this temporary folder.
  std::filesystem::current_path(env_.root());
  Answer answer = start_with({{"sourceVideoPath", "./clips/./match.mp4"}});
  std::filesystem::current_path(before);
  ASSERT_TRUE(answer) << answer.error();
  const Json task = Json::parse(answer->text);
  EXPECT_EQ(task["sourceVideoPath"], expected.string());
  // The answer, the saved file, the asset scope and the run's request are checked separately, as
  // each could hold its own form of the path.
  const Json state = Json::parse(qv::test::read_file(env_.app_dir() / "state.json"));
  EXPECT_EQ(state["tasks"][0]["sourceVideoPath"], expected.string());
  EXPECT_TRUE(scope_.is_allowed(expected));
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  EXPECT_EQ(analysis_->requests()[0].source_video_path, expected);
}

TEST_F(StartTask, RefusesWhatIsNotAVideoFileBeforeCreatingAnything) {
  // A folder with a video's name exists on disk and has the right ending, so only a check for a
  // regular file refuses it.
  std::filesystem::create_directories(env_.root() / "folder.mp4");
  for (const std::string& path : {std::string(), (env_.root() / "missing.mp4").string(),
                                 (env_.root() / "folder.mp4").string()}) {
    SCOPED_TRACE(path);
    Answer answer = start_with({{"sourceVideoPath", path}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Select a valid video file");
  }
  // Loading the store in the fixture wrote no state.json, so its absence shows that the refused
  // starts saved nothing.
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir() / "state.json"));
  EXPECT_FALSE(std::filesystem::exists(env_.app_dir() / "tasks"));
  EXPECT_EQ(log_text().find("start task"), std::string::npos);
}

TEST_F(StartTask, RequestRecordForms) {
  const std::string video = make_video().string();
  // Each request is sent as it stands and a refusal is compared as a whole text, so a change of
  // wording in the request parser shows up here.
  struct Case {
    const char* name;
    Json request;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"path alone", {{"sourceVideoPath", video}}, nullptr},
      {"credentials null", {{"sourceVideoPath", video}, {"tarnelCloudCredentials", nullptr}}, nullptr},
      {"array of the path", Json::array({video}), nullptr},
      {"preferences null", {{"sourceVideoPath", video}, {"productionPreferences", nullptr}},
       "invalid args `request` for command `start_task`: invalid type: null, expected struct ProductionPreferences"},
      {"empty array", Json::array(),
       "invalid args `request` for command `start_task`: invalid length 0, expected struct StartTaskRequest with 3 "
       "elements"},
      {"text", "video.mp4",
       "invalid args `request` for command `start_task`: invalid type: string \"video.mp4\", expected struct "
       "StartTaskRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = start_with(c.request);
    // Accepted cases really start tasks, all on the same video, so using a source again is no
    // reason to refuse. Their runs are left to the destructor.
    if (c.error == nullptr) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  Answer no_auth = call("start_task", {{"request", {{"sourceVideoPath", video}}}, {"authContext", nullptr}});
  ASSERT_FALSE(no_auth);
  EXPECT_TRUE(no_auth.error().starts_with("invalid args `authContext` for command `start_task`")) << no_auth.error();
}

TEST_F(StartTask, CloudCredentialsReachTheRunClampedOrAreRequired) {
  // The mode has to be in the store before start_task is called: the same request without
  // credentials is accepted under the default configuration.
  AppConfig config = default_app_config();
  config.recognitionMode = "tarnelcloud";
  ASSERT_TRUE(handles_.store->replace_config(config));
  const std::string video = make_video().string();

  // This refusal comes first and must not start a run, so the wait for one call below counts only
  // the accepted request.
  Answer missing = start_with({{"sourceVideoPath", video}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Tarnel Cloud credentials are required");

  // Values lie on both sides of the limits: 1000 context tokens rise to 32768, a timeout of 0
  // rises to 10, 99999 falls to 7200, and 50 retries fall to 10. The 3 retries are in range and
  // pass unchanged, and the padded URL loses its spaces.
  const Json credentials = {{"llmBaseUrl", "  https://llm.example  "}, {"llmApiKey", "k"}, {"llmModel", "m"},
                            {"llmContextTokens", 1000},                {"llmTimeoutSeconds", 0},
                            {"llmRetryCount", 3},                      {"asrBaseUrl", "https://asr"},
                            {"asrApiKey", "a"},                        {"asrModel", "w"},
                            {"asrTimeoutSeconds", 99999},              {"asrRetryCount", 50},
                            {"candidateMaxPerHour", 0}};
  ASSERT_TRUE(start_with({{"sourceVideoPath", video}, {"tarnelCloudCredentials", credentials}}));
  ASSERT_TRUE(analysis_->wait_for_calls(1));
  // The clamps themselves are the records' (tested there); here: they reach the run.
  const TarnelCloudCredentials cloud = analysis_->requests()[0].cloud;
  EXPECT_EQ(cloud.llmBaseUrl, "https://llm.example");
  EXPECT_EQ(cloud.llmContextTokens, 32768u);
  EXPECT_EQ(cloud.llmTimeoutSeconds, 10u);
  EXPECT_EQ(cloud.llmRetryCount, 3u);
  EXPECT_EQ(cloud.asrTimeoutSeconds, 7200u);
  EXPECT_EQ(cloud.asrRetryCount, 10u);
  EXPECT_EQ(cloud.candidateMaxPerHour, 1u);
  EXPECT_EQ(analysis_->requests()[0].recognition_mode, "tarnelcloud");

  // Another mode ignores credentials given anyway.
  config.recognitionMode = "local";
  ASSERT_TRUE(handles_.store->replace_config(config));
  // The first run is still blocked and holds the queue's slot. Ending it lets the second job
  // start; otherwise wait_for_calls(2) would run into its time limit.
  analysis_->end_every_call({.ending = FakeAnalysis::Ending::fail, .text = "stop"});
  ASSERT_TRUE(start_with({{"sourceVideoPath", video}, {"tarnelCloudCredentials", credentials}}));
  ASSERT_TRUE(analysis_->wait_for_calls(2));
  EXPECT_EQ(analysis_->requests()[1].cloud.llmBaseUrl, "");
}

}  // namespace
}  // namespace qv::app::test
