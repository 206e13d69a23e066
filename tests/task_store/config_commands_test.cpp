// The configuration commands through the dispatcher: settings saved, read
// back and refused by their arguments' kinds, against a real task store.
#include "task_store/config_commands.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger.h"
#include "quorvane_test/command_calls.h"
#include "store_env.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

using nlohmann::json;
using test::CallCase;
using test::expect_call;

// Sends commands by name with JSON text, as callers of the dispatcher do, so argument reading and
// the command bodies are tested together. Each test gets a store in a folder of its own.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session log and the state file both live below this folder, so it is made first.
    std::filesystem::create_directories(env_.app_dir());
    init_session_log(env_.app_dir());
    calls_.states.manage(StateObject::task_store,
                         std::shared_ptr<TaskStore>(TaskStore::load_state_file(env_.app_dir() / "state.json")));
    calls_.handlers.add(config_commands());
  }
  // The session log is shared by the whole process; resetting it keeps the next test from using
  // this one's folder.
  void TearDown() override { reset_session_log_for_tests(); }

  test::StoreEnv env_;
  test::CommandCalls calls_;
};

TEST_F(ConfigCommands, SavedSettingsReadBackAndRejectedCallsChangeNothing) {
  // Before the first save there are no settings, and that is answered as null.
  EXPECT_EQ(calls_.call("load_config", "{}")->text, "null");
  Answer saved = calls_.call("save_config", R"({"serverUrl":"https://svc.example","candidateStrategy":"auto",
      "localCandidateMaxPerHour":500,"localNotifications":[true,false,true],"emailNotifications":null})");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  json config = json::parse(saved->text);
  EXPECT_EQ(config["serverUrl"], "https://svc.example");
  // 500 was sent; the upper bound is 120.
  EXPECT_EQ(config["localCandidateMaxPerHour"], 120);
  // The notifications were sent as a list, which is read by position: exportReady is the second
  // member and gets false.
  EXPECT_EQ(config["localNotifications"]["exportReady"], false);
  EXPECT_EQ(calls_.call("load_config", "{}")->text, saved->text);

  // The first two are refused while their arguments are read; the third has acceptable arguments
  // and fails in the command itself.
  const CallCase rejected[] = {
      {"record argument of the wrong type", "save_config",
       R"({"serverUrl":"s","candidateStrategy":"a","localNotifications":"yes"})", nullptr,
       "invalid args `localNotifications` for command `save_config`: "
       "invalid type: string \"yes\", expected struct NotificationPreferences"},
      {"u64 fraction", "save_config", R"({"serverUrl":"s","candidateStrategy":"a","providerContextTokens":1.5})",
       nullptr,
       "invalid args `providerContextTokens` for command `save_config`: "
       "invalid type: floating point `1.5`, expected u64"},
      {"always-failing body", "dev_reset_auth", "{}", nullptr,
       "dev_reset_auth is only available in development builds"},
  };
  for (const CallCase& c : rejected) expect_call(c, calls_.call(c.command, c.args));
  EXPECT_EQ(calls_.call("load_config", "{}")->text, saved->text) << "a rejected call changes nothing";
}

}  // namespace
}  // namespace qv::app
