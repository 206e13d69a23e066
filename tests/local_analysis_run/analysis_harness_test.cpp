// A task analysed end to end through the command harness: a video with
// speech (espeak-ng), the real media core, the built-in classifier, real
// voice activity detection, the smart-clip stages, and the whisper-server and
// llama-server stand-ins on their fixed ports (the language model answering
// each stage by its prompt).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_files.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/command_harness.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class AnalysisHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    test::link_model_server_stand_ins(resources_);
    test::write_file(env_.root() / "answers.json", test::smart_clip_stage_answers(75.0).dump());
    scope_.set("QUORVANE_RESOURCE_DIR", resources_.string());
    stand_ins_.set("QV_STUB_ARGV_LOG", (env_.root() / "starts.jsonl").string());
    stand_ins_.set("QV_STUB_REQUEST_LOG", (env_.root() / "requests.jsonl").string());
    stand_ins_.set("QV_STUB_LLM_SCRIPT", (env_.root() / "answers.json").string());
    scope_.set("QUORVANE_GAME_CONFIG_BASE_URL", "http://127.0.0.1:1");
    for (const char* name : {"QUORVANE_WHISPER_SERVER", "QUORVANE_LLAMA_SERVER", "QV_STUB_EXIT_AT_START",
                             "QV_STUB_NEED_NO_GPU", "QV_STUB_PROPS"}) {
      scope_.unset(name);
    }
    install_models();
    make_video();
  }
  // A Whisper model and the Gemma files the catalogue vouches for.
  void install_models() {
    const fs::path whisper = env_.app_dir() / "models" / "whisper" / "ggml-base.bin";
    test::write_file(whisper, "tiny whisper model bytes");
    const fs::path gemma = env_.app_dir() / "models" / "gemma-4-e4b";
    test::write_file(gemma / "weights.gguf", "www");
    test::write_file(gemma / "projector.gguf", "pp");
    test::write_file(gemma / "b8093469224f83f5c38f691eb906c380e9e63114.verified", "");
    const fs::path catalogue = env_.root() / "catalogue.json";
    test::write_file(catalogue, json{{"whisper", {{"sizeBytes", fs::file_size(whisper)},
                                                  {"sha256", *sha256_file_hex(whisper)}}},
                                     {"gemma", {{{"fileName", "weights.gguf"}, {"sizeBytes", 3}},
                                                {{"fileName", "projector.gguf"}, {"sizeBytes", 2}}}}}
                                    .dump());
    scope_.set("QUORVANE_MODEL_CATALOGUE", catalogue.string());
  }
  void make_video() {
    const std::string failed = test::make_speech_recording(video_, env_.root() / "speech.wav");
    ASSERT_TRUE(failed.empty()) << failed;
  }
  std::vector<std::string> harness(const std::string& command, const json& args) {
    auto output = platform::run_process({.argv = {QV_COMMAND_HARNESS, "--app-data", env_.app_dir().string(),
                                                  "--args", args.dump(), "--follow-tasks", command}});
    EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
    std::vector<std::string> lines;
    if (!output) return lines;
    std::istringstream in(output->stdout_text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<json> json_lines(const fs::path& file) const {
    std::vector<json> out;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  test::TempEnv env_{"analysis-harness"};
  test::EnvScope scope_;
  fs::path resources_ = env_.root() / "resources";
  test::StandInSettings stand_ins_{resources_};
  fs::path video_ = env_.root() / "match.mp4";
};

TEST_F(AnalysisHarness, StartedTaskIsAnalysedToItsProject) {
  const auto lines = harness("start_task", {{"request", {{"sourceVideoPath", video_.string()}}},
                                            {"authContext", {{"accessToken", ""}}}});
  ASSERT_GE(lines.size(), 2u);
  const test::HarnessOutput output = test::split_harness_output(lines);
  const std::string id = json::parse(output.answer)["localId"];

  std::vector<double> values;
  json last;
  for (const json& event : output.events) {
    if (event["event"] != "task-progress" || event["payload"]["localId"] != id) continue;
    last = event["payload"];
    values.push_back(last["progress"]);
  }
  ASSERT_EQ(last["status"], "completed") << last;
  EXPECT_EQ(last["message"], "Task complete");
  // The hand-over points in order: audio, speech, frames, sessions, back end,
  // the stages, caption refinement, the project, completion.
  std::vector<double> seen;
  for (double v : {0.03, 0.08, 0.18, 0.32, 0.33, 0.36, 0.91, 0.99, 1.0}) {
    const auto at = std::find(values.begin(), values.end(), v);
    EXPECT_NE(at, values.end()) << v;
    if (at != values.end()) seen.push_back(static_cast<double>(at - values.begin()));
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(values);

  const json state = json::parse(test::read_file(env_.app_dir() / "state.json"));
  const json& task = state["tasks"][0];
  EXPECT_EQ(task["status"], "completed");
  for (const char* key : {"manifestPath", "highlightScriptPath", "editingScriptPath", "videoSpecPath"}) {
    ASSERT_TRUE(task[key].is_string()) << key;
    EXPECT_TRUE(fs::is_regular_file(task[key].get<std::string>())) << key;
  }
  const json script = json::parse(test::read_file(task["highlightScriptPath"].get<std::string>()));
  EXPECT_FALSE(script["highlights"].empty()) << script;

  // One server at a time: speech, the stages' model, speech for the
  // captions, the model again for precision; each start after a stop.
  std::vector<std::string> programs;
  for (const json& start : json_lines(env_.root() / "starts.jsonl")) programs.push_back(start["program"]);
  EXPECT_EQ(programs, (std::vector<std::string>{"whisper-server", "llama-server", "whisper-server", "llama-server"}));
  for (const json& start : json_lines(env_.root() / "starts.jsonl")) {
    EXPECT_NE(::kill(start["pid"].get<int>(), 0), 0) << "still running: " << start;
  }
  // The speech server heard the sentence.
  const auto requests = json_lines(env_.root() / "requests.jsonl");
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const json& r) {
    return r["path"] == "/v1/audio/transcriptions";
  }));

  // The harness ends the work the finished task left (the cover prewarm, the
  // telemetry sends) before it exits, not while it runs.
  std::string log;
  for (const std::string& name : test::entries(env_.app_dir() / "logs")) log += test::read_file(env_.app_dir() / "logs" / name);
  const auto completed = log.find("local task completed");
  ASSERT_NE(completed, std::string::npos) << log;
  EXPECT_NE(log.find("[info] [app] background work stopped", completed), std::string::npos) << log;
}

TEST_F(AnalysisHarness, AnEmptyOrNonVideoSourceFailsSayingWhy) {
  test::write_file(env_.root() / "empty.mp4", "");
  test::write_file(env_.root() / "notes.mp4", "meeting notes, not a video\n");
  for (const char* name : {"empty.mp4", "notes.mp4"}) {
    SCOPED_TRACE(name);
    const auto lines = harness("start_task", {{"request", {{"sourceVideoPath", (env_.root() / name).string()}}},
                                              {"authContext", {{"accessToken", ""}}}});
    ASSERT_GE(lines.size(), 2u);
    const test::HarnessOutput output = test::split_harness_output(lines);
    ASSERT_FALSE(output.events.empty());
    const json last = output.events.back()["payload"];
    EXPECT_EQ(last["status"], "failed");
    EXPECT_EQ(last["error"], "audio extraction failed: -4 (the file is not a readable video)");
    const json state = json::parse(test::read_file(env_.app_dir() / "state.json"));
    EXPECT_EQ(state["tasks"].back()["error"], last["error"]);
  }
}

// The application killed outright while it starts a model server: nothing it
// started outlives it by more than 2 s, and on the next start the interrupted
// task resumes to its end (the ports are free again).
TEST_F(AnalysisHarness, KilledWhileAServerStartsLeavesNothingAndTheTaskResumes) {
  const json args = {{"request", {{"sourceVideoPath", video_.string()}}}, {"authContext", {{"accessToken", ""}}}};
  // The server never gets ready in time: the kill finds it running.
  stand_ins_.set("QV_STUB_READY_AFTER_MS", "600000");
  auto app = platform::ChildProcess::spawn({.argv = {QV_COMMAND_HARNESS, "--app-data", env_.app_dir().string(),
                                                     "--args", args.dump(), "--follow-tasks", "start_task"}});
  ASSERT_TRUE(app) << app.error();
  const fs::path starts = env_.root() / "starts.jsonl";
  ASSERT_TRUE(test::within(60s, [&] {
    const std::string text = fs::exists(starts) ? test::read_file(starts) : std::string();
    return text.ends_with('\n');
  }));
  const int server = json_lines(starts).at(0)["pid"];
  const std::vector<pid_t> started = test::process_descendants(app->pid());
  ASSERT_NE(std::find(started.begin(), started.end(), server), started.end());

  ASSERT_TRUE(app->kill());
  EXPECT_TRUE(test::within(2s, [&] {
    return std::all_of(started.begin(), started.end(), test::process_ended);
  })) << ::testing::PrintToString(started);

  stand_ins_.unset("QV_STUB_READY_AFTER_MS");
  harness("mark_interrupted_tasks", json::object());
  const auto lines = harness("resume_interrupted_tasks", {{"authContext", {{"accessToken", ""}}}});
  json last;
  for (const std::string& line : lines) {
    const json event = json::parse(line);
    if (event.is_object() && event.value("event", "") == "task-progress") last = event["payload"];
  }
  EXPECT_EQ(last["status"], "completed") << ::testing::PrintToString(lines);
  const json state = json::parse(test::read_file(env_.app_dir() / "state.json"));
  EXPECT_EQ(state["tasks"][0]["status"], "completed");
}

// This binary's analysis test killed as ctest kills a test that runs out of
// time (SIGKILL, while a model-server stand-in runs): nothing it started, down
// to the stand-in on its fixed port, outlives it.
TEST(AnalysisHarnessTimedOut, AKilledTestLeavesNoProcessBehind) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  auto run = platform::ChildProcess::spawn(
      {.argv = {self.string(), "--gtest_filter=AnalysisHarness.StartedTaskIsAnalysedToItsProject"}});
  ASSERT_TRUE(run) << run.error();
  std::vector<pid_t> below;
  ASSERT_TRUE(test::within(120s, [&] {
    const bool serving = !test::process_descendants_named(run->pid(), "whisper-server").empty() ||
                         !test::process_descendants_named(run->pid(), "llama-server").empty();
    below = test::process_descendants(run->pid());
    return serving;
  })) << run->take_stdout();
  ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
  ASSERT_TRUE(run->wait());
  EXPECT_TRUE(test::within(10s, [&] { return std::all_of(below.begin(), below.end(), test::process_ended); }))
      << ::testing::PrintToString(below);
}

}  // namespace
}  // namespace qv::app
