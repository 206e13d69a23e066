// whisper-server and llama-server stand-ins on their fixed loopback ports:
// command lines, readiness, the CPU retry, the runtime log, the port check,
// device choice and the measured context.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane_test/model_stand_ins.h"
#include "quorvane_test/process_tree.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LocalServers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::link_model_server_stand_ins(resources_);
    env_.set("QUORVANE_RESOURCE_DIR", resources_.string());
    stand_ins_.set("QV_STUB_ARGV_LOG", argv_log_.string());
    for (const char* name : {"QUORVANE_WHISPER_SERVER", "QUORVANE_LLAMA_SERVER", "QV_STUB_EXIT_AT_START",
                             "QV_STUB_NEED_NO_GPU", "QV_STUB_READY_AFTER_MS", "QV_STUB_NEVER_READY", "QV_STUB_DEVICES",
                             "QV_STUB_LIST_HANG", "QV_STUB_PROPS"}) {
      env_.unset(name);
    }
    // A small Whisper model the catalogue vouches for.
    const fs::path model = temp_.app_dir() / "models" / "whisper" / "ggml-base.bin";
    test::write_file(model, "tiny whisper model bytes");
    test::write_file(catalogue_, json{{"whisper", {{"sizeBytes", fs::file_size(model)},
                                                   {"sha256", *sha256_file_hex(model)}}}}
                                     .dump());
    env_.set("QUORVANE_MODEL_CATALOGUE", catalogue_.string());
    init_session_log(temp_.app_dir());
  }
  void TearDown() override { reset_session_log_for_tests(); }

  // The stand-ins started so far: {"program", "argv", "pid"}, oldest first.
  std::vector<json> starts() const {
    std::vector<json> out;
    std::istringstream lines(test::read_file(argv_log_));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }
  std::string session_log() const {
    std::string all;
    for (const auto& name : test::entries(temp_.app_dir() / "logs")) {
      all += test::read_file(temp_.app_dir() / "logs" / name);
    }
    return all;
  }
  std::string runtime_log() const {
    std::string all;
    for (const auto& name : test::entries(temp_.app_dir() / "local-ai")) {
      all += test::read_file(temp_.app_dir() / "local-ai" / name);
    }
    return all;
  }
  void ship_vulkan_library() { test::write_file(resources_ / "whisper-runtime" / "libggml-vulkan.so", ""); }
  std::string model_path() const { return (temp_.app_dir() / "models" / "whisper" / "ggml-base.bin").string(); }
  void verify_gemma() {
    const fs::path dir = temp_.app_dir() / "models" / "gemma-4-e4b";
    test::write_file(catalogue_, json{{"whisper", json::parse(test::read_file(catalogue_))["whisper"]},
                                      {"gemma", {{{"fileName", "weights.gguf"}, {"sizeBytes", 3}},
                                                 {{"fileName", "projector.gguf"}, {"sizeBytes", 2}}}}}
                                     .dump());
    test::write_file(dir / "weights.gguf", "www");
    test::write_file(dir / "projector.gguf", "pp");
    test::write_file(dir / "b8093469224f83f5c38f691eb906c380e9e63114.verified", "");
  }
  static bool process_gone(int pid) { return ::kill(pid, 0) != 0; }
  // A server killed as a crash would end it; returns once it has ended.
  static bool kill_server(const json& start) {
    const pid_t pid = start["pid"].get<int>();
    return ::kill(pid, SIGKILL) == 0 &&
           test::within(std::chrono::seconds(10), [&] { return test::process_ended(pid); });
  }

  test::TempEnv temp_{"local-ai"};
  test::EnvScope env_;
  fs::path resources_ = temp_.root() / "resources";
  test::StandInSettings stand_ins_{resources_};
  fs::path argv_log_ = temp_.root() / "starts.jsonl";
  fs::path catalogue_ = temp_.root() / "catalogue.json";
};

// What the user reads when whisper-server cannot start; the cause is logged.
constexpr std::string_view kWhisperCouldNotStart =
    "The local speech recognition (whisper-server) could not start. Choose Continue task to try again; if it fails "
    "again, local-whisper-runtime.log in Quorvane's local-ai folder says why.";

TEST_F(LocalServers, WhisperOnCpuWithoutTheVulkanLibraryAndReusedWhileHealthy) {
  LocalAiRuntime runtime;
  auto base = ensure_whisper_runtime(runtime, " Base ");
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(*base, "http://127.0.0.1:8178/v1");
  EXPECT_FALSE(whisper_uses_vulkan(runtime));
  auto again = ensure_whisper_runtime(runtime, "base");
  ASSERT_TRUE(again) << again.error();
  auto started = starts();
  ASSERT_EQ(started.size(), 1U);  // the healthy server was reused
  EXPECT_EQ(started[0]["argv"], json(whisper_server_arguments(model_path(), true)));
  EXPECT_NE(session_log().find("[info] [local-ai] Whisper ready backend=cpu"), std::string::npos);

  // A server that ended by itself is noticed and started again.
  ASSERT_EQ(::kill(started[0]["pid"].get<int>(), SIGKILL), 0);
  for (int i = 0; i < 50 && !process_gone(started[0]["pid"]) ; ++i) ::usleep(20000);
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  EXPECT_EQ(starts().size(), 2U);
  stop_local_ai_runtimes(runtime);
  EXPECT_FALSE(probe_runtime_health("http://127.0.0.1:8178/v1"));
}

// The backend is what the server reports at start, not what was asked: a
// Vulkan attempt that fell to the CPU by itself is stored and logged as the
// CPU (so a failed transcription is not retried "on the CPU" again), and the
// two ways it gets there are told apart.
TEST_F(LocalServers, WhisperBackendIsTheOneTheServerReports) {
  ship_vulkan_library();
  struct Case {
    const char* gpu;
    bool fails;
    bool vulkan;
    std::string log;
  };
  for (const Case& c : {Case{"Vulkan0", false, true, "[info] [local-ai] Whisper ready backend=vulkan device=Vulkan0"},
                        Case{nullptr, false, false,
                             "[warning] [local-ai] whisper Vulkan attempt runs on the CPU: the server found no Vulkan "
                             "device"},
                        Case{"Vulkan0", true, false,
                             "[warning] [local-ai] whisper Vulkan attempt runs on the CPU: the Vulkan device Vulkan0 "
                             "failed to initialize"}}) {
    SCOPED_TRACE(c.log);
    if (c.gpu) stand_ins_.set("QV_STUB_GPU", c.gpu); else stand_ins_.unset("QV_STUB_GPU");
    if (c.fails) stand_ins_.set("QV_STUB_GPU_FAILS", "1"); else stand_ins_.unset("QV_STUB_GPU_FAILS");
    const std::size_t before = starts().size();
    LocalAiRuntime runtime;
    ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
    EXPECT_EQ(whisper_uses_vulkan(runtime), c.vulkan);
    ASSERT_EQ(starts().size(), before + 1);  // it runs: no second start
    EXPECT_EQ(starts().back()["argv"], json(whisper_server_arguments(model_path(), false)));
    EXPECT_NE(session_log().find(c.log), std::string::npos) << session_log();
  }
  EXPECT_NE(session_log().find("Whisper ready backend=cpu vulkan_attempt=device-failed"), std::string::npos);
}

TEST_F(LocalServers, WhisperTriesVulkanFirstThenFallsBackToCpu) {
  ship_vulkan_library();
  stand_ins_.set("QV_STUB_GPU", "Vulkan0");
  {
    LocalAiRuntime runtime;
    ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
    EXPECT_TRUE(whisper_uses_vulkan(runtime));
    EXPECT_EQ(starts()[0]["argv"], json(whisper_server_arguments(model_path(), false)));
    ASSERT_TRUE(restart_whisper_on_cpu(runtime, "base"));
    EXPECT_FALSE(whisper_uses_vulkan(runtime));
    EXPECT_EQ(starts()[1]["argv"], json(whisper_server_arguments(model_path(), true)));
  }  // destroying the runtime ends the server
  EXPECT_TRUE(process_gone(starts()[1]["pid"]));

  stand_ins_.set("QV_STUB_NEED_NO_GPU", "1");
  LocalAiRuntime runtime;
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  EXPECT_FALSE(whisper_uses_vulkan(runtime));
  ASSERT_EQ(starts().size(), 4U);
  EXPECT_NE(session_log().find("[warning] [local-ai] whisper Vulkan startup failed; retrying on CPU: whisper-server "
                               "exited during startup with status exit code: 3"),
            std::string::npos)
      << session_log();
}

// A whisper-server that ends while it starts: the user reads that the speech
// recognition could not start and what to do; the session log keeps what the
// server did, on the CPU and with Vulkan.
TEST_F(LocalServers, WhisperStartFailuresSayWhatToDoAndLogTheCause) {
  stand_ins_.set("QV_STUB_EXIT_AT_START", "1");
  const std::string exited = "whisper-server exited during startup with status exit code: 1";
  const std::string said(kWhisperCouldNotStart);
  LocalAiRuntime runtime;
  auto cpu = ensure_whisper_runtime(runtime, "base");
  ASSERT_FALSE(cpu);
  EXPECT_EQ(cpu.error(), said);
  EXPECT_NE(session_log().find("[error] [local-ai] Whisper start failed | " + exited + "\n"), std::string::npos)
      << session_log();

  ship_vulkan_library();
  auto both = ensure_whisper_runtime(runtime, "base");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), said);
  EXPECT_NE(session_log().find("[error] [local-ai] Whisper start failed | Whisper failed to start with Vulkan (" +
                               exited + ") and CPU (" + exited + ")\n"),
            std::string::npos)
      << session_log();
  EXPECT_FALSE(whisper_uses_vulkan(runtime));
  EXPECT_EQ(restart_whisper_on_cpu(runtime, "base").error(), said);

  const fs::path elsewhere = temp_.root() / "no such folder" / "whisper-server";
  env_.set("QUORVANE_WHISPER_SERVER", elsewhere.string());
  EXPECT_EQ(ensure_whisper_runtime(runtime, "base").error(), "Bundled whisper-server not found: " + elsewhere.string());
  fs::remove(model_path());
  EXPECT_EQ(ensure_whisper_runtime(runtime, "base").error(),
            "Whisper base model is not installed or failed verification; download it in Settings");
}

TEST_F(LocalServers, ReadinessTimeOutKillsTheChild) {
  stand_ins_.set("QV_STUB_NEVER_READY", "1");
  LocalAiRuntime runtime(LocalAiLimits{.whisper_ready_sec = 1});
  const auto start = std::chrono::steady_clock::now();
  auto result = ensure_whisper_runtime(runtime, "base");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kWhisperCouldNotStart);
  EXPECT_NE(session_log().find("Whisper start failed | whisper-server did not become ready within 1 seconds\n"),
            std::string::npos)
      << session_log();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(process_gone(starts().at(0)["pid"]));
}

TEST_F(LocalServers, ServerOutputGoesToTheDailyRuntimeLogEscaped) {
  LocalAiRuntime runtime;
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  stop_whisper_runtime(runtime);
  const std::string log = runtime_log();
  EXPECT_NE(log.find(" [local-whisper-runtime.log] [stdout] whisper stub loading model\\r50%\\r100%\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" [local-whisper-runtime.log] [stdout] \n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [local-whisper-runtime.log] [stderr] stub stderr line \xEF\xBF\xBD\n"), std::string::npos)
      << log;
  EXPECT_NE(session_log().find("[info] [local-ai] started local AI runtime executable_ext= log_name="
                               "local-whisper-runtime.log"),
            std::string::npos)
      << session_log();
}

TEST_F(LocalServers, APortHeldByAnotherProgramIsRefused) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kWhisperPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Connections of an earlier test's server may linger in TIME_WAIT, and a
  // server that did not set SO_REUSEADDR leaves them blocking this bind.
  ASSERT_TRUE(test::within(std::chrono::seconds(90), [&] {
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }));
  ASSERT_EQ(::listen(fd, 4), 0);
  // Even a record of ours naming that program's id does not make it ours.
  record_runtime_process("whisper-server", ::getpid());
  LocalAiRuntime runtime;
  auto result = ensure_whisper_runtime(runtime, "base");
  ::close(fd);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kWhisperCouldNotStart);
  EXPECT_NE(session_log().find("Whisper start failed | whisper-server cannot start: 127.0.0.1:8178 is already in use "
                               "by another program\n"),
            std::string::npos)
      << session_log();
  EXPECT_TRUE(starts().empty());
}

// A server an earlier run left running (it died without stopping it) is ended
// at start-up and before the port check when its record proves it ours; the
// same program without a record is somebody else's and only reported.
TEST_F(LocalServers, ALeftoverServerOfAnEarlierRunIsEndedBeforeThePortCheck) {
  std::vector<std::string> argv = {(resources_ / "whisper-runtime" / "whisper-server").string()};
  for (auto& a : whisper_server_arguments(model_path(), true)) argv.push_back(a);
  // Left by an earlier run: no child of ours (a shell starts it and ends).
  std::vector<std::pair<pid_t, std::optional<std::uint64_t>>> left;  // id and start time
  const auto leave_one_running = [&]() -> pid_t {
    std::vector<std::string> shell = {"/bin/sh", "-c", "\"$@\" >/dev/null 2>&1 & echo $!", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    auto run = platform::run_process({.argv = shell, .ends_with_parent = false});
    const pid_t pid = run ? std::atoi(run->stdout_text.c_str()) : 0;
    if (pid > 0) left.emplace_back(pid, platform::process_start_ticks(pid));
    for (int i = 0; pid > 0 && i < 250 && !probe_runtime_health(kWhisperApiBase); ++i) ::usleep(20000);
    return pid;
  };
  struct EndLeft {  // whatever the test left running, and only that
    std::vector<std::pair<pid_t, std::optional<std::uint64_t>>>& processes;
    ~EndLeft() {
      for (const auto& [pid, ticks] : processes) {
        if (ticks && platform::process_start_ticks(pid) == ticks) (void)platform::kill_process_and_wait(pid, 2000);
      }
    }
  } end_left{left};
  const auto ended = [](pid_t pid) { return test::within(std::chrono::seconds(2), [&] { return test::process_ended(pid); }); };

  const pid_t first = leave_one_running();
  ASSERT_TRUE(first > 0 && probe_runtime_health(kWhisperApiBase));
  LocalAiRuntime runtime;
  auto refused = ensure_whisper_runtime(runtime, "base");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kWhisperCouldNotStart);
  EXPECT_FALSE(test::process_ended(first));
  record_runtime_process("whisper-server", first);
  end_leftover_local_ai_runtimes();
  EXPECT_TRUE(ended(first));
  EXPECT_NE(session_log().find("[warn] [local-ai] ending whisper-server pid=" + std::to_string(first) +
                               " left running by an earlier run on port 8178"),
            std::string::npos)
      << session_log();

  const pid_t second = leave_one_running();
  ASSERT_TRUE(second > 0 && probe_runtime_health(kWhisperApiBase));
  record_runtime_process("whisper-server", second);
  auto base = ensure_whisper_runtime(runtime, "base");
  ASSERT_TRUE(base) << base.error();
  EXPECT_TRUE(ended(second));
  const auto started = starts();
  ASSERT_EQ(started.size(), 3U);
  // The new server is recorded in its place.
  const std::string record = test::read_file(temp_.app_dir() / "local-ai" / "whisper-server.pid");
  EXPECT_TRUE(record.starts_with(std::to_string(started[2]["pid"].get<int>()) + " ")) << record;
  // Our own running server is never taken for a leftover.
  end_leftover_local_ai_runtimes();
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  EXPECT_EQ(starts().size(), 3U);
  stop_local_ai_runtimes(runtime);
}

TEST_F(LocalServers, LlamaCommandLineByDeviceAndTheMeasuredContext) {
  verify_gemma();
  stand_ins_.set("QV_STUB_PROPS", R"({"default_generation_settings":{"n_ctx":20000}})");
  LocalAiRuntime runtime;
  auto base = ensure_gemma_runtime(runtime);
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(*base, "http://127.0.0.1:8179/v1");
  EXPECT_EQ(gemma_context_tokens(runtime), 20000U);
  const fs::path dir = temp_.app_dir() / "models" / "gemma-4-e4b";
  const json plain = starts().at(0)["argv"];
  ASSERT_EQ(plain.size(), 33U);
  const std::vector<std::string> head = {"--host", "127.0.0.1", "--port", "8179", "--model",
                                         (dir / "weights.gguf").string(), "--mmproj",
                                         (dir / "projector.gguf").string(), "--alias", "gemma-4-e4b"};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(plain[i], head[i]) << i;
  // Threads by the processors free at the start (this machine may be busy),
  // at most half of them.
  EXPECT_EQ(plain[16], "--threads");
  const unsigned threads = std::stoul(plain[17].get<std::string>());
  EXPECT_GE(threads, 2U);
  EXPECT_LE(threads, std::clamp(std::thread::hardware_concurrency() / 2, 2U, 12U));
  EXPECT_NE(session_log().find(" cpu_threads=" + std::to_string(threads) + " "), std::string::npos);
  EXPECT_EQ(plain[32], "off");
  EXPECT_NE(session_log().find("Gemma launch profile device=default "), std::string::npos);
  EXPECT_NE(session_log().find("Gemma runtime ready requested_context_tokens=32768 actual_context_tokens=20000"),
            std::string::npos)
      << session_log();
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  EXPECT_EQ(starts().size(), 1U);
  stop_gemma_runtime(runtime);
  EXPECT_EQ(gemma_context_tokens(runtime), std::nullopt);

  stand_ins_.set("QV_STUB_DEVICES", "  Vulkan0: Test Adapter (1024 MiB, 900 MiB free)\nnot a device line\n");
  stand_ins_.unset("QV_STUB_PROPS");
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  const json with_device = starts().at(1)["argv"];
  ASSERT_EQ(with_device.size(), 37U);
  EXPECT_EQ(std::vector<std::string>(with_device.end() - 4, with_device.end()),
            (std::vector<std::string>{"--device", "Vulkan0", "--main-gpu", "0"}));
  EXPECT_EQ(gemma_context_tokens(runtime), 32768U);  // no /props: the requested size
  EXPECT_NE(session_log().find("Gemma device selected selector=Vulkan0 adapter=Test Adapter"), std::string::npos);
}

// Nothing of the user's environment reaches the servers (with the user's
// LLAMA_API_KEY every request would get 401; LLAMA_ARG_* would change the
// options). llama-server gets a new key at each start, and the application's
// own requests to it carry it: /props answers only then.
TEST_F(LocalServers, ServersStartInACleanEnvironmentAndLlamaWithAFreshKey) {
  verify_gemma();
  for (const auto& [name, value] : {std::pair{"LLAMA_API_KEY", "users-key"}, {"LLAMA_ARG_N_PREDICT", "5"},
                                    {"LLAMA_ARG_CORS_ORIGINS", "*"}, {"WHISPER_ARG_DEVICE", "1"},
                                    {"GGML_VK_VISIBLE_DEVICES", "1"}, {"LD_LIBRARY_PATH", "/elsewhere"}}) {
    env_.set(name, value);
  }
  stand_ins_.set("QV_STUB_PROPS", R"({"default_generation_settings":{"n_ctx":20000}})");
  LocalAiRuntime runtime;
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  EXPECT_EQ(gemma_context_tokens(runtime), 20000U);
  const std::optional<std::string> first = llama_server_key();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64U);

  // Each server's whole environment, as it was started with it.
  const auto started = starts();
  ASSERT_EQ(started.size(), 2U);
  json shared = json::object();
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) shared[name] = value;
  }
  json llama = shared;
  llama["LLAMA_API_KEY"] = *first;
  llama["LLAMA_ARG_CORS_ORIGINS"] = "http://127.0.0.1:8179";
  EXPECT_EQ(started[0]["program"], "whisper-server");
  EXPECT_EQ(started[0]["env"], shared);
  EXPECT_EQ(started[1]["program"], "llama-server");
  EXPECT_EQ(started[1]["env"], llama);
  for (const json& start : started) {
    // ggml loads back ends from the working folder too: the server's own folder.
    EXPECT_EQ(fs::path(start["cwd"].get<std::string>()).filename(),
              start["program"] == "whisper-server" ? "whisper-runtime" : "llama-runtime");
  }

  // The key goes to that server only.
  EXPECT_EQ(local_server_key_for("http://127.0.0.1:8179/v1"), first);
  EXPECT_EQ(local_server_key_for("http://127.0.0.1:8179"), first);
  EXPECT_EQ(local_server_key_for("http://127.0.0.1:81790/v1"), std::nullopt);
  EXPECT_EQ(local_server_key_for("http://127.0.0.1:8178/v1"), std::nullopt);

  stop_gemma_runtime(runtime);
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  const std::optional<std::string> second = llama_server_key();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(starts().at(2)["env"]["LLAMA_API_KEY"], *second);
  EXPECT_EQ(gemma_context_tokens(runtime), 20000U);
  stop_local_ai_runtimes(runtime);
  for (const std::string& log : {session_log(), runtime_log()}) {
    EXPECT_EQ(log.find(*first), std::string::npos);
    EXPECT_EQ(log.find(*second), std::string::npos);
  }
}

// A start on the listed device that fails ("invalid device", as a build
// without that back end answers) is followed by one start on the CPU, and the
// analysis stays there until the next one begins; a server that ends while it
// runs on the device is started again by the request's retry, on the CPU.
TEST_F(LocalServers, LlamaFallsBackToTheCpuWhenTheDeviceFails) {
  verify_gemma();
  stand_ins_.set("QV_STUB_DEVICES", "  Vulkan0: Test Adapter (2048 MiB, 1500 MiB free)\n");
  stand_ins_.set("QV_STUB_INVALID_DEVICE", "1");
  const auto tail = [](const json& argv, std::size_t n) {
    return std::vector<std::string>(argv.end() - static_cast<std::ptrdiff_t>(n), argv.end());
  };
  const std::vector<std::string> on_device = {"--device", "Vulkan0", "--main-gpu", "0"};
  const std::vector<std::string> on_cpu = {"--device", "none", "--no-mmproj-offload"};
  LocalAiRuntime runtime;
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  auto started = starts();
  ASSERT_EQ(started.size(), 2U);
  EXPECT_EQ(tail(started[0]["argv"], 4), on_device);
  EXPECT_EQ(tail(started[1]["argv"], 3), on_cpu);
  EXPECT_NE(session_log().find("[warning] [local-ai] Gemma start on device Vulkan0 failed; starting it on the CPU "
                               "for the rest of this analysis: llama-server exited during startup with status exit "
                               "code: 1"),
            std::string::npos)
      << session_log();
  EXPECT_NE(runtime_log().find("invalid device: Vulkan0"), std::string::npos);
  // The same analysis goes on on the CPU, without trying the device again.
  stop_gemma_runtime(runtime);
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  ASSERT_EQ(starts().size(), 3U);
  EXPECT_EQ(tail(starts()[2]["argv"], 3), on_cpu);

  // The next analysis tries the device again; this time it starts there.
  stand_ins_.unset("QV_STUB_INVALID_DEVICE");
  forget_gpu_failures(runtime);
  stop_gemma_runtime(runtime);
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  ASSERT_EQ(starts().size(), 4U);
  EXPECT_EQ(tail(starts()[3]["argv"], 4), on_device);
  // Nothing ended: nothing to do, for this server or any other URL.
  EXPECT_EQ(restart_ended_local_server("http://127.0.0.1:8179/v1", "x").value(), std::nullopt);
  EXPECT_EQ(restart_ended_local_server("http://127.0.0.1:8180/v1", "x").value(), std::nullopt);

  // Ended there between requests: the next start is on the CPU.
  ASSERT_TRUE(kill_server(starts()[3]));
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  ASSERT_EQ(starts().size(), 5U);
  EXPECT_EQ(tail(starts()[4]["argv"], 3), on_cpu);
  forget_gpu_failures(runtime);
  stop_gemma_runtime(runtime);
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  ASSERT_EQ(starts().size(), 6U);
  EXPECT_EQ(tail(starts()[5]["argv"], 4), on_device);

  // It dies during a request: started again, on the CPU, with a new key.
  const auto key = llama_server_key();
  ASSERT_TRUE(kill_server(starts()[5]));
  auto restarted = restart_ended_local_server("http://127.0.0.1:8179/v1", "error sending request for url (x)");
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(*restarted, "The local language model (llama-server) stopped during the analysis and stopped again "
                        "after it was started again. Choose Continue task to resume the analysis where it stopped.");
  ASSERT_EQ(starts().size(), 7U);
  EXPECT_EQ(tail(starts()[6]["argv"], 3), on_cpu);
  EXPECT_NE(llama_server_key(), key);
  EXPECT_NE(session_log().find("llama-server ended during a request with status signal: 9; starting it again on the "
                               "CPU for the rest of this analysis (it ran on Vulkan0); the request failed: error "
                               "sending request for url (x)"),
            std::string::npos)
      << session_log();

  // One that cannot be started again says what stopped and what resumes.
  stand_ins_.set("QV_STUB_EXIT_AT_START", "1");
  ASSERT_TRUE(kill_server(starts()[6]));
  auto failed = restart_ended_local_server("http://127.0.0.1:8179", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The local language model (llama-server) stopped during the analysis and could not be "
                            "started again. Choose Continue task to resume the analysis where it stopped.");
  EXPECT_NE(session_log().find("[error] [local-ai] llama-server could not be started again | llama-server exited "
                               "during startup with status exit code: 1\n"),
            std::string::npos)
      << session_log();
  // A server stopped on purpose is not started again.
  stand_ins_.unset("QV_STUB_EXIT_AT_START");
  stop_gemma_runtime(runtime);
  EXPECT_EQ(restart_ended_local_server("http://127.0.0.1:8179/v1", "x").value(), std::nullopt);
}

// whisper-server that died on the GPU comes back on the CPU.
TEST_F(LocalServers, WhisperThatEndedDuringARequestIsStartedAgain) {
  ship_vulkan_library();
  stand_ins_.set("QV_STUB_GPU", "Vulkan0");
  LocalAiRuntime runtime;
  ASSERT_TRUE(ensure_whisper_runtime(runtime, "base"));
  ASSERT_TRUE(whisper_uses_vulkan(runtime));
  ASSERT_TRUE(kill_server(starts().at(0)));
  auto restarted = restart_ended_local_server(kWhisperApiBase, "x");
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(restarted->has_value());
  EXPECT_FALSE(whisper_uses_vulkan(runtime));
  EXPECT_EQ(starts().at(1)["argv"], json(whisper_server_arguments(model_path(), true)));
  EXPECT_TRUE(probe_runtime_health(kWhisperApiBase));

  // One that cannot be started again says what stopped and what resumes; the
  // start's error is in the session log.
  stand_ins_.set("QV_STUB_EXIT_AT_START", "1");
  ASSERT_TRUE(kill_server(starts().at(1)));
  auto failed = restart_ended_local_server(kWhisperApiBase, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The local speech recognition (whisper-server) stopped during the analysis and could not "
                            "be started again. Choose Continue task to resume the analysis where it stopped.");
  EXPECT_NE(session_log().find("[error] [local-ai] whisper-server could not be started again | Whisper failed to "
                               "start with Vulkan (whisper-server exited during startup with status exit code: 1)"),
            std::string::npos)
      << session_log();
}

// A llama-server that ends while it starts: the user reads that the local
// language model could not start and what to do; the session log keeps what
// the server did, on the device and on the CPU.
TEST_F(LocalServers, LlamaStartFailureSaysWhatToDoAndLogsWhatTheServerDid) {
  verify_gemma();
  stand_ins_.set("QV_STUB_EXIT_AT_START", "1");
  const std::string exited = "llama-server exited during startup with status exit code: 1";
  struct Case {
    const char* devices;
    std::string logged;
  } const cases[] = {
      {"", "[error] [local-ai] Gemma start failed | " + exited + "\n"},
      {"  Vulkan0: Test Adapter (2048 MiB, 1500 MiB free)\n",
       "[error] [local-ai] Gemma start failed | llama-server failed to start on Vulkan0 (" + exited +
           ") and on the CPU (" + exited + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    stand_ins_.set("QV_STUB_DEVICES", c.devices);
    LocalAiRuntime runtime;
    auto started = ensure_gemma_runtime(runtime);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "The local language model (llama-server) could not start. Choose Continue task to try again; if it "
              "fails again, local-gemma-runtime.log in Quorvane's local-ai folder says why.");
    EXPECT_NE(session_log().find(c.logged), std::string::npos) << session_log();
  }
}

TEST_F(LocalServers, LlamaRefusesUnverifiedModelsAndSurvivesAHangingDeviceListing) {
  LocalAiRuntime runtime(LocalAiLimits{.list_devices_ms = 500});
  EXPECT_EQ(ensure_gemma_runtime(runtime).error(),
            "Gemma 4 E4B is not installed or failed verification; download it in Settings");
  EXPECT_TRUE(starts().empty());

  verify_gemma();
  stand_ins_.set("QV_STUB_LIST_HANG", "1");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ensure_gemma_runtime(runtime));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(starts().at(0)["argv"].size(), 33U);
  EXPECT_NE(session_log().find("llama-server --list-devices did not finish within 500 ms"), std::string::npos);
}

}  // namespace
}  // namespace qv::app
