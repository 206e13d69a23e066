// The speech step: back-end choice, the GPU-to-CPU restart, the server's
// lifetime and the checkpoint row.
#include "local_analysis/asr_step.h"

#include <gtest/gtest.h>

#include "local_analysis/analysis_json.h"
#include "quorvane_test/temp_env.h"
#include "speech_fixtures.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeTime;
using test::WhisperStub;

// Records what the step asks of the speech server.
struct FakeWhisper {
  // Calls in the order they came. The tests compare the whole list, so an extra, missing or
  // reordered call fails them.
  std::vector<std::string> calls;
  std::string gpu_base, cpu_base;
  bool vulkan = true;
  // Only an error stored here has an effect: while it holds a value, the restart hook answers with
  // cpu_base instead.
  Result<std::string> restart = std::string();
  // The hooks capture this object, so it must outlive the returned struct. They read the addresses
  // and flags when called, not when built.
  AnalysisModelServers servers() {
    AnalysisModelServers s;
    s.ensure_whisper = [this](std::string_view model) -> Result<std::string> {
      calls.push_back("ensure " + std::string(model));
      return gpu_base;
    };
    s.whisper_uses_vulkan = [this] {
      calls.push_back("vulkan?");
      return vulkan;
    };
    s.restart_whisper_on_cpu = [this](std::string_view) -> Result<std::string> {
      calls.push_back("restart");
      if (!restart) return restart;
      return cpu_base;
    };
    s.stop_whisper = [this] { calls.push_back("stop"); };
    return s;
  }
};

// Members are built in declaration order: the store and asr need dir, and hooks comes from time,
// so dir and time have to stay above them.
class AsrStepTest : public ::testing::Test {
 protected:
  qv::test::ScratchDir dir{"asr-step"};
  LocalProgressStore store = open_progress_store(dir.path() / "smart-clip.sqlite3").value();
  fs::path asr = dir.path() / "asr.json";
  FakeTime time;
  SpeechClientHooks hooks = time.hooks();
  FakeWhisper whisper;
  std::vector<std::string> messages;
  AsrStepContext context() {
    AsrStepContext c;
    c.recognition_mode = "local";
    c.report = [this](double, std::string_view m) -> Result<void> {
      messages.emplace_back(m);
      return {};
    };
    c.audio = dir.path() / "analysis-audio.wav";
    c.work_dir = dir.path();
    c.servers = whisper.servers();
    c.whisper_model = "base";
    // Two fixed ranges take the place of speech detection, each a start and a length in seconds.
    // The second starts at 2.0 s, where SetUp puts the SECOND tag in the wav, so a stub rule can
    // pick out that chunk's request alone.
    c.tools = {[](const fs::path&) -> Result<std::vector<SpeechRange>> {
                 return std::vector<SpeechRange>{{0.5, 1.0}, {2.0, 1.0}};
               },
               [](const json& t) { return t; }};
    c.hooks = &hooks;
    return c;
  }
  void SetUp() override { qv::test::write_file(dir.path() / "analysis-audio.wav", test::make_wav(4.0, {{2.0, "SECOND"}})); }
};

TEST_F(AsrStepTest, LocalServerTranscribesAndIsStoppedOnce) {
  WhisperStub stub;
  whisper.gpu_base = stub.base();
  auto t = run_asr_step(store, "fp", asr, context());
  ASSERT_TRUE(t) << t.error();
  // One line for each range; 1000 ms is the 1.0 s length given in context().
  EXPECT_EQ((*t)["text"], "speech 1000ms\nspeech 1000ms");
  EXPECT_EQ(read_json_file(asr), *t);
  // A run that succeeds does not ask whether the server uses Vulkan.
  EXPECT_EQ(whisper.calls, (std::vector<std::string>{"ensure base", "stop"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Transcribing with local Whisper"}));
  EXPECT_TRUE(load_step_checkpoint(store, "asr", "fp", {asr}));
  // The request names whisper-1, although the server itself was started with the base model.
  EXPECT_EQ(stub.forms().at(0)["fields"][1]["value"], "whisper-1");
}

TEST_F(AsrStepTest, GpuFailureRestartsOnTheCpuForTheMissingChunksOnly) {
  // Only the request that carries the SECOND tag is refused; the first chunk gets the stub's
  // normal answer.
  WhisperStub gpu(json::array({{{"match", {{"contains", "SECOND"}}}, {"status", 403}}}));
  WhisperStub cpu;
  whisper.gpu_base = gpu.base();
  whisper.cpu_base = cpu.base();
  auto t = run_asr_step(store, "fp", asr, context());
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(whisper.calls, (std::vector<std::string>{"ensure base", "vulkan?", "restart", "stop"}));
  // Both chunks reached the first server: one was answered, the other got the 403.
  EXPECT_EQ(gpu.forms().size(), 2u);
  EXPECT_EQ(cpu.forms().size(), 1u);  // the first chunk came from its stored answer
}

TEST_F(AsrStepTest, FailureTexts) {
  // Three runs below go to this server, so its refusal has to repeat.
  WhisperStub gpu(json::array({{{"status", 403}, {"repeat", true}}}));
  WhisperStub cpu(json::array({{{"status", 403}, {"repeat", true}}}));
  whisper.gpu_base = gpu.base();
  whisper.cpu_base = cpu.base();
  const std::string e1 =
      "ASR transcription failed: HTTP status client error (403 Forbidden) for url (" + gpu.base() + "/audio/transcriptions)";
  const std::string e2 =
      "ASR transcription failed: HTTP status client error (403 Forbidden) for url (" + cpu.base() + "/audio/transcriptions)";

  auto t = run_asr_step(store, "fp", asr, context());
  EXPECT_EQ(t.error(), "Speech recognition failed on the graphics card and again on the processor: " + e2);
  EXPECT_EQ(t.error().find(gpu.base()), std::string::npos);  // the card's failure is in the log
  // A failed run still leaves its row in the store, while the line below checks that no transcript
  // file appears.
  EXPECT_EQ(read_step_checkpoint(store, "asr")->status, "failed");
  EXPECT_FALSE(fs::exists(asr));

  whisper.calls.clear();
  // A restart that fails gives its own text as the step's error, without the prefix about card and
  // processor. The server is stopped all the same.
  whisper.restart = fail("poisoned lock: another task failed inside");
  t = run_asr_step(store, "fp", asr, context());
  EXPECT_EQ(t.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(whisper.calls, (std::vector<std::string>{"ensure base", "vulkan?", "restart", "stop"}));

  whisper.calls.clear();
  // With no graphics card in use there is nothing to fall back from, so the first error comes back
  // unchanged and no restart is asked for.
  whisper.vulkan = false;
  t = run_asr_step(store, "fp", asr, context());
  EXPECT_EQ(t.error(), e1);
  EXPECT_EQ(whisper.calls, (std::vector<std::string>{"ensure base", "vulkan?", "stop"}));

  // The cloud mode checks its settings and leaves the local server alone.
  whisper.calls.clear();
  AsrStepContext cloud = context();
  cloud.recognition_mode = "tarnelcloud";
  // Only the address is set, with blanks around it, and no credentials, so the run ends at the
  // settings check.
  cloud.cloud_base_url = " https://asr.example/ ";
  t = run_asr_step(store, "fp", asr, cloud);
  EXPECT_EQ(t.error(), "Tarnel Cloud ASR credentials are missing");
  // The messages pile up over all the runs of this test, hence back(). The stage is reported even
  // though the run then fails.
  EXPECT_EQ(messages.back(), "Transcribing with Tarnel Cloud ASR");
  EXPECT_TRUE(whisper.calls.empty());
  EXPECT_EQ(read_step_checkpoint(store, "asr")->status, "failed");
}

}  // namespace
}  // namespace qv::app
