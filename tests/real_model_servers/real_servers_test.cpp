// The real whisper-server and llama-server under the application: each one
// started and stopped alone through the runtime's own start and stop, one
// that cannot load its model, and a recording with speech analysed through
// start_task (the command harness) to its highlights.
//
// The models are the tiny random-weight ones of tools/tiny_models: the speech
// model says one short sentence, the language model answers each JSON schema
// with its shortest value (empty strings, 1, true, one element per array).
// The application sizes llama-server's threads from the processors it may use,
// so the harness runs held to two of them: the tests run beside hundreds of
// others, and a tiny model's thread pool on a busy machine mostly waits on
// itself.
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "local_analysis/speech_client.h"
#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/llm_settings.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/loopback_port.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool ends_soon(const test::ProcessId& process) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!test::process_id_ended(process)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}
bool ends_soon(pid_t pid) { return ends_soon(test::process_id(pid)); }

const fs::path kResources = QV_SERVERS_DIR;
const fs::path kWhisperServer = kResources / "whisper-runtime" / "whisper-server";
const fs::path kLlamaServer = kResources / "llama-runtime" / "llama-server";
const fs::path kTinyWhisper = QV_TINY_WHISPER;
const fs::path kTinyGemma = QV_TINY_GEMMA;
const fs::path kTinyProjector = QV_TINY_MMPROJ;
constexpr const char* kGemmaRevision = "b8093469224f83f5c38f691eb906c380e9e63114";

// The first two processors this test may run on (one when it has one).
std::vector<int> two_processors() {
  cpu_set_t usable;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof usable, &usable) != 0) return {0};
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &usable)) cpus.push_back(cpu);
  }
  return cpus;
}

// "a,b" for taskset.
std::string cpu_list(const std::vector<int>& cpus) {
  std::string list;
  for (int cpu : cpus) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  return list;
}

// GET <url> over loopback; the status, 0 when nothing answered.
long get_status(const std::string& url) {
  auto client = http::Client::create({.proxy = http::ProxyMode::none, .connect_timeout = 2s, .timeout = 5s});
  if (!client) return 0;
  auto answer = (*client)->send(http::Request{.url = url});
  return answer ? answer->status : 0;
}

class RealServers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& needed : {kWhisperServer, kLlamaServer}) {
      ASSERT_TRUE(fs::is_regular_file(needed))
          << needed << " is missing: scripts/setup.sh builds the model servers and the build places them there";
    }
    for (const fs::path& needed : {kTinyWhisper, kTinyGemma, kTinyProjector}) {
      ASSERT_TRUE(fs::is_regular_file(needed))
          << needed << " is missing: the build writes it (target qv_tiny_models) from the servers' sources, which "
          << "scripts/setup.sh unpacks";
    }
    scope_.set("QUORVANE_RESOURCE_DIR", kResources.string());
    scope_.set("QUORVANE_GAME_CONFIG_BASE_URL", "http://127.0.0.1:1");
    for (const char* name : {"QUORVANE_WHISPER_SERVER", "QUORVANE_LLAMA_SERVER"}) scope_.unset(name);
    install_models(kTinyGemma);
  }

  // The speech model and the Gemma pair where the application keeps them,
  // vouched for by the catalogue override. The Gemma files are links to the
  // build's copies (their download marker stands for the verification).
  void install_models(const fs::path& gemma_model) {
    const fs::path whisper = env_.app_dir() / "models" / "whisper" / "ggml-base.bin";
    fs::create_directories(whisper.parent_path());
    fs::copy_file(kTinyWhisper, whisper, fs::copy_options::overwrite_existing);
    const fs::path gemma = env_.app_dir() / "models" / "gemma-4-e4b";
    fs::create_directories(gemma);
    fs::remove(gemma / "model.gguf");
    fs::create_symlink(gemma_model, gemma / "model.gguf");
    if (!fs::exists(gemma / "projector.gguf")) fs::create_symlink(kTinyProjector, gemma / "projector.gguf");
    test::write_file(gemma / (std::string(kGemmaRevision) + ".verified"), "");
    const fs::path catalogue = env_.root() / "catalogue.json";
    test::write_file(catalogue, json{{"whisper", {{"sizeBytes", fs::file_size(whisper)},
                                                  {"sha256", *sha256_file_hex(whisper)}}},
                                     {"gemma", {{{"fileName", "model.gguf"}, {"sizeBytes", fs::file_size(gemma_model)}},
                                                {{"fileName", "projector.gguf"},
                                                 {"sizeBytes", fs::file_size(kTinyProjector)}}}}}
                                    .dump());
    scope_.set("QUORVANE_MODEL_CATALOGUE", catalogue.string());
  }

  std::string runtime_log() const {
    std::string all;
    const fs::path folder = env_.app_dir() / "local-ai";
    if (fs::is_directory(folder)) {
      for (const auto& name : test::entries(folder)) all += test::read_file(folder / name);
    }
    return all;
  }

  test::TempEnv env_{"real-servers"};
  test::EnvScope scope_;
};

// The runtime's own start and stop, in this process, one server at a time.
class RealServerStarts : public RealServers {
 protected:
  void SetUp() override {
    RealServers::SetUp();
    if (HasFatalFailure()) return;
    // llama-server's threads follow the processors this thread (and so the
    // child it starts) may run on.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu : two_processors()) CPU_SET(cpu, &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    init_session_log(env_.app_dir());
  }
  void TearDown() override {
    reset_session_log_for_tests();
    sched_setaffinity(0, sizeof saved_, &saved_);
  }

  // The process the runtime started for `server`, from its record.
  static pid_t recorded_pid(const fs::path& app_dir, const std::string& server) {
    const std::string record = test::read_file(app_dir / "local-ai" / (server + ".pid"));
    return record.empty() ? 0 : static_cast<pid_t>(std::stol(record));
  }

  cpu_set_t saved_{};
};

TEST_F(RealServerStarts, EachServerStartsAnswersAndStopsAlone) {
  struct Case {
    const char* server;
    std::uint16_t port;
    std::string health;
  };
  const Case cases[] = {{"whisper-server", kWhisperPort, std::string(kWhisperApiBase) + "/health"},
                        {"llama-server", kLlamaPort, std::string(kLlamaServerBase) + "/health"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    LocalAiRuntime runtime;
    const bool whisper = c.port == kWhisperPort;
    auto base = whisper ? ensure_whisper_runtime(runtime, "base") : ensure_gemma_runtime(runtime);
    ASSERT_TRUE(base) << base.error() << "\n" << runtime_log();
    EXPECT_EQ(*base, whisper ? kWhisperApiBase : kLlamaApiBase);
    const pid_t pid = recorded_pid(env_.app_dir(), c.server);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::process_executable(pid), fs::canonical(whisper ? kWhisperServer : kLlamaServer));
    EXPECT_EQ(get_status(c.health), 200);
    // Only the one asked for runs.
    EXPECT_EQ(recorded_pid(env_.app_dir(), whisper ? "llama-server" : "whisper-server"), 0);
    if (!whisper) {
      // The context the server reports is the one the runtime requested.
      EXPECT_EQ(gemma_context_tokens(runtime), std::optional<std::uint64_t>(32768));
    }

    whisper ? stop_whisper_runtime(runtime) : stop_gemma_runtime(runtime);
    EXPECT_TRUE(test::process_ended(pid));
    EXPECT_EQ(get_status(c.health), 0);
    auto free = platform::loopback_port_free(c.port);
    ASSERT_TRUE(free);
    EXPECT_TRUE(*free);
    fs::remove(env_.app_dir() / "local-ai" / (std::string(c.server) + ".pid"));
  }
}

// A model file the server cannot load (right size, wrong bytes): the server
// ends while it starts and the runtime says so with its exit status.
TEST_F(RealServerStarts, AServerThatCannotLoadItsModelEndsItsStartWithItsStatus) {
  const fs::path broken = env_.root() / "broken.gguf";
  test::write_file(broken, std::string(4096, 'x'));
  install_models(broken);
  test::write_file(env_.app_dir() / "models" / "whisper" / "ggml-base.bin", std::string(4096, 'x'));
  const fs::path whisper = env_.app_dir() / "models" / "whisper" / "ggml-base.bin";
  const fs::path catalogue = env_.root() / "catalogue.json";
  json doc = json::parse(test::read_file(catalogue));
  doc["whisper"] = {{"sizeBytes", fs::file_size(whisper)}, {"sha256", *sha256_file_hex(whisper)}};
  test::write_file(catalogue, doc.dump());

  LocalAiRuntime runtime;
  for (const char* server : {"whisper-server", "llama-server"}) {
    SCOPED_TRACE(server);
    auto started = std::string(server) == "whisper-server" ? ensure_whisper_runtime(runtime, "base")
                                                           : ensure_gemma_runtime(runtime);
    ASSERT_FALSE(started);
    // The status is in the session log; the text says what to do.
    EXPECT_NE(started.error().find(" could not start. Choose Continue task"), std::string::npos) << started.error();
    const std::string exited = std::string(server) + " exited during startup with status exit code: ";
    const std::string logged = test::read_file(env_.app_dir() / "logs" / test::entries(env_.app_dir() / "logs").at(0));
    EXPECT_NE(logged.find(exited), std::string::npos) << logged;
    const pid_t pid = recorded_pid(env_.app_dir(), server);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::process_ended(pid));
  }
}

// The backend is what the real whisper-server says it took: with the Vulkan
// library beside it the application asks for the GPU, the server finds none
// ("no GPU found") and runs on the CPU, and that is what is stored and logged.
TEST_F(RealServerStarts, WhisperBackendIsTheOneTheRealServerReports) {
  const fs::path resources = env_.root() / "resources";
  fs::create_directories(resources);
  fs::copy(kResources / "whisper-runtime", resources / "whisper-runtime", fs::copy_options::recursive);
  if (!fs::exists(resources / "whisper-runtime" / kVulkanLibraryName)) {
    test::write_file(resources / "whisper-runtime" / kVulkanLibraryName, "");  // only asks for the attempt
  }
  scope_.set("QUORVANE_RESOURCE_DIR", resources.string());
  LocalAiRuntime runtime;
  auto base = ensure_whisper_runtime(runtime, "base");
  ASSERT_TRUE(base) << base.error() << "\n" << runtime_log();
  EXPECT_FALSE(whisper_uses_vulkan(runtime));
  const pid_t pid = recorded_pid(env_.app_dir(), "whisper-server");
  const auto argv = platform::process_command_line(pid);
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--no-gpu"), 0);  // the Vulkan attempt
  const std::string log = test::read_file(env_.app_dir() / "logs" / test::entries(env_.app_dir() / "logs").at(0));
  EXPECT_NE(log.find("whisper Vulkan attempt runs on the CPU: the server found no Vulkan device"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Whisper ready backend=cpu vulkan_attempt=no-device"), std::string::npos) << log;
  stop_whisper_runtime(runtime);
}

// The real llama-server given a device its build lacks ends at once
// ("invalid device: Vulkan0"); the runtime starts it once more on the CPU.
// Killed there during the analysis, a request's retry starts it again.
TEST_F(RealServerStarts, LlamaThatFailsOnItsDeviceRunsOnTheCpuAndComesBackWhenKilled) {
  const fs::path resources = env_.root() / "resources";
  fs::create_directories(resources / "llama-runtime");
  // The real server behind a listing that names a Vulkan device.
  const fs::path wrapper = resources / "llama-runtime" / "llama-server";
  test::write_file(wrapper, "#!/bin/sh\n"
                            "if [ \"$1\" = --list-devices ]; then\n"
                            "  printf 'Available devices:\\n  Vulkan0: Test GPU (8192 MiB, 8000 MiB free)\\n'; exit 0\n"
                            "fi\n"
                            "exec '" + fs::canonical(kLlamaServer).string() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  scope_.set("QUORVANE_RESOURCE_DIR", resources.string());
  LocalAiRuntime runtime;
  auto base = ensure_gemma_runtime(runtime);
  ASSERT_TRUE(base) << base.error() << "\n" << runtime_log();
  EXPECT_EQ(get_status(std::string(kLlamaServerBase) + "/health"), 200);
  EXPECT_NE(runtime_log().find("invalid device: Vulkan0"), std::string::npos) << runtime_log();
  const pid_t first = recorded_pid(env_.app_dir(), "llama-server");
  auto argv = platform::process_command_line(first);
  ASSERT_GE(argv.size(), 3U);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
            (std::vector<std::string>{"--device", "none", "--no-mmproj-offload"}));

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(ends_soon(first));
  auto again = restart_ended_local_server(std::string(kLlamaApiBase) + "/chat/completions", "error sending request");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->has_value());
  const pid_t second = recorded_pid(env_.app_dir(), "llama-server");
  EXPECT_NE(second, first);
  EXPECT_EQ(get_status(std::string(kLlamaServerBase) + "/health"), 200);
  argv = platform::process_command_line(second);
  ASSERT_GE(argv.size(), 3U);
  EXPECT_EQ(argv[argv.size() - 2], "none");  // still on the CPU
  stop_gemma_runtime(runtime);
}

// A server killed under the analysis: the request's retry starts it again
// (llama-server with a new key, which the retry carries) and is answered.
TEST_F(RealServerStarts, ARequestOutlivesTheServerKilledUnderIt) {
  LocalAiRuntime runtime;
  // One second of silence, 16 kHz mono.
  const fs::path wav = env_.root() / "silence.wav";
  {
    std::string bytes = "RIFF____WAVEfmt ";
    const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i)); };
    const auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) bytes += static_cast<char>(v >> (8 * i)); };
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    bytes += "data";
    u32(32000);
    bytes += std::string(32000, '\0');
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(riff >> (8 * i));
    test::write_file(wav, bytes);
  }
  const auto kill_recorded = [&](const char* server) {
    const pid_t pid = recorded_pid(env_.app_dir(), server);
    return pid > 0 && ::kill(pid, SIGKILL) == 0 && ends_soon(pid);
  };

  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  ASSERT_TRUE(kill_recorded("whisper-server"));
  SpeechClientHooks hooks = default_speech_client_hooks();
  hooks.sleep = [](std::chrono::milliseconds) {};
  hooks.restart_ended_server = restart_ended_local_server;
  auto text = request_transcription({std::string(kWhisperApiBase), std::nullopt, "whisper-1", 120, 2}, wav, hooks);
  EXPECT_TRUE(text) << text.error() << "\n" << runtime_log();
  stop_whisper_runtime(runtime);

  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  ASSERT_TRUE(kill_recorded("llama-server"));
  smart_clip::LlmRequestServices services = smart_clip::default_llm_request_services();
  services.sleep = [](std::chrono::seconds) {};
  const smart_clip::ScopedLlmSettings settings({.task_id = "killed-server", .timeout_secs = 120, .retries = 2});
  auto answer = smart_clip::request_llm_json(kLlamaApiBase, "x", "Answer in JSON.", 0.0,
                                             json::array({{{"type", "text"}, {"text", "hello"}}}),
                                             {{"type", "object"}}, 64, services);
  EXPECT_TRUE(answer) << answer.error() << "\n" << runtime_log();
  stop_gemma_runtime(runtime);
}

// The command lines of the model servers started below a process, each as it
// was when first seen.
class ServerWatch {
 public:
  void look_below(pid_t root) {
    for (const char* name : {"whisper-server", "llama-server"}) {
      for (pid_t pid : test::process_descendants_named(root, name)) {
        if (seen_.contains(pid)) continue;
        std::vector<std::string> argv = platform::process_command_line(pid);
        if (!argv.empty()) seen_[pid] = {name, std::move(argv), test::process_id(pid)};
      }
    }
  }
  struct Start {
    std::string program;
    std::vector<std::string> argv;
    test::ProcessId process;  // the check runs end at once; their pids may be handed out again
  };
  [[nodiscard]] const std::map<pid_t, Start>& starts() const { return seen_; }

 private:
  std::map<pid_t, Start> seen_;
};

class RealServerRoad : public RealServers {
 protected:
  void SetUp() override {
    RealServers::SetUp();
    if (HasFatalFailure()) return;
    make_video();
  }
  void make_video() {
    const std::string failed = test::make_speech_recording(video_, env_.root() / "speech.wav");
    ASSERT_TRUE(failed.empty()) << failed;
  }

  fs::path video_ = env_.root() / "match.mp4";
};

std::vector<std::string> llama_arguments_expected(const std::vector<std::string>& seen, const fs::path& gemma_dir) {
  // The context size is the hardware profile's; both places name the same.
  const auto at = [&](const char* flag) {
    const auto it = std::find(seen.begin(), seen.end(), flag);
    return it != seen.end() && it + 1 != seen.end() ? *(it + 1) : std::string("<missing>");
  };
  const std::string context = at("--ctx-size");
  return {kLlamaServer.string(), "--host", "127.0.0.1", "--port", "8179", "--model",
          (gemma_dir / "model.gguf").string(), "--mmproj", (gemma_dir / "projector.gguf").string(), "--alias",
          "gemma-4-e4b", "--ctx-size", context, "--n-gpu-layers", "auto", "--parallel", "1", "--threads", "2", "--fit",
          "on", "--fit-target", "1024", "--fit-ctx", context, "--cache-type-k", "q8_0", "--cache-type-v", "q8_0",
          "--flash-attn", "auto", "--jinja", "--reasoning", "off"};
}

TEST_F(RealServerRoad, RecordingWithSpeechIsAnalysedToHighlights) {
  const json args = {{"request", {{"sourceVideoPath", video_.string()}}}, {"authContext", {{"accessToken", ""}}}};
  const std::string cpus = cpu_list(two_processors());
  auto app = platform::ChildProcess::spawn(
      {.argv = {"taskset", "-c", cpus, QV_COMMAND_HARNESS, "--app-data", env_.app_dir().string(), "--args", args.dump(),
                "--follow-tasks", "start_task"}});
  ASSERT_TRUE(app) << app.error();
  ServerWatch watch;
  std::optional<platform::ExitStatus> ended;
  while (!ended) {
    watch.look_below(app->pid());
    auto status = app->wait_for_ms(20);
    ASSERT_TRUE(status) << status.error();
    ended = *status;
  }
  const std::string out = app->take_stdout();
  ASSERT_TRUE(ended->success()) << ended->text() << "\n" << app->take_stderr();

  json last;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "task-progress") last = event["payload"];
  }
  ASSERT_EQ(last["status"], "completed") << last << "\n" << runtime_log();

  // The servers got the command lines the application is specified to pass:
  // whisper-server asked for the GPU when the Vulkan library ships beside it,
  // else on the CPU; llama-server with its 33 arguments and no device (a
  // machine without a card lists none).
  std::set<std::string> programs;
  const fs::path gemma_dir = env_.app_dir() / "models" / "gemma-4-e4b";
  std::vector<std::string> whisper_expected = {
      kWhisperServer.string(), "--host", "127.0.0.1", "--port", "8178", "--request-path", "/v1", "--inference-path",
      "/audio/transcriptions", "--model", (env_.app_dir() / "models" / "whisper" / "ggml-base.bin").string(),
      "--language", "auto"};
  if (!fs::exists(kWhisperServer.parent_path() / kVulkanLibraryName)) whisper_expected.emplace_back("--no-gpu");
  for (const auto& [pid, start] : watch.starts()) {
    SCOPED_TRACE(start.program);
    programs.insert(start.program);
    // The check that a server program can run at all, before the task starts.
    const bool program_check = start.argv.size() == 2 && (start.argv[1] == "--help" || start.argv[1] == "--version");
    if (!program_check && start.program == "whisper-server") {
      EXPECT_EQ(start.argv, whisper_expected);
    } else if (!program_check && start.argv.size() > 1 && start.argv[1] != "--list-devices") {
      EXPECT_EQ(start.argv, llama_arguments_expected(start.argv, gemma_dir));
    }
    // Nothing the application started outlives it: the guard that ties a
    // server to the application ends it once the application has gone, so
    // soon after, not in the same instant.
    EXPECT_TRUE(ends_soon(start.process)) << pid;
  }
  EXPECT_EQ(programs, (std::set<std::string>{"whisper-server", "llama-server"}));

  const json state = json::parse(test::read_file(env_.app_dir() / "state.json"));
  const json& task = state["tasks"][0];
  // The speech server's answer as the clip's transcript keeps it: its tokens
  // joined into words (" kill" ",", " let" "'s", " go" "!").
  const fs::path task_dir = env_.app_dir() / "tasks" / task["localId"].get<std::string>();
  const json understanding = json::parse(test::read_file(task_dir / "single-clip-understanding.json"));
  const json transcript = understanding["clips"][0]["transcript"];
  ASSERT_FALSE(transcript.empty()) << understanding;
  EXPECT_EQ(transcript[0]["text"], "Triple kill, let's go!");
  std::vector<std::string> words;
  for (const json& word : transcript[0]["words"]) words.push_back(word["word"]);
  EXPECT_EQ(words, (std::vector<std::string>{"Triple", "kill,", "let's", "go!"}));

  ASSERT_TRUE(task["highlightScriptPath"].is_string()) << task;
  const json script = json::parse(test::read_file(task["highlightScriptPath"].get<std::string>()));
  EXPECT_FALSE(script["highlights"].empty()) << script;
}

}  // namespace
}  // namespace qv::app
