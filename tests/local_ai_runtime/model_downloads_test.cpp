// Ranged model downloads against a loopback range server with faults: resume
// position, 2 MiB pieces, non-ranged answers, cuts, empty answers, digest
// check, task records and the download commands through the harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_downloads.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The seed is fixed, so repeated calls give the same bytes and a shorter result is a prefix of a
// longer one: random_bytes(3000) equals the first 3000 bytes of random_bytes(4000).
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// The paths are built from temp_, so temp_ must stay declared before them. server_ comes later and
// is therefore destroyed before the folder it serves from.
class Downloads : public ::testing::Test {
 protected:
  // Both files are written first because the server gets their paths as arguments. Each request
  // uses up one fault, in order; after the last one the file is served normally. A second call in
  // a test replaces the server, so base_url() must be read again and the request record starts
  // afresh.
  void start_server(const std::string& content, const json& faults = json::array()) {
    test::write_file(served_, content);
    test::write_file(faults_, faults.dump());
    server_ = std::make_unique<test::StubServer>(test::StubOptions{
        .script = "range_server_stub.py", .args = {"--file", served_.string(), "--faults", faults_.string()}});
  }
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(test::recorded_header(r, "Range"));
    return out;
  }
  // The two-second request timeout overrides whatever the caller put in limits. progress_ is not
  // cleared here, so a second call in one test would append to the first one's counts.
  Result<void> download(std::uint64_t expected, DownloadLimits limits = {}) {
    limits.request_timeout = std::chrono::seconds(2);
    return download_partial_file(server_->base_url() + "/model.bin", partial_, expected, "none", "Downloading", 0,
                                 [&](std::uint64_t received, const std::string&) { progress_.push_back(received); },
                                 limits);
  }

  test::TempEnv temp_{"downloads"};
  test::EnvScope env_;
  fs::path served_ = temp_.root() / "served.bin";
  fs::path faults_ = temp_.root() / "faults.json";
  fs::path partial_ = temp_.root() / "model.bin.download";
  std::unique_ptr<test::StubServer> server_;
  std::vector<std::uint64_t> progress_;
};

TEST_F(Downloads, ResumesFromThePartialInTwoMebibytePieces) {
  const std::string content = random_bytes(3 * 1024 * 1024);
  start_server(content);
  test::write_file(partial_, content.substr(0, 1000));
  ASSERT_TRUE(download(content.size()));
  EXPECT_EQ(test::read_file(partial_), content);
  // Both ends of a range are inclusive: the first piece starts after the 1000 retained bytes and
  // ends at 1000 + 2097152 - 1 = 2098151. The second stops at 3145727, the last byte of 3 MiB.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=1000-2098151", "bytes=2098152-3145727"}));
  EXPECT_EQ(progress_.front(), 1000U);
  EXPECT_EQ(progress_.back(), content.size());
}

TEST_F(Downloads, CutsKeepTheirBytesAndNonRangedAnswersPause) {
  const std::string content = random_bytes(6000);
  // The first answer breaks off after 700 bytes, which stay in the partial. The 500 adds nothing,
  // so the same range is asked again and the third request completes the file.
  start_server(content, json::array({"cut:700", "500"}));
  ASSERT_TRUE(download(content.size()));
  EXPECT_EQ(test::read_file(partial_), content);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-5999", "bytes=700-5999", "bytes=700-5999"}));

  struct Case {
    const char* name;
    const char* fault;
    std::string reason;
  } const cases[] = {
      {"whole file instead of a range", "200", " returned 200 OK instead of a ranged response"},
      {"empty ranged answer", "empty", " returned no data for bytes 1000-5999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Twelve faults cover the twelve requests expected below, so no good answer can end the
    // download before it gives up.
    start_server(content, json(std::vector<std::string>(12, c.fault)));
    test::write_file(partial_, content.substr(0, 1000));
    auto paused = download(content.size());
    ASSERT_FALSE(paused);
    // The server is named by host and port; the URL itself is for the log.
    const std::string authority = server_->base_url().substr(server_->base_url().find("://") + 3);
    EXPECT_EQ(paused.error(), "download paused after 1000 of 6000 bytes; " + authority + c.reason +
                                  ". Retry to continue from the retained partial file");
    EXPECT_EQ(server_->requests().size(), 12U);
    // Neither answer may change the partial; appending the whole-file body of the 200 would
    // corrupt the retained 1000 bytes' continuation.
    EXPECT_EQ(fs::file_size(partial_), 1000U);
  }
}

TEST_F(Downloads, APartialLongerThanTheFileStartsOver) {
  const std::string content = random_bytes(3000);
  start_server(content);
  // These bytes begin with the served content, so comparing contents could not tell a truncated
  // partial from a fresh download. The requested range, starting at 0, does.
  test::write_file(partial_, random_bytes(4000));
  ASSERT_TRUE(download(content.size()));
  EXPECT_EQ(test::read_file(partial_), content);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-2999"}));
}

TEST_F(Downloads, TaskRecordsRefuseASecondDownloadAndShowPausedPartials) {
  ASSERT_TRUE(begin_model_download(gemma_download_task(), std::nullopt, 0, 10));
  EXPECT_EQ(begin_model_download(gemma_download_task(), std::nullopt, 0, 10).error(),
            "This model is already downloading in the background");
  // Ending with an error clears the running state but keeps the text, which the record then shows
  // next to the paused message.
  finish_model_download(gemma_download_task(), std::string("boom"));
  auto guard = gemma_download_task().lock("");
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->message, "Download paused");
  EXPECT_EQ((*guard)->error, "boom");
}

struct HarnessRun {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// The command runs in its own process, so it sees the environment set by the test but none of this
// process's task records. If it cannot be started, exit_code stays -1 and lines stays empty.
HarnessRun harness(const fs::path& app_data, const std::string& command, const json& args = json::object()) {
  auto out = platform::run_process(
      {.argv = {QV_COMMAND_HARNESS, "--app-data", app_data.string(), "--args", args.dump(), command}});
  HarnessRun run;
  if (!out) return run;
  run.exit_code = out->status.code.value_or(-1);
  std::istringstream text(out->stdout_text);
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  return run;
}

TEST_F(Downloads, WhisperDownloadCommandVerifiesInstallsAndReportsProgress) {
  const std::string content = random_bytes(5000);
  start_server(content);
  const fs::path probe = temp_.root() / "probe";
  test::write_file(probe, content);
  const fs::path catalogue = temp_.root() / "catalogue.json";
  // The URL holds the address of the running server, so start_server must come before this.
  auto pin = [&](const std::string& digest) {
    test::write_file(catalogue, json{{"whisper", {{"sizeBytes", content.size()}, {"sha256", digest},
                                                  {"url", server_->base_url() + "/ggml-base.bin"}}}}
                                    .dump());
  };
  env_.set("QUORVANE_MODEL_CATALOGUE", catalogue.string());
  const fs::path folder = temp_.app_dir() / "models" / "whisper";

  pin(std::string(64, '0'));
  test::write_file(folder / "ggml-base.bin.download", content.substr(0, 1000));
  HarnessRun wrong = harness(temp_.app_dir(), "download_whisper_model", {{"model", "base"}});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.lines.back(), "Failed to download Whisper base model: downloaded file failed SHA-256 verification; "
                                "the invalid partial file was removed");
  EXPECT_FALSE(fs::exists(folder / "ggml-base.bin.download"));

  // After a restart, a partial on disk shows as a paused download.
  test::write_file(folder / "ggml-base.bin.download", content.substr(0, 1000));
  // A new process has no record of the earlier run, so these values come from the disk and the
  // catalogue: 1000 of 5000 bytes gives 0.2.
  auto tasks = json::parse(harness(temp_.app_dir(), "get_model_download_tasks").lines.back());
  EXPECT_EQ(tasks["whisper"], json::parse(R"({"running":false,"model":"base","receivedBytes":1000,"totalBytes":5000,)"
                                          R"("progress":0.2,"message":"Download paused","error":null})"));

  pin(*sha256_file_hex(probe));
  HarnessRun done = harness(temp_.app_dir(), "download_whisper_model", {{"model", " Base "}});
  ASSERT_EQ(done.exit_code, 0) << done.lines.back();
  auto status = json::parse(done.lines.back());
  EXPECT_EQ(status["verified"], true);
  EXPECT_EQ(test::read_file(folder / "ggml-base.bin"), content);
  const auto first_event = json::parse(done.lines.front());
  EXPECT_EQ(first_event["event"], "whisper-model-download-progress");
  EXPECT_EQ(first_event["payload"]["message"], "Starting model download");
  // The last line is the command's answer, so the last event is the one before it.
  const auto last_event = json::parse(done.lines[done.lines.size() - 2]);
  EXPECT_EQ(last_event["payload"]["message"], "Speech recognition model ready");
  EXPECT_EQ(last_event["payload"]["receivedBytes"], 5000);
  // The successful run asked for the missing 4000 bytes and kept the 1000 already on disk.
  EXPECT_EQ(test::recorded_header(server_->requests().back(), "Range"), "bytes=1000-4999");
}

}  // namespace
}  // namespace qv::app
