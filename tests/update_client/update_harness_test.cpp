// The update and log-upload rows through the command harness, as the web UI
// reaches them.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv;

struct HarnessRun {
  int exit_code = -1;
  std::string answer;
};

class UpdateHarness : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("DBUS_SESSION_BUS_ADDRESS", "disabled:"); }
  HarnessRun harness(const std::string& command, const json& args = json::object()) {
    auto out = platform::run_process(
        {.argv = {QV_COMMAND_HARNESS, "--app-data", dir_.path().string() + "/Quorvane", "--args", args.dump(), command}});
    EXPECT_TRUE(out.has_value()) << out.error();
    if (!out) return {};
    std::string text = out->stdout_text;
    if (text.ends_with('\n')) text.pop_back();
    const auto nl = text.rfind('\n');
    return {out->status.code.value_or(-1), nl == std::string::npos ? text : text.substr(nl + 1)};
  }
  test::ScratchDir dir_{"update-harness"};
  test::EnvScope env_;
};

TEST_F(UpdateHarness, RowsAnswerThroughTheDispatcher) {
  HarnessRun state = harness("get_update_helper_state");
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_NE(state.answer.find(R"({"state":"idle"})"), std::string::npos) << state.answer;

  HarnessRun cleanup = harness("cleanup_macos_update_backup");
  EXPECT_EQ(cleanup.exit_code, 0);
  EXPECT_NE(cleanup.answer.find("null"), std::string::npos);

  HarnessRun not_ready = harness("restart_for_update");
  EXPECT_EQ(not_ready.exit_code, 1);

  test::StubServer stub({.answers = {{{"status", 503}, {"body", "busy"}}}});
  HarnessRun check = harness("check_client_update", {{"serverUrl", stub.base_url()},
                                                     {"installId", "i"},
                                                     {"currentVersion", "0.1.33"},
                                                     {"platform", "linux-x86_64"}});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.answer.find("Update check failed: 503 busy"), std::string::npos) << check.answer;

  HarnessRun start = harness("start_update_helper", {{"updateMode", "force"}, {"environment", "production"},
                                                     {"currentVersion", "1"}, {"targetVersion", "2"},
                                                     {"downloadUrl", "https://x"}, {"sha256", "0"}});
  EXPECT_EQ(start.exit_code, 1);  // no `silent`: refused before anything is written
  EXPECT_FALSE(fs::exists(dir_.path() / "Quorvane" / "updater"));

  HarnessRun upload = harness("upload_pending_client_logs", {{"request", json::object()}});
  EXPECT_EQ(upload.exit_code, 0) << upload.answer;
  EXPECT_NE(upload.answer.find(R"({"attempted":0,"uploaded":0,"skipped":0})"), std::string::npos) << upload.answer;
  HarnessRun short_array = harness("upload_pending_client_logs", {{"request", json::array()}});
  EXPECT_EQ(short_array.exit_code, 1);
}

}  // namespace
