/*
 * Tests how settings are cleaned, merged with the stored ones, saved and read again. Most checks
 * build the arguments from JSON, pass them to save_config with a store in a temporary folder, and
 * compare the whole resulting record, so an unexpected change in any other setting fails too.
 * Opening a second store on the same folder stands for a restart and shows what really reached the
 * disk.
 */
#include "task_store/config_values.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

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

// The key is kept in the app folder and the secret service is left out, so the tests need no
// desktop keyring and a second store on the same folder finds the same key.
std::unique_ptr<TaskStore> open_store(const TempEnv& env) {
  qv::platform::ProtectOptions options;
  options.key_folder = env.app_dir();
  options.use_secret_service = false;
  return TaskStore::load_state_file(env.app_dir() / "state.json", options);
}

// save_config's arguments as the dispatcher reads them from the call's JSON:
// the two required members, then `more`.
SaveConfigArgs save_args(const nlohmann::json& more = nlohmann::json::object(),
                         std::string server_url = "https://service.example") {
  nlohmann::json call = {{"serverUrl", std::move(server_url)}, {"candidateStrategy", "auto"}};
  // Members of `more` replace the two given above, which lets a case send its own serverUrl.
  call.update(more);
  auto args = qv::json::from_value<SaveConfigArgs>(call);
  EXPECT_TRUE(args.has_value()) << args.error();
  // A refused call is recorded as a failure above; empty arguments are then returned because there
  // is no value to read.
  return args ? *args : SaveConfigArgs{};
}

SaveConfigArgs minimal_args(std::string server_url = "https://service.example") {
  return save_args(nlohmann::json::object(), std::move(server_url));
}

// Lines of today's session log that carry the target "config".
std::vector<std::string> config_log_lines(const TempEnv& env) {
  std::ifstream in(env.app_dir() / "logs" / ("client-" + qv::session_log_date() + ".log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Cutting at the first "[" removes what stands before the level, so that lines can be compared
    // with fixed text.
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
  // The log has to be open before the save, or there would be no line to read below.
  qv::init_session_log(env.app_dir());
  auto store = open_store(env);
  auto saved = qv::app::save_config(*store, minimal_args());
  ASSERT_TRUE(saved.has_value()) << saved.error();

  AppConfig expected;
  expected.userId = "anonymous";
  expected.serverUrl = "https://service.example";
  // The install id is created during the save and can't be foretold, so it is copied from the
  // answer and only its length is checked.
  expected.installId = saved->installId;
  expected.clipStorageLocation = (env.root() / "home/Videos/Quorvane").string();
  EXPECT_EQ(saved->installId.size(), 36u);
  EXPECT_EQ(*saved, expected);
  // The store must hold the same record as the one returned.
  EXPECT_EQ(store->config_snapshot(), expected);

  const auto answer = nlohmann::json::parse(qv::app_config_to_json(*saved));
  EXPECT_EQ(answer.size(), 20u);
  EXPECT_FALSE(answer.contains("tarnelCloudLlmApiKey"));
  // Comparing the whole list also proves that the save logged nothing else under this target.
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
  // Above the limit on purpose: a stored value stays at 500 when none is sent, while a sent 500 is
  // cut to 120.
  stored.localCandidateMaxPerHour = 500;
  stored.providerBaseUrl = "https://p.example";
  stored.providerApiKey = "stored-key";
  stored.providerModel = "m";
  // Below the lower bound, and unlike the candidate limit this one is corrected even when the call
  // leaves it out.
  stored.providerContextTokens = 1000;
  stored.cloudRecognitionModel = "fast";
  stored.localNotifications.shortsReady = true;
  stored.preventSystemSleep = false;
  stored.usageAnalytics = false;

  struct Case {
    const char* name;
    nlohmann::json sent;  // beside serverUrl "https://old.example" and candidateStrategy "auto"
    // Runs on the outcome expected when nothing optional is sent, so a row lists only what differs
    // from that.
    std::function<void(AppConfig&)> expected;  // changes to the "nothing given" outcome
  };
  using J = nlohmann::json;
  // Null means the same as leaving a member out. Blank text differs by setting: a blank userId or
  // clip folder keeps the stored one, a blank key clears it. Numbers are moved into their range,
  // so 0 candidates become 1 and 100000 context tokens become 65536. Notifications are replaced as
  // a whole: sending only exportReady also turns the stored shortsReady off.
  const Case cases[] = {
      {"nothing optional given", J::object(), [](AppConfig&) {}},
      {"every optional member null", J{{"userId", nullptr}, {"enableHardwareDecode", nullptr}, {"proxyMode", nullptr},
                                       {"clipStorageLocation", nullptr}, {"localCandidateMaxPerHour", nullptr},
                                       {"localNotifications", nullptr}, {"usageAnalytics", nullptr}},
       [](AppConfig&) {}},
      {"members of no setting ignored", J{{"installId", "sent-id"}, {"tarnelCloudLlmApiKey", "k"}, {"other", 1}},
       [](AppConfig&) {}},
      {"userId trimmed", J{{"userId", "  alice  "}}, [](AppConfig& c) { c.userId = "alice"; }},
      {"blank userId keeps the stored user", J{{"userId", "   "}}, [](AppConfig&) {}},
      {"server URL normalised", J{{"serverUrl", "  new.example// "}},
       [](AppConfig& c) { c.serverUrl = "https://new.example"; }},
      {"blank server URL", J{{"serverUrl", "  "}}, [](AppConfig& c) { c.serverUrl = ""; }},
      {"strategy case differs", J{{"candidateStrategy", "Sliding_window"}}, [](AppConfig&) {}},
      {"proxy in capitals", J{{"proxyMode", "SYSTEM"}}, [](AppConfig& c) { c.proxyMode = "none"; }},
      {"hardware decode given off", J{{"enableHardwareDecode", false}},
       [](AppConfig& c) { c.enableHardwareDecode = false; }},
      {"recognition cloud", J{{"recognitionMode", "cloud"}}, [](AppConfig& c) { c.recognitionMode = "tarnelcloud"; }},
      {"whisper small", J{{"whisperModel", "small"}}, [](AppConfig&) {}},
      {"candidates 0", J{{"localCandidateMaxPerHour", 0}}, [](AppConfig& c) { c.localCandidateMaxPerHour = 1; }},
      {"candidates 500", J{{"localCandidateMaxPerHour", 500}}, [](AppConfig& c) { c.localCandidateMaxPerHour = 120; }},
      {"context tokens 100000", J{{"providerContextTokens", 100000}},
       [](AppConfig& c) { c.providerContextTokens = 65536; }},
      {"clip folder blank keeps stored", J{{"clipStorageLocation", " "}}, [](AppConfig&) {}},
      {"clip folder kept with blanks", J{{"clipStorageLocation", " /x "}},
       [](AppConfig& c) { c.clipStorageLocation = " /x "; }},
      {"blank key clears", J{{"providerApiKey", "  "}}, [](AppConfig& c) { c.providerApiKey = ""; }},
      {"provider URL trimmed, no slash", J{{"providerBaseUrl", " https://q.example/v1// "}},
       [](AppConfig& c) { c.providerBaseUrl = "https://q.example/v1"; }},
      {"local model Large", J{{"localRecognitionModel", "Large"}}, [](AppConfig& c) { c.localRecognitionModel = "medium"; }},
      {"cloud model with blanks", J{{"cloudRecognitionModel", " precision "}},
       [](AppConfig& c) { c.cloudRecognitionModel = "precision"; }},
      {"notifications given", J{{"localNotifications", {{"exportReady", true}}}},
       [](AppConfig& c) { c.localNotifications = {false, true, false}; }},
      {"plain settings given", J{{"preventSystemSleep", true}, {"usageAnalytics", true}, {"providerModel", " n "}},
       [](AppConfig& c) {
         // These two switches were stored as off, so the sent values must win over the stored
         // ones.
         c.preventSystemSleep = true;
         c.usageAnalytics = true;
         c.providerModel = "n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps one row's save from becoming the next row's stored settings.
    TempEnv env;
    auto store = open_store(env);
    // Puts the record in directly, so values that save_config would have corrected, such as 500
    // and 1000, really are stored.
    ASSERT_TRUE(store->replace_config(stored));
    const SaveConfigArgs args = save_args(c.sent, "https://old.example");
    AppConfig expected = stored;
    expected.enableHardwareDecode = true;  // left out: back on, whatever was stored
    // Every row has a strategy because the argument is required; the stored one is never used as a
    // fallback.
    expected.candidateStrategy = "auto";
    // The model is set to base whatever is stored or sent; the row that sends "small" expects no
    // change from this.
    expected.whisperModel = "base";
    expected.providerContextTokens = 32768;  // the stored 1000 is bounded again
    // Applied last, so that a row can override the common outcome set above.
    c.expected(expected);
    auto saved = qv::app::save_config(*store, args);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, expected);
  }
}

// The arguments are the settings record's own keys: every setting the state
// file keeps except the install id, read as that setting reads in the file.
TEST(SaveConfigArgs, AreTheSettingsRecordsKeys) {
  // The keys come from writing out a default record, so a setting added there without a matching
  // argument fails this test.
  const auto saved = nlohmann::json::parse(qv::app_config_to_json(qv::default_app_config()));
  std::vector<std::string> settings;
  for (const auto& [key, value] : saved.items()) {
    if (key != "installId") settings.push_back(key);
  }
  std::vector<std::string> arguments;
  // The unqualified call is found through the namespace of SaveConfigArgs, which is a template
  // argument of the tag type.
  for (const auto& field : record_spec(std::type_identity<SaveConfigArgs>{}).fields) {
    arguments.emplace_back(field.key);
    const bool required = field.key == "serverUrl" || field.key == "candidateStrategy";
    // Just these two are required; a call may leave out each of the others.
    EXPECT_EQ(field.presence == qv::json::Presence::required, required) << field.key;
  }
  // The two lists may be in different orders, and only their contents matter.
  std::sort(settings.begin(), settings.end());
  std::sort(arguments.begin(), arguments.end());
  EXPECT_EQ(arguments, settings);

  struct Refused {
    nlohmann::json call;
    const char* error;
  };
  // Null is refused for serverUrl because it is required, while the optional settings take null as
  // not sent.
  const Refused refused[] = {
      {{{"candidateStrategy", "auto"}}, "missing field `serverUrl`"},
      {{{"serverUrl", nullptr}, {"candidateStrategy", "auto"}}, "invalid type: null, expected a string"},
      {{{"serverUrl", "s"}, {"candidateStrategy", "auto"}, {"proxyMode", 1}}, "invalid type: integer `1`, expected a string"},
      {{{"serverUrl", "s"}, {"candidateStrategy", "auto"}, {"preventSystemSleep", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.call.dump());
    auto args = qv::json::from_value<SaveConfigArgs>(r.call);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), r.error);
  }
  // Asking about a key that is no argument is a mistake in the program, so it throws and does not
  // answer false.
  EXPECT_THROW((void)SaveConfigArgs{}.has("installId"), std::logic_error);

  // Read from text, as the record tools do: null is not sent; the writer gives it back.
  auto from_text = qv::json::from_text<SaveConfigArgs>(
      R"({"serverUrl":"s","candidateStrategy":"auto","proxyMode":null,"usageAnalytics":false})");
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  // has() tells a setting that was sent as false from one that was not sent; the value alone could
  // not show the difference.
  EXPECT_TRUE(from_text->has("usageAnalytics"));
  EXPECT_FALSE(from_text->has("proxyMode"));
  EXPECT_FALSE(from_text->values.usageAnalytics);
  const auto written = nlohmann::json::parse(qv::json::to_compact(*from_text));
  EXPECT_EQ(written["usageAnalytics"], false);
  // A setting that was not sent is written as null, which reads back as not sent again.
  EXPECT_TRUE(written["proxyMode"].is_null());
  EXPECT_EQ(written["serverUrl"], "s");
}

TEST(SaveConfig, LogLineWords) {
  AppConfig config;
  config.userId = "anonymous";
  // A server address of blanks only counts as not configured.
  config.serverUrl = " ";
  config.installId = "";
  config.enableHardwareDecode = false;
  config.candidateStrategy = "emotion_anchor";
  config.proxyMode = "system";
  // "anonymous" does not count as signed in, whereas any ordinary name such as "alice" below does.
  EXPECT_EQ(qv::app::save_config_log_message(config),
            "save config signed_in=false server_configured=false install_configured=false hardware_decode=false "
            "candidate_strategy=emotion_anchor proxy_mode=system");
  config.userId = "alice";
  // Finding the text at position 0 means that the message starts with it.
  EXPECT_EQ(qv::app::save_config_log_message(config).rfind("save config signed_in=true ", 0), 0u);
}

TEST(SaveConfig, FailedSaveAnswersTheStoreErrorAndKeepsMemory) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(qv::app::save_config(*store, minimal_args("https://first.example")));
  // The first save made this file; it must go before a folder can take its name.
  fs::remove(env.app_dir() / "state.json");
  // The folder is not empty, so the new state file can't be renamed over it and the save fails.
  qv::test::write_file(env.app_dir() / "state.json/blocker", "x");  // a folder where the file should be
  auto saved = qv::app::save_config(*store, minimal_args("https://second.example"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  // The new settings stay in memory although writing them failed, so memory and disk differ until
  // a later save succeeds.
  EXPECT_EQ(store->config_snapshot()->serverUrl, "https://second.example");
}

TEST(SaveConfig, ProviderKeyNeverStoredInClear) {
  TempEnv env;
  auto store = open_store(env);
  auto saved = qv::app::save_config(*store, save_args({{"providerApiKey", "  sk-live-abc123  "}}));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The caller gets the trimmed key in readable form, and the JSON answer below carries it too.
  EXPECT_EQ(saved->providerApiKey, "sk-live-abc123");
  EXPECT_NE(qv::app_config_to_json(*saved).find("\"providerApiKey\":\"sk-live-abc123\""), std::string::npos);
  // Searches every regular file below the test root, which takes in logs and temporary files as
  // well as the state file.
  for (const auto& entry : fs::recursive_directory_iterator(env.root())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(qv::test::read_file(entry.path()).find("sk-live-abc123"), std::string::npos) << entry.path();
    }
  }
  // A newly opened store recovers the key, so it was kept in a protected form and not simply left
  // out.
  EXPECT_EQ(open_store(env)->config_snapshot()->providerApiKey, "sk-live-abc123");
}

TEST(LoadConfig, NothingStoredAndTheForcedBaseModel) {
  TempEnv env;
  auto store = open_store(env);
  EXPECT_EQ(qv::app::load_config(*store), std::nullopt);
  // Loading with nothing stored must not create a state file.
  EXPECT_FALSE(fs::exists(env.app_dir() / "state.json"));

  AppConfig stored = qv::default_app_config();
  stored.whisperModel = "small";
  // replace_config takes the record as it is, so "small" is really stored before load_config is
  // called.
  ASSERT_TRUE(store->replace_config(stored));
  EXPECT_EQ(qv::app::load_config(*store)->whisperModel, "base");
  // A store opened afterwards has the base model too, so the change is not limited to the returned
  // copy.
  EXPECT_EQ(open_store(env)->config_snapshot()->whisperModel, "base");
}

TEST(DevResetAuth, RefusesAndTouchesNothing) {
  TempEnv env;
  auto store = open_store(env);
  ASSERT_TRUE(qv::app::save_config(*store, minimal_args()));
  // The file's bytes are kept so that the comparison below notices any change in what is stored,
  // not only in the settings it describes.
  const std::string before = qv::test::read_file(env.app_dir() / "state.json");
  EXPECT_EQ(qv::app::dev_reset_auth(*store).error(), "dev_reset_auth is only available in development builds");
  EXPECT_EQ(qv::test::read_file(env.app_dir() / "state.json"), before);
}

}  // namespace
