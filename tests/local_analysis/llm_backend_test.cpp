// The back-end choice per recognition mode, with a recording fake of the
// local servers.
#include "local_analysis/llm_backend.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// Stands in for the local model servers. Each callback appends its name to calls before it
// answers, so a test can check which servers were asked and in what order. The callbacks capture
// this, so the fake must stay alive and in place for as long as the struct from servers() is used.
struct FakeServers {
  std::vector<std::string> calls;
  // Read when ensure_llm runs, not when servers() is built, so a test can swap in a failure at any
  // point before the call.
  Result<std::string> llm_start = std::string("http://127.0.0.1:4100/v1");
  AnalysisModelServers servers() {
    return {.ensure_llm = [this]() -> Result<std::string> {
              calls.push_back("ensure_llm");
              return llm_start;
            },
            .llm_context_tokens = [this]() -> std::optional<std::uint64_t> {
              calls.push_back("context");
              return 8192;
            },
            .ensure_whisper = [this](std::string_view model) -> Result<std::string> {
              calls.push_back("ensure_whisper " + std::string(model));
              return std::string("http://127.0.0.1:4200/v1");
            }};
  }
};

TEST(LlmBackend, ModesGiveTheirSettings) {
  std::vector<std::pair<double, std::string>> reports;
  ProgressReporter report = [&](double p, std::string_view m) -> Result<void> {
    reports.emplace_back(p, std::string(m));
    return {};
  };
  FakeServers fake;
  AppConfig s;
  // An unknown mode falls back to the local path instead of failing: the result below is not
  // remote and carries the fake's address.
  s.recognitionMode = "something-else";
  s.localCandidateMaxPerHour = 0;
  auto local = resolve_llm_backend(s, report, fake.servers());
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->remote);
  EXPECT_EQ(local->api_base, "http://127.0.0.1:4100/v1");
  EXPECT_EQ(local->context_tokens, 8192u);
  // The setting of 0 is raised to 1.
  EXPECT_EQ(local->candidates_per_hour, 1u);
  EXPECT_EQ(local->timeout_seconds, 1800u);
  EXPECT_EQ(local->retry_count, 2u);
  EXPECT_FALSE(local->api_key);
  EXPECT_EQ(reports.back().second, "Loading Gemma for game identification");
  // The server has to be up before its context size is asked for, so the order matters here.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ensure_llm", "context"}));

  s.recognitionMode = "custom";
  s.providerBaseUrl = "  http://host:1/v1/// ";
  s.providerApiKey = " k ";
  s.providerModel = "";
  s.providerContextTokens = 40000;
  auto custom = resolve_llm_backend(s, report, fake.servers());
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->api_base, "http://host:1/v1");
  EXPECT_EQ(custom->api_key, "k");
  EXPECT_EQ(custom->model, "");  // present, empty
  EXPECT_EQ(custom->context_tokens, 40000u);
  // Custom mode does not read localCandidateMaxPerHour, which is still 0 from the local part; it
  // gives a fixed 30.
  EXPECT_EQ(custom->candidates_per_hour, 30u);
  EXPECT_EQ(custom->provider_label, "custom LLM");

  s.recognitionMode = "tarnelcloud";
  s.tarnelCloudLlmBaseUrl = "https://c/";
  s.tarnelCloudLlmApiKey = "ck";
  s.tarnelCloudLlmModel = "cm";
  s.tarnelCloudLlmContextTokens = 200000;
  s.tarnelCloudLlmTimeoutSeconds = 90;
  s.tarnelCloudLlmRetryCount = 4;
  s.tarnelCloudCandidateMaxPerHour = 500;
  auto cloud = resolve_llm_backend(s, report, fake.servers());
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->api_base, "https://c");
  // 200000 is cut to 65536, while the 40000 of the custom part passed unchanged.
  EXPECT_EQ(cloud->context_tokens, 65536u);
  EXPECT_EQ(cloud->timeout_seconds, 90u);
  EXPECT_EQ(cloud->retry_count, 4u);
  // 500 is cut to the upper limit of 120.
  EXPECT_EQ(cloud->candidates_per_hour, 120u);
  EXPECT_EQ(cloud->provider_label, "Tarnel Cloud LLM");
}

TEST(LlmBackend, Failures) {
  std::vector<std::string> messages;
  ProgressReporter report = [&](double, std::string_view m) -> Result<void> {
    messages.emplace_back(m);
    return {};
  };
  FakeServers fake;
  AppConfig s;
  s.recognitionMode = "custom";
  // Trimming leaves "//" and slash removal leaves nothing, so this counts as no endpoint. The key
  // is filled in so that it can't be the cause of the error.
  s.providerBaseUrl = " // ";
  s.providerApiKey = "k";
  EXPECT_EQ(resolve_llm_backend(s, report, fake.servers()).error(), "Custom LLM endpoint is required");
  // The progress report comes before the check.
  EXPECT_EQ(messages, (std::vector<std::string>{"Connecting to custom LLM for game identification"}));
  s.providerBaseUrl = "http://h";
  s.providerApiKey = "  ";
  EXPECT_EQ(resolve_llm_backend(s, report, fake.servers()).error(), "Custom LLM API key is required");

  s.recognitionMode = "tarnelcloud";
  EXPECT_EQ(resolve_llm_backend(s, report, fake.servers()).error(), "Tarnel Cloud LLM credentials are missing");

  s.recognitionMode = "local";
  // A start failure must reach the caller with its text unchanged.
  fake.llm_start = fail("gemma would not start");
  EXPECT_EQ(resolve_llm_backend(s, report, fake.servers()).error(), "gemma would not start");
  const ProgressReporter refuse = [](double, std::string_view) -> Result<void> { return fail("cancelled"); };
  // The failed start above was logged too, so the list is emptied before checking that a refused
  // report starts nothing.
  fake.calls.clear();
  // llm_start still holds its failure, so getting "cancelled" shows that the reporter's refusal
  // ends the call before a server is asked.
  EXPECT_EQ(resolve_llm_backend(s, refuse, fake.servers()).error(), "cancelled");
  EXPECT_TRUE(fake.calls.empty());
}

TEST(CaptionSpeechBackend, CustomStillUsesTheLocalServer) {
  FakeServers fake;
  // The file name goes to the whisper server, while the returned model is the fixed name
  // "whisper-1".
  auto custom = resolve_caption_speech_backend(fake.servers(), "custom", "ggml-base.bin", "", "", "");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->api_base, "http://127.0.0.1:4200/v1");
  EXPECT_EQ(custom->model, "whisper-1");
  EXPECT_FALSE(custom->api_key);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ensure_whisper ggml-base.bin"}));

  auto cloud = resolve_caption_speech_backend(fake.servers(), "tarnelcloud", "m", " https://a/ ", "k", "w");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->api_base, "https://a");
  EXPECT_EQ(cloud->api_key, "k");
  // Address and model are given, so the empty key alone is enough to refuse.
  EXPECT_EQ(resolve_caption_speech_backend(fake.servers(), "tarnelcloud", "m", "https://a", "", "w").error(),
            "Tarnel Cloud ASR credentials are missing");
}

}  // namespace
}  // namespace qv::app
