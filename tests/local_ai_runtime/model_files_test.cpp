// Model files: the Whisper status with its verification cache, the Gemma
// status by sizes and marker, legacy clean-up, and the model commands run by
// the command harness.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_downloads.h"
#include "local_ai_models/model_files.h"
#include "local_ai_runtime/hardware_profile.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ModelFiles : public ::testing::Test {
 protected:
  // Commands started through the harness inherit these variables, so in-process calls and child
  // processes read the same catalogue. The two server overrides are unset so that values from the
  // developer's own environment cannot decide a test.
  void SetUp() override {
    env_.set("QUORVANE_MODEL_CATALOGUE", catalogue_.string());
    env_.set("QUORVANE_RESOURCE_DIR", (temp_.root() / "resources").string());
    env_.unset("QUORVANE_WHISPER_SERVER");
    env_.unset("QUORVANE_LLAMA_SERVER");
  }
  fs::path whisper_dir() const { return temp_.app_dir() / "models" / "whisper"; }
  // The catalogue pins `bytes` as the Whisper model.
  void pin_whisper(const std::string& bytes) {
    // The hash helper reads a file, so the bytes go to a scratch file first. It lies outside the
    // app folder, where the status and its clean-up do not meet it.
    const fs::path probe = temp_.root() / "pinned";
    test::write_file(probe, bytes);
    // The extra braces around the two Gemma entries make nlohmann::json build an array of objects.
    // Their sizes, 3 and 2, are what tests match with files such as "www" and "pp", and they add
    // up to the expected total of 5.
    test::write_file(catalogue_,
                     json{{"whisper", {{"sizeBytes", bytes.size()}, {"sha256", *sha256_file_hex(probe)}}},
                          {"gemma", {{{"fileName", "w.gguf"}, {"sizeBytes", 3}}, {{"fileName", "p.gguf"}, {"sizeBytes", 2}}}}}
                         .dump());
  }

  // A shell script with `body` that may be run.
  static void write_program(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    // The permissions are replaced, not added to: the owner may read, write and run the file, and
    // nobody else has access. Without the execute bit the server checks would report a program
    // that cannot run.
    fs::permissions(path, fs::perms::owner_all);
  }

  test::TempEnv temp_{"model-files"};
  test::EnvScope env_;
  fs::path catalogue_ = temp_.root() / "catalogue.json";
};

TEST_F(ModelFiles, WhisperStatusHashesOnceAndTrustsTheCacheWhileTheFileIsUnchanged) {
  pin_whisper("good model");
  const fs::path model = whisper_dir() / "ggml-base.bin";
  const fs::path marker = whisper_dir() / "ggml-base.bin.verified";
  test::write_file(model, "good model");
  // Once the model is installed and verified, a leftover partial has no use. The status call
  // removes it together with the legacy files, as the folder listing below shows.
  test::write_file(whisper_dir() / "ggml-base.bin.download", "partial");
  for (const char* legacy : {"ggml-tiny.bin", "tiny.bin.download"}) test::write_file(whisper_dir() / legacy, "old");
  fs::create_directories(whisper_dir() / "tiny.bin");  // a folder of a legacy name stays

  auto first = get_whisper_model_status(" BASE ");
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> keys;
  // ordered_json keeps the keys as written, while plain nlohmann::json sorts them and would hide a
  // change of order.
  const auto doc = nlohmann::ordered_json::parse(qv::json::to_compact(*first));
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "installed", "verified", "path", "sizeBytes",
                                            "expectedSizeBytes", "sha256"}));
  EXPECT_EQ(first->model, "base");
  EXPECT_TRUE(first->installed && first->verified);
  EXPECT_EQ(test::entries(whisper_dir()), (std::vector<std::string>{"ggml-base.bin", "ggml-base.bin.verified", "tiny.bin"}));
  const std::string fingerprint = test::read_file(marker);
  // The marker ties the digest to the size and modification time of the file it was computed from.
  // "good model" is 10 bytes long, hence size=10; the time varies by run, so the comparison stops
  // before its value.
  EXPECT_TRUE(fingerprint.starts_with("sha256=" + *first->sha256 + "\nsize=10\nmodified_ns=")) << fingerprint;

  // A cache that vouches for the file is trusted without hashing: swap the
  // bytes but keep size and time, and the status still says verified.
  const auto stamp = fs::last_write_time(model);
  test::write_file(model, "evil model");
  fs::last_write_time(model, stamp);
  EXPECT_TRUE(get_whisper_model_status("base")->verified);
  // A changed time means a new hash: now the swap is caught and the cache goes.
  fs::last_write_time(model, stamp + std::chrono::seconds(5));
  auto rehashed = get_whisper_model_status("base");
  ASSERT_TRUE(rehashed);
  EXPECT_FALSE(rehashed->verified);
  EXPECT_NE(rehashed->sha256, first->sha256);
  EXPECT_FALSE(fs::exists(marker));

  // Five bytes instead of the pinned ten: the size alone rules the file out, and the status
  // reports the size found on disk, not the expected one.
  test::write_file(model, "short");
  auto wrong_size = get_whisper_model_status("base");
  EXPECT_FALSE(wrong_size->verified);
  EXPECT_EQ(wrong_size->sizeBytes, 5U);
  // The caller gets the same message whether the model is absent or does not match, since both are
  // cured by a new download.
  EXPECT_EQ(require_verified_whisper_model("base").error(),
            "Whisper base model is not installed or failed verification; download it in Settings");
  fs::remove(model);
  auto missing = get_whisper_model_status("base");
  EXPECT_FALSE(missing->installed);
  // With no file there is nothing to hash, so the digest is absent rather than an empty text.
  EXPECT_EQ(missing->sha256, std::nullopt);
  EXPECT_EQ(get_whisper_model_status("tiny").error(), "Unsupported Whisper model: tiny; only base is available");
}

TEST_F(ModelFiles, GemmaIsVerifiedByExactSizesAndTheRevisionMarker) {
  pin_whisper("x");
  const fs::path dir = temp_.app_dir() / "models" / "gemma-4-e4b";
  // The files have exactly the pinned sizes, 3 and 2 bytes. That is enough for installed, but
  // verified also needs the marker.
  test::write_file(dir / "w.gguf", "www");
  test::write_file(dir / "p.gguf", "pp");
  auto unmarked = get_gemma_model_status();
  EXPECT_TRUE(unmarked->installed);
  EXPECT_FALSE(unmarked->verified);
  EXPECT_EQ(unmarked->sizeBytes, 5U);
  // The marker is empty: its presence under the revision's name is what counts. The name matches
  // the revision in the built-in download URL, so a catalogue with another revision would look for
  // another marker.
  test::write_file(dir / "b8093469224f83f5c38f691eb906c380e9e63114.verified", "");
  EXPECT_TRUE(get_gemma_model_status()->verified);
  // One byte instead of two. The marker is still there, so this shows that sizes are compared
  // again on each status call and the marker alone is not enough.
  test::write_file(dir / "p.gguf", "p");
  EXPECT_FALSE(get_gemma_model_status()->verified);
}

// The status, runtime and download answers as the page has always read them:
// every key in this order, absent texts as null, whole fractions as 0.0.
TEST(ModelAnswers, KeepTheirKeysOrderAndNulls) {
  const WhisperModelStatus whisper{"base", true, false, "/m/ggml-base.bin", 10, 20, std::nullopt};
  WhisperModelStatus hashed = whisper;
  hashed.sha256 = "ab";
  ModelDownloadTasks tasks;
  tasks.whisper = {true, "base", 1, 4, 0.25, "Downloading", std::nullopt};
  tasks.gemma.error = "disk full";
  // An expected text that starts with a brace is the complete answer. One that does not is
  // compared as the ending, which keeps the second Whisper case down to the part that differs from
  // the first.
  const std::pair<std::string, std::string> cases[] = {
      {qv::json::to_compact(whisper),
       R"({"model":"base","installed":true,"verified":false,"path":"/m/ggml-base.bin","sizeBytes":10,)"
       R"("expectedSizeBytes":20,"sha256":null})"},
      {qv::json::to_compact(hashed), R"("expectedSizeBytes":20,"sha256":"ab"})"},
      {qv::json::to_compact(GemmaModelStatus{false, false, "/m/w.gguf", "/m/p.gguf", 0, 5, true, "/r/llama-server", ""}),
       R"({"installed":false,"verified":false,"modelPath":"/m/w.gguf","mmprojPath":"/m/p.gguf","sizeBytes":0,)"
       R"("expectedSizeBytes":5,"serverAvailable":true,"serverPath":"/r/llama-server","serverProblem":""})"},
      {qv::json::to_compact(LocalWhisperRuntimeConfig{false, "", "/m", "whisper-server is missing"}),
       R"({"available":false,"executablePath":"","modelDir":"/m","problem":"whisper-server is missing"})"},
      {qv::json::to_compact(tasks),
       R"({"whisper":{"running":true,"model":"base","receivedBytes":1,"totalBytes":4,"progress":0.25,)"
       R"("message":"Downloading","error":null},"gemma":{"running":false,"model":null,"receivedBytes":0,)"
       R"("totalBytes":0,"progress":0.0,"message":"","error":"disk full"}})"},
  };
  // The leading brace chooses the comparison, so a complete answer must be written with it;
  // otherwise a mismatch earlier in the text would go unnoticed.
  for (const auto& [written, expected] : cases) {
    if (expected.starts_with("{")) {
      EXPECT_EQ(written, expected);
    } else {
      EXPECT_TRUE(written.ends_with(expected)) << written;
    }
  }
}

TEST_F(ModelFiles, TheBuiltInCataloguePinsThePublishedDigests) {
  // SetUp points the variable at a temporary catalogue. It has to be removed again for the
  // built-in values to be read.
  env_.unset("QUORVANE_MODEL_CATALOGUE");
  auto c = model_catalogue();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->whisper.sha256, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe");
  EXPECT_EQ(c->gemma[0].fileName, "gemma-4-E4B-it-Q4_0.gguf");
  EXPECT_EQ(c->gemma[0].sha256, "a555b900214b477d8880e7832e0b8925e139b0159640036b09fe472b6f2097f2");
  EXPECT_EQ(c->gemma[1].fileName, "mmproj-gemma-4-E4B-it-Q8_0.gguf");
  EXPECT_EQ(c->gemma[1].sha256, "197f49a93027f9843772bd24a6a9e0be2a32a788de5a3def330e9c585d86edd1");
  // The total is the sum of both Gemma files, the language model and its mmproj companion, so
  // changing either pinned size changes this number.
  EXPECT_EQ(c->gemma_total_bytes(), 5'150'682'208U);
  EXPECT_EQ(c->gemma_url(c->gemma[1]), "https://huggingface.co/ggml-org/gemma-4-E4B-it-GGUF/resolve/"
                                       "b8093469224f83f5c38f691eb906c380e9e63114/mmproj-gemma-4-E4B-it-Q8_0.gguf");
}

TEST_F(ModelFiles, AnOverrideNamingAFileOutsideTheModelsFolderIsRefused) {
  // The names become parts of paths below the models folder. The cases cover climbing out, an
  // absolute path, a subfolder, the parent folder itself, a backslash and an empty name. The
  // subfolder case has a good first entry, so later entries must be checked too, and the revision
  // is held to the same rule.
  const struct {
    json override_doc;
    const char* name;
  } cases[] = {
      {{{"whisper", {{"fileName", "../../escape.bin"}}}}, "../../escape.bin"},
      {{{"whisper", {{"fileName", "/tmp/abs.bin"}}}}, "/tmp/abs.bin"},
      {{{"gemma", {{{"fileName", "w.gguf"}}, {{"fileName", "sub/p.gguf"}}}}}, "sub/p.gguf"},
      {{{"gemma", {{{"fileName", ".."}}}}}, ".."},
      {{{"gemma", {{{"fileName", "a\\b.gguf"}}}}}, "a\\b.gguf"},
      {{{"gemmaRevision", "../rev"}}, "../rev"},
      {{{"whisper", {{"fileName", ""}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_doc.dump());
    test::write_file(catalogue_, c.override_doc.dump());
    auto refused = model_catalogue();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid model catalogue " + catalogue_.string() + ": file name " + c.name + " is not a plain file name");
  }
  // Dots inside a name are allowed; a rule that refused any dot would reject ordinary model names.
  // The override gives just one field of one entry, which is enough for the catalogue to load.
  test::write_file(catalogue_, json{{"gemma", {{{"fileName", "model.v2.gguf"}}}}}.dump());
  EXPECT_EQ(model_catalogue()->gemma[0].fileName, "model.v2.gguf");
}

struct HarnessRun {
  int exit_code = -1;
  std::string answer;
};

// Returns the whole standard output as one text, less a single final newline, so it suits commands
// that print one answer and no events. An exit code of -1 means that the process did not start or
// ended without a code.
HarnessRun harness(const fs::path& app_data, const std::string& command, const json& args = json::object()) {
  auto out = platform::run_process({.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--args",
                                             args.dump(), command}});
  if (!out) return {};
  std::string text = out->stdout_text;
  if (text.ends_with('\n')) text.pop_back();
  return {out->status.code.value_or(-1), text};
}

TEST_F(ModelFiles, ModelCommandsThroughTheHarness) {
  pin_whisper("x");
  // A refused command puts its error text on standard output, so the message is read the same way
  // as an answer.
  EXPECT_EQ(harness(temp_.app_dir(), "get_whisper_model_status", {{"model", "tiny"}}).answer,
            "Unsupported Whisper model: tiny; only base is available");
  auto status = json::parse(harness(temp_.app_dir(), "get_whisper_model_status", {{"model", " Base "}}).answer);
  EXPECT_EQ(status["model"], "base");
  // No model file was written in this test, so the digest is a JSON null, not a missing key.
  EXPECT_EQ(status["sha256"], nullptr);
  EXPECT_EQ(json::parse(harness(temp_.app_dir(), "get_gemma_model_status").answer)["expectedSizeBytes"], 5);

  const fs::path server = temp_.root() / "bin" / "whisper-server";
  write_program(server, "exit 0");
  env_.set("QUORVANE_WHISPER_SERVER", server.string());
  // Plain nlohmann::json writes its keys alphabetically. These four are already alphabetical in
  // the command's answer, so the two texts can be compared directly.
  EXPECT_EQ(harness(temp_.app_dir(), "get_local_whisper_runtime_config").answer,
            json({{"available", true}, {"executablePath", server.string()}, {"modelDir", whisper_dir().string()},
                  {"problem", ""}})
                .dump());
}

// A server program that is there but cannot run (its libraries do not load,
// it may not be executed, it hangs on the switch that only prints) is not
// available, and says why; both servers are checked the same way, once per
// version of the file.
TEST_F(ModelFiles, ServerProgramsThatCannotRunSayWhy) {
  const fs::path whisper = temp_.root() / "bin" / "whisper-server";
  const fs::path llama = temp_.root() / "bin" / "llama-server";
  env_.set("QUORVANE_WHISPER_SERVER", whisper.string());
  env_.set("QUORVANE_LLAMA_SERVER", llama.string());
  pin_whisper("model");
  const std::string loader = "error while loading shared libraries: libllama.so.0: cannot open shared object file";
  // Each script stands in for both servers, and problem is the exact text expected in the runtime
  // configuration, in the Gemma status and within the combined refusal. An empty problem means
  // that the program counts as available.
  struct Case {
    const char* name;
    std::string script;  // empty: a file that may not be executed
    std::string problem;
  } const cases[] = {
      {"loads", "[ \"$1\" = --version ] || [ \"$1\" = --help ] || exit 9; echo ok", ""},
      {"libraries missing", "echo '" + loader + "' >&2; exit 127", "it ended with exit code: 127: " + loader},
      {"not executable", "", "Permission denied (os error 13)"},
  };
  // c must stay a reference: the write-time step below subtracts the array's address from that of
  // c to get the case's index, which a copy would break.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& program : {whisper, llama}) {
      if (c.script.empty()) {
        test::write_file(program, "#!/bin/sh\n");
        // Read and write without execute makes the start itself fail with error 13, so this
        // problem text has no exit code, unlike the case with missing libraries.
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
      } else {
        write_program(program, c.script);
      }
      // A later write time than the file had: a new version of it.
      fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(&c - cases + 1));
    }
    auto config = get_local_whisper_runtime_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->available, c.problem.empty());
    EXPECT_EQ(config->problem, c.problem);
    auto gemma = get_gemma_model_status();
    ASSERT_TRUE(gemma) << gemma.error();
    EXPECT_EQ(gemma->serverAvailable, c.problem.empty());
    EXPECT_EQ(gemma->serverProblem, c.problem);
    // Both programs are asked for, so the refusal must name both in one sentence, each with its
    // own reason and path.
    auto ready = require_local_ai_programs(true, true);
    if (c.problem.empty()) {
      EXPECT_TRUE(ready) << ready.error();
    } else {
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error(), "Local analysis cannot start: the speech recognition server whisper-server cannot run (" +
                                   c.problem + "; looked for " + whisper.string() +
                                   ") and the language model server llama-server cannot run (" + c.problem +
                                   "; looked for " + llama.string() + "). Reinstall Quorvane to restore it.");
    }
  }
  // One run per version: the same file is not asked again.
  const fs::path runs = temp_.root() / "runs";
  // The script adds a line to the file whenever it is run, which makes the number of runs
  // countable from outside.
  write_program(llama, "echo run >> '" + runs.string() + "'");
  // Ten seconds is more than any step in the loop above, so this version differs from those
  // already checked and is run once more.
  fs::last_write_time(llama, fs::last_write_time(llama) + std::chrono::seconds(10));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(get_gemma_model_status()->serverAvailable);
  // A single line after three status calls shows that the second and third used the remembered
  // result.
  EXPECT_EQ(test::read_file(runs), "run\n");
}

// A local analysis checks the server programs it will need before it starts;
// the Gemma status tells whether llama-server is there.
TEST_F(ModelFiles, MissingServerProgramsAreNamedBeforeAnAnalysisStarts) {
  const fs::path whisper = temp_.root() / "bin" / "whisper-server";
  const fs::path llama = temp_.root() / "bin" / "llama-server";
  env_.set("QUORVANE_WHISPER_SERVER", whisper.string());
  env_.set("QUORVANE_LLAMA_SERVER", llama.string());
  pin_whisper("model");
  // A missing server does not make the status fail; it is reported in the status fields instead.
  ASSERT_TRUE(get_gemma_model_status());
  const std::string end = ". Reinstall Quorvane to restore it.";
  EXPECT_EQ(require_local_ai_programs(true, true).error(),
            "Local analysis cannot start: the speech recognition server whisper-server and the language model server "
            "llama-server are missing (looked for " + whisper.string() + " and " + llama.string() + ")" + end);
  EXPECT_FALSE(get_gemma_model_status()->serverAvailable);
  // The path is given even though nothing exists there, so a reader can see where the program was
  // looked for.
  EXPECT_EQ(get_gemma_model_status()->serverPath, llama.string());
  write_program(whisper, "exit 0");
  // With one program left missing, the sentence changes from "are missing" to "is missing" and
  // drops the path of the program that was found.
  EXPECT_EQ(require_local_ai_programs(true, true).error(),
            "Local analysis cannot start: the language model server llama-server is missing (looked for " +
                llama.string() + ")" + end);
  EXPECT_TRUE(require_local_ai_programs(true, false));  // a run that needs no local language model
  write_program(llama, "exit 0");
  EXPECT_TRUE(require_local_ai_programs(true, true));
  // The same path was reported as unavailable earlier in this test, so a missing program must not
  // be remembered as missing.
  EXPECT_TRUE(get_gemma_model_status()->serverAvailable);
  fs::remove(whisper);
  // The file has to go first, as a folder cannot be created over it. The folder is then reported
  // as missing, not as a program that cannot run.
  fs::create_directories(whisper);  // a folder is no program
  EXPECT_EQ(require_local_ai_programs(true, true).error(),
            "Local analysis cannot start: the speech recognition server whisper-server is missing (looked for " +
                whisper.string() + ")" + end);
}

// This machine has no graphics adapter the probe can classify: the
// conservative profile, whatever llama-server lists.
TEST_F(ModelFiles, HardwareProfileCommandOnThisMachine) {
  const LocalLlmHardwareProfile here = compute_local_llm_profile(std::nullopt);
  // The values below hold for the unclassified case alone. On a machine whose adapter is
  // recognised they would differ, so the test is skipped there.
  if (here.gpuMemoryArchitecture != GpuMemoryArchitecture::unknown) GTEST_SKIP() << "a GPU was found";
  // SetUp points the resource folder here but does not create it, and a symbolic link needs its
  // parent folder to exist.
  fs::create_directories(temp_.root() / "resources" / "llama-runtime");
  fs::create_symlink(test::stubs_dir() / "llama_server_stub.py", temp_.root() / "resources" / "llama-runtime" / "llama-server");
  env_.set("QV_STUB_DEVICES", "");
  auto answer = json::parse(harness(temp_.app_dir(), "get_local_llm_hardware_profile").answer);
  EXPECT_EQ(answer["gpuMemoryArchitecture"], "unknown");
  EXPECT_EQ(answer["effectiveGpuMemoryBytes"], 0);
  EXPECT_EQ(answer["contextTokens"], 32768);
  EXPECT_EQ(answer["belowMinimumGpuMemory"], false);
  EXPECT_EQ(answer["warning"], "Quorvane could not determine whether the selected GPU uses discrete or unified "
                               "memory. Conservative local AI settings will be used.");
  // Half the logical processors, kept between 2 and 12: 16 gives 8, 32 gives 12 and 2 gives 2.
  // hardware_concurrency() may return 0 when the number is unknown, and the lower bound turns that
  // into 2.
  EXPECT_EQ(answer["cpuThreads"], std::clamp(std::thread::hardware_concurrency() / 2, 2u, 12u));
  // The harness measures in its own process, and its count must agree with the one computed here.
  EXPECT_EQ(answer["logicalCpuCount"], here.logicalCpuCount);
  EXPECT_EQ(answer["gpuLayers"], "auto");
  EXPECT_EQ(answer["parallelSlots"], 1);
  EXPECT_EQ(answer["kvCacheType"], "q8_0");
}

}  // namespace
}  // namespace qv::app
