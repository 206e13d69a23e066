// The publishing store file: loading (missing, damaged, legacy, clear
// secrets), persisting (protected secrets, mode, no temporary file left),
// concurrent writers, the channel operations and the pending authorization.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "publishing_store/publishing_store.h"
#include "quorvane_test/temp_env.h"

namespace qv::app::publishing_store {
namespace {

namespace fs = std::filesystem;

// Tasks built here differ only in their id, so a test can tell them apart by id alone; a test that
// cares about another field sets it on the returned value.
PublishingTask task_with_id(std::string id) {
  return PublishingTask{.localPublishId = std::move(id), .platform = "youtube", .sourceVideoPath = "/v.mp4",
                        .title = "t", .categoryId = "20", .privacyStatus = "public", .status = "draft",
                        .createdAt = "1700000000", .updatedAt = "1700000000"};
}

// The access token tells one authorization from another in the tests. The other fields are fixed,
// so a token read back from the file can be compared whole with one built here. Pass std::nullopt
// for an authorization without a refresh token.
YoutubeToken token(std::string access, std::optional<std::string> refresh = "refresh-secret") {
  return YoutubeToken{.accessToken = std::move(access), .refreshToken = std::move(refresh), .expiresAt = 1800000000,
                      .scopes = {"https://www.googleapis.com/auth/youtube.upload"}};
}

// With std::nullopt as the name, the stored channel gets the fallback title "YouTube channel".
YoutubeAccount account(std::string id, std::optional<std::string> name = "My channel") {
  return YoutubeAccount{.accountId = std::move(id), .displayName = std::move(name), .avatarUrl = "https://img/a.jpg",
                        .scopes = {"s"}, .connectedAt = "1700000000"};
}

// Each test runs on its own fixture object and so on its own temporary environment. The members
// are initialized in the order declared, and dir_, file_ and protection_ are built from the ones
// before them, so that order must stay.
class PublishingStoreTest : public ::testing::Test {
 protected:
  // Reads file_ again on each call, so a second load() in a test stands for the next run of the
  // application: it shows what reached the disk, not what the first store holds in memory.
  std::shared_ptr<PublishingStore> load() { return load_publishing_store(file_, protection_); }
  std::string file_text() const { return test::read_file(file_); }

  test::TempEnv env_{"publishing-store"};
  fs::path dir_ = env_.app_dir();
  fs::path file_ = dir_ / "publishing-state.json";
  // With the secret service off, the protection key is the file protect.key inside dir_. Deleting
  // or moving that file is how a test loses the key.
  platform::ProtectOptions protection_{.key_folder = dir_, .use_secret_service = false};
};

TEST_F(PublishingStoreTest, NoFileAnswersTheDefaultStateAndCreatesNothing) {
  auto store = load();
  EXPECT_EQ(read_publishing_data(*store), StoreData{});
  EXPECT_FALSE(fs::exists(dir_));
  // The first persist creates the folder (0700) and the file (0600).
  ASSERT_TRUE(persist_publishing_store(*store));
  // The mask keeps only the owner, group and other bits, so a set-group-id or sticky bit on the
  // folder doesn't disturb the comparison.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The whole text is compared, which fixes the order of the fields, the two-space indent, the
  // explicit null for each unset value and the missing newline at the end.
  EXPECT_EQ(file_text(),
            "{\n  \"settings\": {\n    \"lastPlatform\": null,\n    \"youtubeDefaultChannelId\": null,\n"
            "    \"youtubeMetricLastRequestedAt\": null,\n    \"youtubeClientId\": null,\n"
            "    \"youtubeClientSecret\": null,\n    \"youtubePendingOauth\": null,\n    \"schedulePresets\": []\n"
            "  },\n  \"tasks\": [],\n  \"youtubeAccounts\": [],\n  \"youtubeAccount\": null,\n  \"youtubeToken\": null\n}");
}

// Saves cut short leave their temporary files; the next load removes them,
// however new, and nothing else.
TEST_F(PublishingStoreTest, LoadingRemovesTheTemporaryFilesOfInterruptedSaves) {
  const std::vector<std::string> swept = {"publishing-state.json.0123456789abcdef.tmp",
                                          "publishing-state.json.fedcba9876543210.tmp"};
  // Each temporary name here misses the swept pattern by one part: "notes" is not sixteen hex
  // digits, and "state.json" is not the store's file name.
  const std::vector<std::string> kept = {"publishing-state.json", "publishing-state.json.notes.tmp",
                                         "state.json.0123456789abcdef.tmp"};
  // The content has to parse: a damaged file would be copied aside at load, and the copy would
  // show up in the final listing.
  test::write_file(file_, R"({"settings":{},"tasks":[]})");
  for (const auto& names : {swept, kept}) {
    for (const std::string& name : names) {
      // The store file is in the kept list too; writing "{" over it would turn it into a damaged
      // file.
      if (name != file_.filename()) test::write_file(dir_ / name, "{");
    }
  }
  (void)load();
  std::vector<std::string> left = kept;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test::entries(dir_), left);
}

TEST_F(PublishingStoreTest, DamagedFilesAreCopiedAsideOnceAndTheCopySurvivesLaterSaves) {
  // The error is the part of the message after the path. Columns count from 1 and point at the
  // byte where parsing stopped: {"settings":{}} is 15 bytes long, so the missing field is noticed
  // at its closing brace, column 15.
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  } const cases[] = {
      {"array", "[]", "invalid length 0, expected struct StoreData with 5 elements at line 1 column 2"},
      {"null", "null", "invalid type: null, expected struct StoreData at line 1 column 4"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"no tasks", R"({"settings":{}})", "missing field `tasks` at line 1 column 15"},
      {"trailing", R"({"settings":{},"tasks":[]} x)", "trailing characters at line 1 column 28"},
      {"not UTF-8", "{\"settings\":{\"lastPlatform\":\"\xff\"},\"tasks\":[]}", "invalid unicode code point at line 1 column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the copy left by the case before; otherwise this case's copy would not be the only
    // one and the names would shift.
    fs::remove_all(dir_);
    test::write_file(file_, c.content);
    testing::internal::CaptureStderr();
    auto store = load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to parse Quorvane publishing state file " + file_.string() + ": " + c.error + "\n");
    EXPECT_EQ(read_publishing_data(*store), StoreData{});
    EXPECT_EQ(file_text(), c.content);  // stays until the next save
    EXPECT_EQ(test::read_file(dir_ / "publishing-state.json.corrupt"), c.content);
    // Two saves, because the first replaces the damaged content and the second runs over a good
    // file; neither may touch the copy.
    ASSERT_TRUE(upsert_publishing_task(*store, task_with_id("a")));
    ASSERT_TRUE(upsert_publishing_task(*store, task_with_id("b")));
    EXPECT_EQ(test::read_file(dir_ / "publishing-state.json.corrupt"), c.content);
    EXPECT_EQ(load()->read_data([](const StoreData& d) { return d.tasks.size(); }), 2U);
  }
  // A second start over the same damage keeps one copy; other damage keeps both.
  fs::remove_all(dir_);
  test::write_file(file_, "[]");
  testing::internal::CaptureStderr();
  (void)load();
  (void)load();
  // The two loads of "[]" left one copy, named .corrupt. The new damage takes that name and the
  // older copy moves to .corrupt.1, so the plain name holds the latest damage.
  test::write_file(file_, "{");
  (void)load();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::entries(dir_), (std::vector<std::string>{"publishing-state.json", "publishing-state.json.corrupt",
                                                           "publishing-state.json.corrupt.1"}));
  EXPECT_EQ(test::read_file(dir_ / "publishing-state.json.corrupt"), "{");
  EXPECT_EQ(test::read_file(dir_ / "publishing-state.json.corrupt.1"), "[]");
}

TEST_F(PublishingStoreTest, LegacyAccountBecomesTheDefaultChannelAndClearSecretsAreRewrittenProtected) {
  // An older layout with one account and one token and no youtubeAccounts list. The null
  // displayName makes the migrated channel take the fallback title.
  const std::string legacy = R"({"settings":{"youtubeClientSecret":"client-secret-clear"},"tasks":[],"unknownKey":[1],
    "youtubeAccount":{"accountId":"UC-legacy","displayName":null,"scopes":["s1"],"connectedAt":"1600000000"},
    "youtubeToken":{"accessToken":"access-clear","refreshToken":"refresh-clear","expiresAt":1600003600,"scopes":["s1"]}})";
  test::write_file(file_, legacy);
  auto store = load();
  const StoreData data = read_publishing_data(*store);
  ASSERT_EQ(data.youtubeAccounts.size(), 1U);
  const YoutubeAuthorizedChannel& channel = data.youtubeAccounts[0];
  EXPECT_EQ(channel.channelId, "UC-legacy");
  EXPECT_EQ(channel.title, "YouTube channel");
  EXPECT_EQ(channel.token.accessToken, "access-clear");
  EXPECT_EQ(channel.token.refreshToken, "refresh-clear");
  EXPECT_EQ(data.settings.youtubeDefaultChannelId, "UC-legacy");
  EXPECT_EQ(data.settings.youtubeClientSecret, "client-secret-clear");
  EXPECT_TRUE(data.youtubeAccount && data.youtubeToken);  // the legacy fields stay

  // Loading rewrote the file once: no secret in clear, nothing unknown kept,
  // and the next run reads the same values back.
  const std::string text = file_text();
  for (const char* secret : {"client-secret-clear", "access-clear", "refresh-clear", "unknownKey"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // The opening quote is part of the search, so the marker must stand at the start of a JSON
  // string value.
  EXPECT_NE(text.find("\"qvprot:v1:"), std::string::npos);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Equality also shows that migration doesn't repeat: the legacy fields are still in the file,
  // but the channel list is no longer empty, so no second channel is added.
  EXPECT_EQ(read_publishing_data(*load()), data);

  // Migration only into an empty channel list, and only with an id and a token.
  for (const char* variant : {R"("youtubeAccounts":[{"channelId":"UC-new","title":"T","scopes":[],"connectedAt":"1",
                                  "token":{"accessToken":"x","expiresAt":1,"scopes":[]}}],)",
                              R"("youtubeAccountsX":0,)"}) {
    // In both variants the legacy account has no accountId. The first already lists a channel,
    // UC-new; the second adds only an unknown key, so its channel list is empty and nothing may be
    // migrated into it.
    std::string file = std::string(R"({"settings":{},"tasks":[],)") + variant +
                       R"("youtubeAccount":{"displayName":"n","scopes":[],"connectedAt":"1"},)"
                       R"("youtubeToken":{"accessToken":"a","expiresAt":1,"scopes":[]}})";
    test::write_file(file_, file);
    const StoreData other = read_publishing_data(*load());
    SCOPED_TRACE(variant);
    EXPECT_LE(other.youtubeAccounts.size(), 1U);
    for (const auto& c : other.youtubeAccounts) EXPECT_EQ(c.channelId, "UC-new");
    EXPECT_FALSE(other.settings.youtubeDefaultChannelId);
  }
}

TEST_F(PublishingStoreTest, ASecretWhoseKeyIsLostStaysSealedAndIsWrittenBackUnchanged) {
  auto store = load();
  ASSERT_TRUE(upsert_youtube_channel(*store, account("A"), token("access-a")));
  const std::string sealed_file = file_text();
  // Another run without the protection key (a copied folder, a lost keyring).
  fs::rename(dir_ / "protect.key", env_.root() / "protect.key");
  testing::internal::CaptureStderr();
  auto keyless = load();
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("failed to read a protected YouTube secret of " + file_.string())) << line;
  const YoutubeToken kept = read_publishing_data(*keyless).youtubeAccounts.at(0).token;
  // The unreadable secret is handed out in its sealed form, not as an empty string, so callers can
  // meet a protected value where they expect a token.
  EXPECT_TRUE(platform::Protector::is_protected(kept.accessToken));
  EXPECT_EQ(file_text(), sealed_file);  // nothing rewritten at load
  ASSERT_TRUE(upsert_publishing_task(*keyless, task_with_id("a")));
  // The save must write the sealed text as it stands. Sealing it again would give a different
  // value, which would open to sealed text instead of the token.
  EXPECT_NE(file_text().find(kept.accessToken), std::string::npos);
  // With the key back, the value opens again.
  fs::rename(env_.root() / "protect.key", dir_ / "protect.key");
  // The whole token is compared, so the refresh token must have come through the keyless save as
  // well.
  EXPECT_EQ(read_publishing_data(*load()).youtubeAccounts.at(0).token, token("access-a"));
}

TEST_F(PublishingStoreTest, ConcurrentUpsertsAllReachTheFileAndLeaveNoTemporaryFile) {
  auto store = load();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; by reference, threads
    // could build the same ids, and upserts of equal ids replace each other, leaving fewer than
    // 800 tasks.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!upsert_publishing_task(*store, task_with_id(std::to_string(t) + "-" + std::to_string(i)))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 8 threads times 100 distinct ids, "0-0" to "7-99". A save that wrote an older snapshot over a
  // newer one could leave some of them out of the file.
  EXPECT_EQ(load()->read_data([](const StoreData& d) { return d.tasks.size(); }), 800U);
  // No protect.key is listed either: tasks hold no secrets, so these saves create no key.
  EXPECT_EQ(test::entries(dir_), (std::vector<std::string>{"publishing-state.json"}));
}

TEST_F(PublishingStoreTest, UpsertsKeepPositionsAndChannelsFollowTheirRules) {
  auto store = load();
  ASSERT_TRUE(upsert_publishing_task(*store, task_with_id("a")));
  ASSERT_TRUE(upsert_publishing_task(*store, task_with_id("b")));
  PublishingTask changed = task_with_id("a");
  changed.title = "new";
  ASSERT_TRUE(upsert_publishing_task(*store, changed));
  EXPECT_EQ(get_publishing_task(*store, "a")->title, "new");
  EXPECT_EQ(read_publishing_data(*store).tasks.front().localPublishId, "a");

  YoutubeAccount no_id = account("x");
  no_id.accountId.reset();
  EXPECT_EQ(upsert_youtube_channel(*store, no_id, token("x")).error(), "YouTube account did not include a channel id.");

  // Puts a pending request and a legacy account in the store, so that the checks below can show
  // that storing a channel clears both.
  ASSERT_TRUE(store->update_data([](StoreData& d) {
    d.settings.youtubePendingOauth = YoutubePendingOAuth{"s", "v", "r", "1"};
    d.youtubeAccount = YoutubeAccount{};
  }));
  ASSERT_TRUE(upsert_youtube_channel(*store, account("A"), token("a1")));
  ASSERT_TRUE(upsert_youtube_channel(*store, account("B"), token("b1")));
  // The second upsert of A has no name and a new token. The list goes from A, B to A with token
  // a2, then B; the title becomes the fallback and the earlier "My channel" is not kept.
  ASSERT_TRUE(upsert_youtube_channel(*store, account("A", std::nullopt), token("a2")));
  StoreData data = read_publishing_data(*store);
  ASSERT_EQ(data.youtubeAccounts.size(), 2U);
  EXPECT_EQ(data.youtubeAccounts[0].channelId, "A");  // replaced in place
  EXPECT_EQ(data.youtubeAccounts[0].title, "YouTube channel");
  EXPECT_EQ(data.youtubeAccounts[0].token.accessToken, "a2");
  EXPECT_EQ(data.settings.youtubeDefaultChannelId, "A");
  EXPECT_FALSE(data.settings.youtubePendingOauth);
  EXPECT_FALSE(data.youtubeAccount);

  // Channel ids are compared with case: "a" does not find "A".
  EXPECT_EQ(set_channel_token(*store, "a", token("z")).error(), "YouTube channel authorization was not found.");
  // The token is replaced as a whole. The missing refresh token overwrites the stored one instead
  // of leaving it, while the channel's title is untouched.
  ASSERT_TRUE(set_channel_token(*store, "B", token("b2", std::nullopt)));
  data = read_publishing_data(*load());
  EXPECT_EQ(data.youtubeAccounts[1].token, token("b2", std::nullopt));
  EXPECT_EQ(data.youtubeAccounts[1].title, "My channel");
  EXPECT_NE(file_text().find("\"refreshToken\": null"), std::string::npos);
}

TEST_F(PublishingStoreTest, ProgressIsStoredClampedAndNonFiniteNumbersNeverReachTheFile) {
  auto store = load();
  ASSERT_TRUE(upsert_publishing_task(*store, task_with_id("a")));
  // NaN needs its own rule: comparisons with it are false, so an ordinary clamp to 0..1 can let it
  // through. Infinity clamps to 1.0 like any number above the range.
  struct Case {
    double in;
    double stored;
  } const cases[] = {{0.5, 0.5}, {1.5, 1.0}, {-1, 0.0}, {std::nan(""), 0.0},
                     {std::numeric_limits<double>::infinity(), 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto changed = record_task_upload_progress(*store, "a", c.in, "1700000009");
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ((*changed)->uploadProgress, c.stored);
    EXPECT_EQ((*changed)->updatedAt, "1700000009");
  }
  // The result has two layers: an error means the change failed, while an empty value inside a
  // success means that no task has this id.
  EXPECT_FALSE(record_task_upload_progress(*store, "gone", 0.5, "1").value());
  // Whatever a caller stored, the file holds a number.
  ASSERT_TRUE(update_stored_task(*store, "a", [](PublishingTask& t) { t.uploadProgress = std::nan(""); }));
  // update_stored_task let the NaN into memory unclamped, and JSON has no way to write NaN, so the
  // number is put right on the way to the file.
  ASSERT_TRUE(persist_publishing_store(*store));
  EXPECT_NE(file_text().find("\"uploadProgress\": 0.0"), std::string::npos);
  EXPECT_EQ(get_publishing_task(*load(), "a")->uploadProgress, 0.0);
}

TEST_F(PublishingStoreTest, PendingAuthorizationIsMatchedByStateAndCleared) {
  auto store = load();
  EXPECT_EQ(matching_pending_oauth(*store, "s").error(), "No pending YouTube OAuth request was found.");
  const YoutubePendingOAuth pending{"0b6f7c1e-0000-4000-8000-000000000001", std::string(64, 'a'),
                                    "http://127.0.0.1:5000/youtube/callback", "1700000000"};
  ASSERT_TRUE(store->update_data([&](StoreData& d) { d.settings.youtubePendingOauth = pending; }));
  EXPECT_EQ(matching_pending_oauth(*store, pending.state).value(), pending);
  // Near misses of the 36-character state: empty, last digit changed, one character short, one too
  // many. A comparison of the common prefix alone would accept the last two.
  for (const char* other : {"", "0b6f7c1e-0000-4000-8000-000000000002", "0b6f7c1e-0000-4000-8000-00000000000",
                            "0b6f7c1e-0000-4000-8000-0000000000011"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(matching_pending_oauth(*store, other).error(), "YouTube OAuth state did not match.");
  }
  EXPECT_TRUE(constant_time_equal("", ""));
  // The explicit length 2 keeps the zero byte in the view. A comparison that padded the shorter
  // text with zeros would call the two equal.
  EXPECT_FALSE(constant_time_equal("a", std::string_view("a\0", 2)));
  ASSERT_TRUE(clear_pending_youtube_oauth(*store));
  EXPECT_FALSE(publishing_settings_snapshot(*load()).youtubePendingOauth);
}

TEST_F(PublishingStoreTest, FailedPersistKeepsTheChangeInMemoryAndAPoisonedLockIsReported) {
  test::write_file(dir_ / "blocker", "a file where the folder should be");
  // The parent of this path is a regular file, so the folder can't be created and each save fails
  // with ENOTDIR, which is 20 on Linux.
  auto store = load_publishing_store(dir_ / "blocker" / "publishing-state.json", protection_);
  auto saved = upsert_publishing_task(*store, task_with_id("a"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(get_publishing_task(*store, "a"));

  store = load();
  // An exception thrown inside the update reaches the caller and leaves the store poisoned for
  // good, since the callback may have stopped halfway through a change.
  EXPECT_THROW((void)store->update_data([](StoreData&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(upsert_publishing_task(*store, task_with_id("b")).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(persist_publishing_store(*store).error(), "poisoned lock: another task failed inside");
  // Functions that return a result report the poisoned lock as an error. This read has no error to
  // return, so it throws; an empty answer would look like a task that doesn't exist.
  try {
    (void)get_publishing_task(*store, "b");
    ADD_FAILURE() << "no throw";
  } catch (const PoisonedError& error) {
    EXPECT_STREQ(error.what(), "publishing store poisoned");
  }
}

}  // namespace
}  // namespace qv::app::publishing_store
