// The input document, its fingerprint and the compare-and-store of the two
// files in the work folder.
#include "local_analysis/pipeline_input.h"

#include <gtest/gtest.h>

#include <chrono>

#include "local_analysis/analysis_json.h"
#include "local_progress_store/local_progress_store.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;
using qv::test::write_file;

// Builds the input document from a config and a run description that each test may change. build()
// reads both afresh on every call, so a test alters a field and builds again to see the effect.
// dir is declared before source because the path is made from it.
class PipelineInputTest : public ::testing::Test {
 protected:
  ScratchDir dir{"pipeline-input"};
  fs::path source = dir.path() / "source.mp4";
  AppConfig config;
  PipelineInputSource run;
  void SetUp() override {
    // Ten bytes, the size expected in the document.
    write_file(source, "0123456789");
    config.whisperModel = "ggml-base.bin";
    config.recognitionMode = "local";
    config.localCandidateMaxPerHour = 20;
    run.source_path = source;
    run.candidate_strategy = "auto";
    run.game_config_dir = dir.path() / "game-study-result";
  }
  Result<json::Value> build() { return build_pipeline_input(config, run); }
  // For builds that should succeed; tests of failures read the error from build() directly.
  json::Value input() { return build().value()["input"]; }
};

TEST_F(PipelineInputTest, LocalDocumentAndItsFingerprint) {
  const auto doc = build().value();
  EXPECT_EQ(doc["schema_version"], "1.0");
  // The stored fingerprint covers the "input" part alone, as it sits in the document next to it.
  EXPECT_EQ(doc["fingerprint"], fingerprint_hex(doc["input"]));
  const auto& in = doc["input"];
  // Local mode has no key and gives empty text. Custom mode with an empty key gives the hash of
  // empty text instead, so the two stay distinct.
  EXPECT_EQ(in["asr_api_key_fingerprint"], "");
  EXPECT_EQ(in["asr_base_url"], "local");
  EXPECT_EQ(in["asr_model"], "ggml-base.bin");
  EXPECT_EQ(in["llm_base_url"], "local");
  // The key is absent, not null, in local mode; code that reads it has to allow for that.
  EXPECT_FALSE(in.contains("llm_context_tokens"));
  EXPECT_EQ(in["vision_model"], "gemma-4-e4b");
  // The game config folder doesn't exist yet. A missing folder gives null, whereas an empty one
  // gives an empty array.
  EXPECT_EQ(in["game_config"], nullptr);
  EXPECT_EQ(in["source"]["size"], 10);
  EXPECT_EQ(in["source"]["path"], source.string());
  EXPECT_EQ(in["duration_ms"], 0);
  EXPECT_EQ(in["pipeline_version"], "local-smart-clip-v12");
  // Same settings, same bytes, same fingerprint.
  EXPECT_EQ(json::to_compact(build().value()), json::to_compact(doc));
}

TEST_F(PipelineInputTest, FingerprintHexIsShaOfTheCanonicalText) {
  // The published SHA-256 of no bytes, so the helper is checked against a value from outside this
  // code.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Pins the text that gets hashed: keys sorted, no blanks, "é" and "/" left as they are, the
  // control character escaped. A change in any of these would change the fingerprints of unchanged
  // inputs.
  const json::Value v = json::Value::parse(R"({"b":"é/\u0001","a":[1,2.5]})");
  EXPECT_EQ(json::to_compact(v), "{\"a\":[1,2.5],\"b\":\"é/\\u0001\"}");
  EXPECT_EQ(fingerprint_hex(v), sha256_hex(json::to_compact(v)));
}

TEST_F(PipelineInputTest, ModificationTimeChangesTheFingerprint) {
  const std::string before = fingerprint_hex(build().value());
  // The content and size stay the same, so the time alone must make the difference.
  fs::last_write_time(source, fs::last_write_time(source) - std::chrono::seconds(5));
  const auto doc = build().value();
  EXPECT_NE(fingerprint_hex(doc), before);
}

TEST_F(PipelineInputTest, ModeTable) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&, PipelineInputSource&)> set;
    const char* key;
    json::Value want;
  };
  // Custom values are kept with their blanks and final slash, although resolve_llm_backend trims
  // them, so a change in blanks alone gives another fingerprint. Numbers are forced into range:
  // 1000 context tokens become 32768 and 100000 become 65536. A hint of 1.2345 s is 1234.5 ms and
  // rounds to 1235; a negative one gives 0, and 1e300 stops at the largest 64-bit value instead of
  // wrapping.
  const Case cases[] = {
      {"custom always 30 candidates", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.localCandidateMaxPerHour = 5; },
       "candidate_max_per_hour", 30},
      {"local 0 gives 1", [](AppConfig& s, PipelineInputSource&) { s.localCandidateMaxPerHour = 0; }, "candidate_max_per_hour", 1},
      {"local 500 gives 120", [](AppConfig& s, PipelineInputSource&) { s.localCandidateMaxPerHour = 500; }, "candidate_max_per_hour", 120},
      {"custom context 1000", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.providerContextTokens = 1000; },
       "llm_context_tokens", 32768},
      {"custom context 100000", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.providerContextTokens = 100000; },
       "llm_context_tokens", 65536},
      {"custom blank model", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.providerModel = "   "; }, "vision_model",
       "gemma-4-e4b"},
      {"custom model kept untrimmed", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.providerModel = " m "; }, "vision_model",
       " m "},
      {"custom base url untrimmed", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; s.providerBaseUrl = " http://x/ "; },
       "llm_base_url", " http://x/ "},
      {"custom empty key hashed", [](AppConfig& s, PipelineInputSource&) { s.recognitionMode = "custom"; }, "llm_api_key_fingerprint",
       sha256_hex("")},
      {"duration hint rounded", [](AppConfig&, PipelineInputSource& r) { r.duration_hint_sec = 1.2345; }, "duration_ms", 1235},
      {"negative duration hint", [](AppConfig&, PipelineInputSource& r) { r.duration_hint_sec = -3; }, "duration_ms", 0},
      {"huge duration hint", [](AppConfig&, PipelineInputSource& r) { r.duration_hint_sec = 1e300; }, "duration_ms",
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copies, so no setting leaks into the next one.
    AppConfig s = config;
    PipelineInputSource r = run;
    c.set(s, r);
    const auto doc = build_pipeline_input(s, r);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(json_equal_exact((*doc)["input"][c.key], c.want)) << (*doc)["input"][c.key];
  }
}

TEST_F(PipelineInputTest, CloudModeChecksAndTrims) {
  config.recognitionMode = "tarnelcloud";
  config.tarnelCloudLlmBaseUrl = " https://llm.example/v1/// ";
  config.tarnelCloudLlmApiKey = " key ";
  config.tarnelCloudLlmModel = " model ";
  config.tarnelCloudAsrBaseUrl = "https://asr.example/";
  config.tarnelCloudAsrApiKey = "asr-key";
  config.tarnelCloudAsrModel = "asr-1";
  // Within the limits of 32768 and 65536, so it passes through unchanged.
  config.tarnelCloudLlmContextTokens = 40000;
  const auto in = input();
  EXPECT_EQ(in["llm_base_url"], "https://llm.example/v1");
  // The key is trimmed before hashing, so blanks around it make no difference in this mode.
  EXPECT_EQ(in["llm_api_key_fingerprint"], sha256_hex("key"));
  EXPECT_EQ(in["vision_model"], "model");
  EXPECT_EQ(in["asr_base_url"], "https://asr.example");
  EXPECT_EQ(in["asr_api_key_fingerprint"], sha256_hex("asr-key"));
  EXPECT_EQ(in["asr_model"], "asr-1");
  EXPECT_EQ(in["llm_context_tokens"], 40000);

  // Blanks alone are trimmed to nothing and count as a missing key.
  config.tarnelCloudAsrApiKey = " \t ";
  run.source_path = dir.path() / "missing.mp4";  // the check comes first
  EXPECT_EQ(build().error(), "Tarnel Cloud ASR credentials are missing");
  config.tarnelCloudLlmModel = "";
  // Both sets of credentials are incomplete now, and the LLM message wins because that check comes
  // first.
  EXPECT_EQ(build().error(), "Tarnel Cloud LLM credentials are missing");
  config.recognitionMode = "local";
  // Local mode needs no credentials, so the build gets as far as the missing source file.
  EXPECT_EQ(build().error(), "No such file or directory (os error 2)");
}

TEST_F(PipelineInputTest, GameConfigDigest) {
  const fs::path cfg = run.game_config_dir;
  fs::create_directories(cfg);
  EXPECT_EQ(input()["game_config"], json::Value::array());
  write_file(cfg / "b.json", "{}");
  // The extension is matched without regard to case, so this file is digested while notes.txt is
  // left out.
  write_file(cfg / "A.JSON", "x");
  write_file(cfg / "notes.txt", "skip");
  write_file(cfg / "sub" / "c.md", "# c");
  const auto list = input()["game_config"];
  ASSERT_EQ(list.size(), 3u);
  // Entries are ordered by path, so the order in which the folder is listed can't change the
  // fingerprint. Paths are relative to the config folder and include subfolders.
  EXPECT_EQ(list[0], json::Value({{"path", "A.JSON"}, {"sha256", sha256_hex("x")}}));
  EXPECT_EQ(list[1]["path"], "b.json");
  EXPECT_EQ(list[2], json::Value({{"path", "sub/c.md"}, {"sha256", sha256_hex("# c")}}));
  // Changing a digested file changes the fingerprint.
  const std::string before = fingerprint_hex(build().value());
  write_file(cfg / "sub" / "c.md", "# changed");
  EXPECT_NE(fingerprint_hex(build().value()), before);
}

TEST_F(PipelineInputTest, StoredFilesAreComparedAsValues) {
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  const auto doc = build().value();
  // A transcript left from earlier work, planted to see whether storing removes it.
  write_file(work / "asr.json", "{}");

  const auto fp = store_pipeline_input(work, doc);
  ASSERT_TRUE(fp);
  // This is the hash of the whole document, so it is not the same value as its "fingerprint"
  // field, which covers the input alone.
  EXPECT_EQ(*fp, fingerprint_hex(doc));
  EXPECT_FALSE(fs::exists(work / "asr.json"));  // no stored input: full reset
  EXPECT_EQ(read_json_file(work / "local-sampling-contract.json"),
            json::Value::parse(R"({"sampling_version":2,"schema_version":"1.0"})"));

  // Other key order and indentation: equal, nothing removed.
  write_file(work / "asr.json", "{}");
  write_file(work / "local-pipeline-input.json", doc.dump(7));
  ASSERT_TRUE(store_pipeline_input(work, doc));
  EXPECT_TRUE(fs::exists(work / "asr.json"));

  // A stored 2.0 where the contract has the integer 2 is a different contract:
  // sampling outputs go, the transcript stays.
  write_file(work / "timeline-summary.json", "{}");
  write_file(work / "local-sampling-contract.json", R"({"sampling_version":2.0,"schema_version":"1.0"})");
  ASSERT_TRUE(store_pipeline_input(work, doc));
  EXPECT_FALSE(fs::exists(work / "timeline-summary.json"));
  EXPECT_TRUE(fs::exists(work / "asr.json"));
  // The contract file is written anew with the integer 2, so the next comparison finds it equal.
  EXPECT_EQ(qv::test::read_file(work / "local-sampling-contract.json"),
            "{\n  \"sampling_version\": 2,\n  \"schema_version\": \"1.0\"\n}");
}

}  // namespace
}  // namespace qv::app
