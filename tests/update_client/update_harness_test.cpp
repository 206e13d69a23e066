// The update and log-upload rows through the command harness, as the web UI
// reaches them.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane_test/command_harness.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv;

// A test's harness runs share one scratch folder, so whatever one command leaves on disk is there
// for the next; googletest builds a new fixture, and with it a new folder, for each test.
class UpdateHarness : public ::testing::Test {
 protected:
  // The address offers no transport a D-Bus client could connect with, so the result doesn't
  // depend on a session bus of the machine that runs the test.
  void SetUp() override { env_.set("DBUS_SESSION_BUS_ADDRESS", "disabled:"); }
  test::HarnessRun harness(const std::string& command, const json& args = json::object()) {
    return test::run_command_harness(QV_COMMAND_HARNESS, dir_.path() / "Quorvane", command, args);
  }
  test::ScratchDir dir_{"update-harness"};
  test::EnvScope env_;
};

TEST_F(UpdateHarness, RowsAnswerThroughTheDispatcher) {
  test::HarnessRun state = harness("get_update_helper_state");
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_NE(state.answer.find(R"({"state":"idle"})"), std::string::npos) << state.answer;

  test::HarnessRun cleanup = harness("cleanup_macos_update_backup");
  EXPECT_EQ(cleanup.exit_code, 0);
  EXPECT_NE(cleanup.answer.find("null"), std::string::npos);

  test::HarnessRun not_ready = harness("restart_for_update");
  EXPECT_EQ(not_ready.exit_code, 1);

  // The expected text joins both parts of this answer: status 503 and body "busy" come back as
  // "503 busy".
  test::StubServer stub({.answers = {{{"status", 503}, {"body", "busy"}}}});
  test::HarnessRun check = harness("check_client_update", {{"serverUrl", stub.base_url()},
                                                     {"installId", "i"},
                                                     {"currentVersion", "0.1.33"},
                                                     {"platform", "linux-x86_64"}});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.answer.find("Update check failed: 503 busy"), std::string::npos) << check.answer;

  test::HarnessRun start = harness("start_update_helper", {{"updateMode", "force"}, {"environment", "production"},
                                                     {"currentVersion", "1"}, {"targetVersion", "2"},
                                                     {"downloadUrl", "https://x"}, {"sha256", "0"}});
  EXPECT_EQ(start.exit_code, 1);  // no `silent`: refused before anything is written
  // The harness is given this same Quorvane folder, so an updater folder in it would show that the
  // refusal came too late.
  EXPECT_FALSE(fs::exists(dir_.path() / "Quorvane" / "updater"));

  // An empty object is a valid request and yields zero counts.
  test::HarnessRun upload = harness("upload_pending_client_logs", {{"request", json::object()}});
  EXPECT_EQ(upload.exit_code, 0) << upload.answer;
  EXPECT_NE(upload.answer.find(R"({"attempted":0,"uploaded":0,"skipped":0})"), std::string::npos) << upload.answer;
  // An empty array in its place is an error, so the row tells the two empty values apart.
  test::HarnessRun short_array = harness("upload_pending_client_logs", {{"request", json::array()}});
  EXPECT_EQ(short_array.exit_code, 1);
}

}  // namespace
