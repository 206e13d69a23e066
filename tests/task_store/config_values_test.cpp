#include "task_store/config_values.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger.h"
#include "store_env.h"

namespace fs = std::filesystem;
using qv::AppConfig;
using qv::app::SaveConfigArgs;
using qv::app::TaskStore;
using TempEnv = qv::test::StoreEnv;

namespace {

std::unique_ptr<TaskStore> open_store(const TempEnv& env) {
  qv::platform::ProtectOptions options;
  options.key_folder = env.app_dir();
  options.use_secret_service = false;
  return TaskStore::load_state_file(env.app_dir() / "state.json", options);
}

SaveConfigArgs minimal_args(std::string server_url = "https://service.example") {
  SaveConfigArgs args;
  args.server_url = std::move(server_url);
  args.candidate_strategy = "auto";
  return args;
}

// Lines of today's session log that carry the target "config".
std::vector<std::string> config_log_lines(const TempEnv& env) {
  std::ifstream in(env.app_dir() / "logs" / ("client-" + qv::session_log_date() + ".log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" [config] ") != std::string::npos) lines.push_back(line.substr(line.find('[')));
  }
  return lines;
}

TEST(ConfigNormalisers, Table) {
  struct Case {
    std::function<std::string(std::string_view)> normalise;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {qv::app::normalize_server_url, "  api.example.com//  ", "https://api.example.com"},
      {qv::app::normalize_server_url, "https://a.example/", "https://a.example"},
      {qv::app::normalize_server_url, "http://local.test", "http://local.test"},
      {qv::app::normalize_server_url, "HTTPS://Upper.Example", "HTTPS://Upper.Example"},
      {qv::app::normalize_server_url, "Http://mixed.example", "Http://mixed.example"},
      {qv::app::normalize_server_url, "\xE3\x80\x80 ", ""},
      {qv::app::normalize_server_url, "ftp://x", "https://ftp://x"},
      {qv::app::normalize_proxy_mode, " system ", "system"},
      {qv::app::normalize_proxy_mode, "SYSTEM", "none"},
      {qv::app::normalize_candidate_strategy, "Sliding_Window", "auto"},
      {qv::app::normalize_candidate_strategy, " rolling_window ", "rolling_window"},
      {qv::app::normalize_candidate_strategy, "emotion_anchor", "emotion_anchor"},
      {qv::app::normalize_recognition_mode, "cloud", "tarnelcloud"},
      {qv::app::normalize_recognition_mode, "tarnelcloud", "tarnelcloud"},
      {qv::app::normalize_recognition_mode, "provider", "custom"},
      {qv::app::normalize_recognition_mode, "Custom", "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.normalise(c.input), c.expected);
  }
}

TEST(SaveConfig, FirstSaveFillsEveryDefaultAndLogsOneLine) {
  TempEnv env;
  qv::init_session_log(env.app_dir());
  auto store = open_store(env);
  auto saved = qv::app::save_config(*store, minimal_args());
  ASSERT_TRUE(saved.has_value()) << saved.error();

  AppConfig expected;
  expected.userId = "anonymous";
  expected.serverUrl = "https://service.example";
  expected.installId = saved->installId;
  expected.clipStorageLocation = (env.root() / "home/Videos/Quorvane").string();
  EXPECT_EQ(saved->installId.size(), 36u);
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(store->config_snapshot(), expected);

  const auto answer = nlohmann::json::parse(qv::app_config_to_json(*saved));
  EXPECT_EQ(answer.size(), 20u);
  EXPECT_FALSE(answer.contains("tarnelCloudLlmApiKey"));
  EXPECT_EQ(config_log_lines(env),
            std::vector<std::string>{"[info] [config] save config signed_in=false server_configured=true "
                                     "install_configured=true hardware_decode=true candidate_strategy=auto "
                                     "proxy_mode=none"});
  qv::reset_session_log_for_tests();
}

TEST(SaveConfig, MergeWithTheStoredSettings) {
  AppConfig stored;
  stored.userId = "stored-user";
  stored.serverUrl = "https://old.example";
  stored.installId = "install-1";
  stored.enableHardwareDecode = false;
  stored.proxyMode = "system";
  stored.clipStorageLocation = "/clips/stored";
  stored.whisperModel = "small";
  stored.recognitionMode = "custom";
  stored.localRecognitionModel = "large";
  stored.localCandidateMaxPerHour = 500;
  stored.providerBaseUrl = "https://p.example";
  stored.providerApiKey = "stored-key";
  stored.providerModel = "m";
  stored.providerContextTokens = 1000;
  stored.cloudRecognitionModel = "fast";
  stored.localNotifications.shortsReady = true;
  stored.preventSystemSleep = false;
  stored.usageAnalytics = false;

  struct Case {
    const char* name;
    std::function<void(SaveConfigArgs&)> args;
    std::function<void(AppConfig&)> expected;  // changes to the "nothing given" outcome
  };
  const Case cases[] = {
      {"nothing optional given", [](SaveConfigArgs&) {}, [](AppConfig&) {}},
      {"userId trimmed", [](SaveConfigArgs& a) { a.user_id = "  alice  "; }, [](AppConfig& c) { c.userId = "alice"; }},
      {"blank userId keeps the stored user", [](SaveConfigArgs& a) { a.user_id = "   "; }, [](AppConfig&) {}},
      {"server URL normalised", [](SaveConfigArgs& a) { a.server_url = "  new.example// "; },
       [](AppConfig& c) { c.serverUrl = "https://new.example"; }},
      {"blank server URL", [](SaveConfigArgs& a) { a.server_url = "  "; }, [](AppConfig& c) { c.serverUrl = ""; }},
      {"strategy case differs", [](SaveConfigArgs& a) { a.candidate_strategy = "Sliding_window"; }, [](AppConfig&) {}},
      {"proxy in capitals", [](SaveConfigArgs& a) { a.proxy_mode = "SYSTEM"; }, [](AppConfig& c) { c.proxyMode = "none"; }},
      {"hardware decode given off", [](SaveConfigArgs& a) { a.enable_hardware_decode = false; },
       [](AppConfig& c) { c.enableHardwareDecode = false; }},
      {"recognition cloud", [](SaveConfigArgs& a) { a.recognition_mode = "cloud"; },
       [](AppConfig& c) { c.recognitionMode = "tarnelcloud"; }},
      {"whisper small", [](SaveConfigArgs& a) { a.whisper_model = "small"; }, [](AppConfig&) {}},
      {"candidates 0", [](SaveConfigArgs& a) { a.local_candidate_max_per_hour = 0; },
       [](AppConfig& c) { c.localCandidateMaxPerHour = 1; }},
      {"candidates 500", [](SaveConfigArgs& a) { a.local_candidate_max_per_hour = 500; },
       [](AppConfig& c) { c.localCandidateMaxPerHour = 120; }},
      {"context tokens 100000", [](SaveConfigArgs& a) { a.provider_context_tokens = 100000; },
       [](AppConfig& c) { c.providerContextTokens = 65536; }},
      {"clip folder blank keeps stored", [](SaveConfigArgs& a) { a.clip_storage_location = " "; }, [](AppConfig&) {}},
      {"clip folder kept with blanks", [](SaveConfigArgs& a) { a.clip_storage_location = " /x "; },
       [](AppConfig& c) { c.clipStorageLocation = " /x "; }},
      {"blank key clears", [](SaveConfigArgs& a) { a.provider_api_key = "  "; }, [](AppConfig& c) { c.providerApiKey = ""; }},
      {"provider URL trimmed, no slash", [](SaveConfigArgs& a) { a.provider_base_url = " https://q.example/v1// "; },
       [](AppConfig& c) { c.providerBaseUrl = "https://q.example/v1"; }},
      {"local model Large", [](SaveConfigArgs& a) { a.local_recognition_model = "Large"; },
       [](AppConfig& c) { c.localRecognitionModel = "medium"; }},
      {"cloud model with blanks", [](SaveConfigArgs& a) { a.cloud_recognition_model = " precision "; },
       [](AppConfig& c) { c.cloudRecognitionModel = "precision"; }},
      {"notifications given", [](SaveConfigArgs& a) { a.local_notifications = qv::NotificationPreferences{false, true, false}; },
       [](AppConfig& c) { c.localNotifications = {false, true, false}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    auto store = open_store(env);
    ASSERT_TRUE(store->replace_config(stored));
    SaveConfigArgs args = minimal_args("https://old.example");
    c.args(args);
    AppConfig expected = stored;
    expected.enableHardwareDecode = true;  // left out: back on, whatever was stored
    expected.candidateStrategy = "auto";
    expected.whisperModel = "base";
    expected.providerContextTokens = 32768;  // the stored 1000 is bounded again
    c.expected(expected);
    auto saved = qv::app::save_config(*store, args);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, expected);
  }
}

TEST(SaveConfig, LogLineWords) {
  AppConfig config;
  config.userId = "anonymous";
  config.serverUrl = " ";
  config.installId = "";
  config.enableHardwareDecode = false;
  config.candidateStrategy = "emotion_anchor";
  config.proxyMode = "system";
  EXPECT_EQ(qv::app::save_config_log_message(config),
            "save config signed_in=false server_configured=false install_configured=false hardware_decode=false "
            "candidate_strategy=emotion_anchor proxy_mode=system");
  config.userId = "alice";
  EXPECT_EQ(qv::app::save_config_log_message(config).rfind("save config signed_in=true ", 0), 0u);
}

TEST(SaveConfig, FailedSaveAnswersTheStoreErrorAndKeepsMemory) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(qv::app::save_config(*store, minimal_args("https://first.example")));
  fs::remove(env.app_dir() / "state.json");
  qv::test::write_file(env.app_dir() / "state.json/blocker", "x");  // a folder where the file should be
  auto saved = qv::app::save_config(*store, minimal_args("https://second.example"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(store->config_snapshot()->serverUrl, "https://second.example");
}

TEST(SaveConfig, ProviderKeyNeverStoredInClear) {
  TempEnv env;
  auto store = open_store(env);
  SaveConfigArgs args = minimal_args();
  args.provider_api_key = "  sk-live-abc123  ";
  auto saved = qv::app::save_config(*store, args);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->providerApiKey, "sk-live-abc123");
  EXPECT_NE(qv::app_config_to_json(*saved).find("\"providerApiKey\":\"sk-live-abc123\""), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(env.root())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(qv::test::read_file(entry.path()).find("sk-live-abc123"), std::string::npos) << entry.path();
    }
  }
  EXPECT_EQ(open_store(env)->config_snapshot()->providerApiKey, "sk-live-abc123");
}

TEST(LoadConfig, NothingStoredAndTheForcedBaseModel) {
  TempEnv env;
  auto store = open_store(env);
  EXPECT_EQ(qv::app::load_config(*store), std::nullopt);
  EXPECT_FALSE(fs::exists(env.app_dir() / "state.json"));

  AppConfig stored = qv::default_app_config();
  stored.whisperModel = "small";
  ASSERT_TRUE(store->replace_config(stored));
  EXPECT_EQ(qv::app::load_config(*store)->whisperModel, "base");
  EXPECT_EQ(open_store(env)->config_snapshot()->whisperModel, "base");
}

TEST(DevResetAuth, RefusesAndTouchesNothing) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(qv::app::save_config(*store, minimal_args()));
  const std::string before = qv::test::read_file(env.app_dir() / "state.json");
  EXPECT_EQ(qv::app::dev_reset_auth(*store).error(), "dev_reset_auth is only available in development builds");
  EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json"), before);
}

}  // namespace
