// The YouTube flows against the loopback YouTube stub: channel connection with
// PKCE through the real callback listener, token refresh and disconnection,
// resumable uploads with progress, dropped uploads and a fresh retry,
// scheduled changes, reconciliation in slices, and the service records.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "publishing_store/publishing_commands.h"
#include "quorvane/platform/file_digest.h"
#include "logger.h"
#include "quorvane/text.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "youtube_publish/youtube_callback.h"
#include "youtube_publish/youtube_handlers.h"
#include "youtube_publish/youtube_http.h"
#include "youtube_publish/youtube_oauth.h"
#include "youtube_publish/youtube_upload.h"

namespace qv::app::youtube_publish {
namespace {

namespace fs = std::filesystem;
using namespace publishing_store;
using nlohmann::json;

// Keeps the events for later comparison. The payload is parsed inside emit, so nothing refers to
// the caller's text afterwards, and the lock lets a worker thread emit while the test reads.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const JsonText& payload) override {
    std::lock_guard guard(lock_);
    events_.push_back(json{{"event", event}, {"payload", json::parse(payload.text)}});
  }
  // Returns a copy, so the caller can loop over it without holding the lock.
  std::vector<json> events() {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<json> events_;
};

PublishingTask draft(std::string id, std::string path) {
  return PublishingTask{.localPublishId = std::move(id), .platform = "youtube", .sourceVideoPath = std::move(path),
                        .title = "Clip", .description = "d", .categoryId = "22", .privacyStatus = "public",
                        .status = "draft", .createdAt = "1700000000", .updatedAt = "1700000000"};
}

// The token texts are built from the ID, so a recorded "Bearer token-ch" identifies the channel
// that was used. expires_at is in Unix seconds; with refreshable false the token cannot be renewed
// once it is due.
YoutubeAuthorizedChannel channel(std::string id, std::uint64_t expires_at, bool refreshable = true) {
  return YoutubeAuthorizedChannel{
      .channelId = id, .title = "Title " + id, .scopes = {"s"}, .connectedAt = "1700000000",
      .token = {.accessToken = "token-" + id,
                .refreshToken = refreshable ? std::optional<std::string>("refresh-" + id) : std::nullopt,
                .expiresAt = expires_at,
                .scopes = {"s"}}};
}

// Returns copies in the order of arrival. The prefix is compared from the start of the path, so
// "/youtube/v3/videos" does not pick up the upload requests under "/upload/youtube/v3/videos".
std::vector<json> requests_to(const test::StubServer& stub, std::string_view path_prefix) {
  std::vector<json> out;
  for (const json& r : stub.requests()) {
    if (r["path"].get<std::string>().starts_with(path_prefix)) out.push_back(r);
  }
  return out;
}

// i * 131 alone repeats after 256 bytes and would make all 8 MiB chunks alike. The slow second
// term tells them apart: byte 0 is 0, and byte 8388608 is 1059 & 0xFF = 35. A chunk that is
// repeated or stored in the wrong place then shows when the files are compared.
std::string file_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  return bytes;
}

// One stub plays Google's token address, the YouTube API and the publishing service, so a test can
// follow a whole flow in a single list of requests. The list grows for as long as the stub lives,
// which is why some tests compare counts before and after a call.
class YoutubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub writes finished uploads here, so the folder must exist before the first upload.
    fs::create_directories(uploads_);
    env_scope_.set("QUORVANE_GOOGLE_AUTH_URL", stub_.base_url() + "/o/oauth2/v2/auth");
    env_scope_.set("QUORVANE_GOOGLE_TOKEN_URL", stub_.base_url() + "/token");
    env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", stub_.base_url());
    // The watch address is only put into the stored link and is not requested, so it can keep its
    // real value.
    env_scope_.set("QUORVANE_YOUTUBE_WATCH_ORIGIN", "https://www.youtube.com");
    // The key stays in the test's folder and the desktop's secret service is left out, so the
    // tests need no keyring.
    store_ = load_publishing_store(dir_ / "publishing-state.json",
                                   platform::ProtectOptions{.key_folder = dir_, .use_secret_service = false});
    ASSERT_TRUE(store_->update_data([](StoreData& d) {
      d.settings.youtubeClientId = "client-1";
      // A client secret of blanks counts as none: the refresh request checked further down has no
      // client_secret field.
      d.settings.youtubeClientSecret = "  ";
    }));
  }
  // Replaces both lists completely and leaves the settings alone, so a default channel set earlier
  // stays in force after another put.
  void put(std::vector<PublishingTask> tasks, std::vector<YoutubeAuthorizedChannel> channels) {
    ASSERT_TRUE(store_->update_data([&](StoreData& d) {
      d.tasks = std::move(tasks);
      d.youtubeAccounts = std::move(channels);
    }));
  }
  PublishingTask stored(const std::string& id) { return get_publishing_task(*store_, id).value(); }
  // The name is derived from the size. Two calls with the same size give the same path with the
  // same content.
  fs::path video(std::size_t size) {
    const fs::path path = env_.root() / ("video-" + std::to_string(size) + ".mp4");
    test::write_file(path, file_of(size));
    return path;
  }

  // The order of the members matters: the folders and the stub's arguments are initialised from
  // env_.
  test::TempEnv env_{"youtube"};
  fs::path dir_ = env_.app_dir();
  fs::path uploads_ = env_.root() / "uploads";
  test::StubServer stub_{{.script = "youtube_stub.py",
                          .args = {"--upload-dir", (env_.root() / "uploads").string(), "--log-body-max", "4096"}}};
  test::EnvScope env_scope_;
  std::shared_ptr<PublishingStore> store_;
  RecordingSink events_;
  // An hour ahead is well beyond the one-minute renewal margin, so tests with such channels cause
  // no token requests.
  std::uint64_t fresh_ = unix_now_seconds() + 3600;
};

TEST(YoutubeEncoding, QueryValuesPercentEncodingAndLocalServices) {
  // The first of two values wins and names are case-sensitive. A name without "=" counts as
  // absent, while "code=" gives an empty value. Broken escapes such as "%zz%4" stay as they are, a
  // fragment is searched like a query, and "a+b%41" decodes to "a bA".
  const struct {
    const char* url;
    std::optional<std::string> code;
  } queries[] = {{"x?code=1&code=2", "1"}, {"x?Code=1", std::nullopt}, {"x?code", std::nullopt}, {"x?code=", ""},
                 {"x?code=%zz%4", "%zz%4"}, {"x#code=1", "1"},       {"x?code=a+b%41", "a bA"}};
  for (const auto& q : queries) EXPECT_EQ(query_param_value(q.url, "code"), q.code) << q.url;
  // Letters, digits and "-", ".", "_", "~" stay; other bytes are escaped one at a time. The two
  // UTF-8 bytes of an accented e therefore become two escapes, in upper-case hex.
  EXPECT_EQ(percent_encode("a b~"), "a%20b~");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("/"), "%2F");
  EXPECT_EQ(percent_encode("A-z.0_9"), "A-z.0_9");
  // Form bodies use the same encoding, with %20 and not "+" for a blank, and an empty value keeps
  // its "=".
  EXPECT_EQ(encode_form_body({{"a b", "c&d"}, {"e", ""}}), "a%20b=c%26d&e=");

  // Loopback, the private IPv4 ranges, unique local IPv6 addresses and .local names count as
  // local, in any letter case and with either scheme.
  for (const char* local : {"http://LOCALHOST:8787", "http://10.1.2.3", "http://172.31.0.5/x", "http://192.168.1.10",
                            "http://127.0.0.1:8787", "http://[::1]:9", "http://[fd00::5]/", "https://box.local",
                            "http://api.LOCAL"}) {
    EXPECT_TRUE(is_local_service_url(local)) << local;
  }
  for (const char* remote : {"http://172.32.0.1", "http://169.254.1.1", "http://192.169.0.1", "http://[2001:db8::1]",
                             "https://203.0.113.7", "not a url"}) {
    EXPECT_FALSE(is_local_service_url(remote)) << remote;
  }
  // 599 has no standard reason phrase, so a placeholder takes its position between the status and
  // the body.
  http::Response odd{.status = 599, .body = "{\"e\":1}"};
  EXPECT_EQ(ensure_youtube_success(odd, "ctx").error(), "ctx: 599 <unknown status code> {\"e\":1}");
  // The verifier and challenge are the known example pair from the PKCE standard. A SHA-256 digest
  // of 32 bytes gives 43 characters of base64url without padding.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The bits of FB FF split into 62, 63 and 60, the positions of "-", "_" and "8". Ordinary base64
  // would give "+/8=", so this covers both the alphabet and the missing padding.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(YoutubeEncoding, BearerTokensGoOnlyOverHttpsOrToThisMachine) {
  EXPECT_TRUE(check_bearer_target("https://api.example/v1"));
  EXPECT_TRUE(check_bearer_target("http://127.0.0.1:8787/v1"));
  EXPECT_TRUE(check_bearer_target("http://localhost/v1"));
  // The text repeats the address without its query, so whatever the query carries stays out of
  // messages.
  EXPECT_EQ(check_bearer_target("http://192.168.1.20/v1?x=1").error(),
            std::string(kInsecureBearer) + "http://192.168.1.20/v1" + std::string(kUseHttps));
  // The host starts like a loopback address but is a name that may resolve anywhere, so a
  // comparison by prefix would be wrong.
  EXPECT_FALSE(check_bearer_target("http://127.evil.example/"));
  // A service on the local network is refused before anything is sent, with
  // what to do.
  PublishingTask task{.localPublishId = "a", .youtubeVideoId = "v"};
  // The slash at the end of the server address is absorbed: the path in the text follows the port
  // with a single slash.
  EXPECT_EQ(sync_published_post("http://192.168.1.20:8787/", "token", task, "published").error(),
            "Refusing to send an access token over plain http to http://192.168.1.20:8787/v1/quorvane/publishing/posts. "
            "Use an https:// address for the server instead; plain http is accepted only to this computer.");
}

// The browser's leg: one GET of the redirect target.
void browse(const std::string& redirect_uri, const std::string& query) {
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(17, redirect_uri.find('/', 17) - 17)));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed ASSERT leaves this helper but not the test that called it, which goes on and fails at
  // its later checks.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /youtube/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL makes a closed connection show up as a failed send; the default signal would end
  // the whole test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  // Reads until the listener closes the connection. The content of the page is not looked at.
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

// The callback is completed on another thread, so the store may be read only after the flag has
// dropped. The wait is limited to 500 * 20 ms = 10 seconds. It also frees the slot: while the flag
// is set, another start is refused.
void wait_for_listener_end() {
  for (int i = 0; i < 500 && youtube_oauth_in_progress().load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(youtube_oauth_in_progress().load());
}

TEST_F(YoutubeTest, ConnectingAChannelRunsPkceThroughTheLoopbackAndStoresItAsDefault) {
  std::string opened;
  // The client ID is padded and the secret is blank on purpose: the first is stored trimmed, the
  // second not at all.
  auto url = start_youtube_oauth(store_, "  my-client  ", " \t", [&](std::string_view u) -> Result<void> {
    opened = u;
    return {};
  });
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(opened, *url);
  // This has to come before browse(), while the first listener is still waiting for its callback.
  EXPECT_EQ(start_youtube_oauth(store_, "x", "", [](std::string_view) -> Result<void> { return {}; }).error(),
            kAuthorizationInProgress);

  // A copy is taken now because completing the connection removes the pending request, and its
  // verifier and state are needed for the comparisons below.
  const YoutubePendingOAuth pending = publishing_settings_snapshot(*store_).youtubePendingOauth.value();
  EXPECT_EQ(publishing_settings_snapshot(*store_).youtubeClientId, "my-client");
  EXPECT_EQ(publishing_settings_snapshot(*store_).youtubeClientSecret, std::nullopt);
  EXPECT_EQ(pending.state.size(), 36U);
  EXPECT_EQ(pending.codeVerifier.size(), 64U);
  // Finding nothing outside the set means the verifier is lower-case hex throughout. Its 64
  // characters lie within the 43 to 128 that PKCE allows.
  EXPECT_EQ(pending.codeVerifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string challenge = pkce_challenge(pending.codeVerifier);
  EXPECT_EQ(challenge.size(), 43U);
  // The whole address is compared, so the order of the parameters is fixed as well. The challenge
  // is computed from the stored verifier, which ties the page the user sees to the later token
  // request.
  EXPECT_EQ(*url, stub_.base_url() + "/o/oauth2/v2/auth?client_id=my-client&redirect_uri=" +
                      percent_encode(pending.redirectUri) +
                      "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.upload"
                      "%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.readonly"
                      "%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fyoutube.force-ssl"
                      "&access_type=offline&prompt=consent&code_challenge=" + challenge +
                      "&code_challenge_method=S256&state=" + pending.state);

  // The code decodes to "a+b c" and has to appear encoded again as a%2Bb%20c in the token request.
  // The state comes first here, so the order of the parameters must not matter.
  browse(pending.redirectUri, "state=" + pending.state + "&code=a%2Bb+c");
  wait_for_listener_end();
  const StoreData data = read_publishing_data(*store_);
  ASSERT_EQ(data.youtubeAccounts.size(), 1U);
  EXPECT_EQ(data.youtubeAccounts[0].channelId, "UC-stub-channel");
  EXPECT_EQ(data.youtubeAccounts[0].thumbnailUrl, "https://yt3.example/stub.jpg");
  EXPECT_EQ(data.youtubeAccounts[0].token.refreshToken, "1//stub-refresh");
  // Three scopes were asked for and two are stored, so the list is not simply copied from the
  // request.
  EXPECT_EQ(data.youtubeAccounts[0].token.scopes.size(), 2U);
  // The first channel to be connected becomes the default without being chosen.
  EXPECT_EQ(data.settings.youtubeDefaultChannelId, "UC-stub-channel");
  EXPECT_FALSE(data.settings.youtubePendingOauth);

  const auto token_requests = requests_to(stub_, "/token");
  ASSERT_EQ(token_requests.size(), 1U);
  // With a blank secret the body has no client_secret field at all. The verifier goes out here,
  // after the consent address has carried just its hash.
  EXPECT_EQ(token_requests[0]["body"], "client_id=my-client&code=a%2Bb%20c&code_verifier=" + pending.codeVerifier +
                                           "&grant_type=authorization_code&redirect_uri=" +
                                           percent_encode(pending.redirectUri));
  // The channel is looked up with the access token that the exchange has just returned.
  EXPECT_EQ(test::recorded_header(requests_to(stub_, "/youtube/v3/channels").at(0), "Authorization"),
            "Bearer ya29.stub-1");
}

TEST_F(YoutubeTest, AWrongStateOrARefusedConsentLeavesNoChannelAndClearsThePending) {
  auto url = start_youtube_oauth(store_, "c", "s", [](std::string_view) -> Result<void> { return {}; });
  ASSERT_TRUE(url);
  const YoutubePendingOAuth pending = publishing_settings_snapshot(*store_).youtubePendingOauth.value();
  // The presence of the code is checked before the state is compared: the next call has a wrong
  // state too, yet the missing code is what it reports.
  EXPECT_EQ(complete_youtube_oauth(*store_, "http://x/cb?code=1&state=other").error(), kOAuthStateMismatch);
  EXPECT_EQ(complete_youtube_oauth(*store_, "http://x/cb?state=s").error(), kMissingCode);
  EXPECT_EQ(complete_youtube_oauth(*store_, "http://x/cb?code=1").error(), kMissingState);
  // The capture has to begin before browse(), since the listener's thread writes the message, and
  // it ends after the wait. The whole output is compared, so any other line on stderr fails the
  // test.
  testing::internal::CaptureStderr();
  // A refused consent comes back with an error and no code, and is reported as a missing code.
  browse(pending.redirectUri, "error=access_denied&state=" + pending.state);
  wait_for_listener_end();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kLoopbackFailed) + std::string(kMissingCode) + "\n");
  // The failed callback uses the pending request up, and no token request was made on the way.
  EXPECT_FALSE(publishing_settings_snapshot(*store_).youtubePendingOauth);
  EXPECT_TRUE(read_publishing_data(*store_).youtubeAccounts.empty());
  EXPECT_TRUE(requests_to(stub_, "/token").empty());
}

TEST_F(YoutubeTest, TokensAreRefreshedWithinAMinuteOfExpiryAndARefusalKeepsTheOldOne) {
  const std::uint64_t now = unix_now_seconds();
  // The margin includes its limit: with 60 seconds left a token is renewed, with 61 it is still
  // used. The "late" channel is asked first because the margin is measured against the running
  // clock.
  put({}, {channel("late", now + 61), channel("due", now + 60), channel("stale", 1, false)});
  EXPECT_EQ(fresh_youtube_access_token(*store_, "late").value(), "token-late");
  EXPECT_TRUE(requests_to(stub_, "/token").empty());
  EXPECT_EQ(fresh_youtube_access_token(*store_, "due").value(), "ya29.stub-1");
  const auto refresh = requests_to(stub_, "/token");
  ASSERT_EQ(refresh.size(), 1U);
  EXPECT_EQ(refresh[0]["body"], "client_id=client-1&refresh_token=refresh-due&grant_type=refresh_token");
  const YoutubeToken renewed = read_publishing_data(*store_).youtubeAccounts[1].token;
  // The channel keeps its refresh token through a renewal, so it can be renewed again. The expiry
  // has just a lower limit, as it is counted from the moment of the renewal.
  EXPECT_EQ(renewed.refreshToken, "refresh-due");
  EXPECT_GE(renewed.expiresAt, now + 3599);
  // An expired token without a refresh token cannot be renewed, so the user has to authorise
  // again.
  EXPECT_EQ(fresh_youtube_access_token(*store_, "stale").error(), kAuthorizationExpired);
  // Channel IDs are compared as given, without trimming, so a padded ID finds no channel.
  EXPECT_EQ(fresh_youtube_access_token(*store_, " late ").error(), kConnectFirst);

  put({}, {channel("due", now)});
  stub_.set_script(json::array({{{"match", {{"path", "/token"}}},
                                 {"status", 403},
                                 {"body", R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}}}));
  // No channel is named and no default is set, and the one account in the store is used.
  EXPECT_EQ(fresh_youtube_access_token(*store_, std::nullopt).error(),
            R"(YouTube token refresh failed: 403 Forbidden {"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
  // The refused renewal leaves the stored token as it was.
  EXPECT_EQ(read_publishing_data(*store_).youtubeAccounts[0].token.accessToken, "token-due");
}

TEST_F(YoutubeTest, DisconnectingRepairsTheDefaultChannel) {
  put({}, {channel("a", fresh_), channel("b", fresh_), channel("c", fresh_)});
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.settings.youtubeDefaultChannelId = "a"; }));
  // Removing a channel that is not the default leaves the default alone.
  auto state = disconnect_youtube(*store_, "b");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->settings.youtubeDefaultChannelId, "a");
  state = disconnect_youtube(*store_, std::nullopt);  // the default goes, the first left takes over
  EXPECT_EQ(state->settings.youtubeDefaultChannelId, "c");
  // A default that names no connected channel. The blank ID in the next call removes no account,
  // yet the default is repaired to "c", the one that is left.
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.settings.youtubeDefaultChannelId = "gone"; }));
  state = disconnect_youtube(*store_, "  ");
  ASSERT_EQ(state->youtubeAccounts.size(), 1U);
  EXPECT_EQ(state->settings.youtubeDefaultChannelId, "c");
  // With the last account gone the default is cleared and does not keep a name that leads nowhere.
  state = disconnect_youtube(*store_, "c");
  EXPECT_TRUE(state->youtubeAccounts.empty());
  EXPECT_FALSE(state->settings.youtubeDefaultChannelId);
  EXPECT_EQ(fresh_youtube_access_token(*store_, std::nullopt).error(), kConnectFirst);
}

TEST_F(YoutubeTest, UploadsGoInEightMebibyteChunksWithProgress) {
  // The two sizes sit on either side of the limit: 8388608 bytes fill one chunk exactly, and one
  // byte more needs a second chunk of a single byte.
  const std::uint64_t exact = 8 * 1024 * 1024;
  const fs::path one = video(exact);
  const fs::path two = video(exact + 1);
  auto scheduled = draft("b", two.string());
  scheduled.scheduledAt = "2026-02-01T10:00:00Z";
  put({draft("a", one.string()), scheduled}, {channel("ch", fresh_)});
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.settings.youtubeDefaultChannelId = "ch"; }));

  // The slash at the end of the server address must not end up doubled in the request path; the
  // filter for "/v1/quorvane/publishing/posts" below would miss such requests.
  auto done = publish_youtube_tasks(events_, *store_, {"a", "b"}, stub_.base_url() + "/", "user-token");
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->size(), 2U);
  const PublishingTask a = stored("a");
  EXPECT_EQ(a.status, "published");
  // The draft named no channel, so the default was used and written into the task.
  EXPECT_EQ(a.selectedChannelId, "ch");
  EXPECT_EQ(a.youtubeUrl, "https://www.youtube.com/watch?v=" + *a.youtubeVideoId);
  EXPECT_EQ(a.uploadProgress, 1.0);
  // The moment of publication is not known here, so only its length is checked: a time such as
  // 2026-02-01T10:00:00Z has 20 characters.
  EXPECT_EQ(a.publishedAt->size(), 20U);
  const PublishingTask b = stored("b");
  EXPECT_EQ(b.status, "scheduled");
  // A scheduled task carries the time it was planned for as its publication time, not the time of
  // the upload.
  EXPECT_EQ(b.publishedAt, "2026-02-01T10:00:00Z");

  const auto inits = requests_to(stub_, "/upload/youtube/v3/videos");
  ASSERT_EQ(inits.size(), 2U);
  EXPECT_EQ(inits[0]["target"], "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
  EXPECT_EQ(test::recorded_header(inits[0], "Authorization"), "Bearer token-ch");
  EXPECT_EQ(test::recorded_header(inits[0], "X-Upload-Content-Length"), "8388608");
  // Parsed values are compared, so the order of keys does not matter and an additional key fails.
  // There is no publishAt for the unscheduled draft. The category sent is 20 although the draft
  // holds 22.
  EXPECT_EQ(json::parse(inits[0]["body"].get<std::string>()),
            json::parse(R"({"snippet":{"title":"Clip","description":"d","categoryId":"20"},
                           "status":{"privacyStatus":"public","selfDeclaredMadeForKids":false,"containsSyntheticMedia":false}})"));
  EXPECT_EQ(json::parse(inits[1]["body"].get<std::string>())["status"]["publishAt"], "2026-02-01T10:00:00Z");
  std::vector<std::string> ranges;
  for (const json& r : requests_to(stub_, "/upload/session/")) {
    ranges.push_back(test::recorded_header(r, "Content-Range"));
    // Requests to the session carry no token, since the session's address is enough to upload
    // with. An empty result here stands for an absent header.
    EXPECT_EQ(test::recorded_header(r, "Authorization"), "");
  }
  // Both ends of a range are included, so 8388608 bytes are 0-8388607, and the one byte left over
  // is 8388608-8388608.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-8388607/8388608", "bytes 0-8388607/8388609",
                                              "bytes 8388608-8388608/8388609"}));
  // The stub's copies are compared with the sources, which proves that the chunks were cut and
  // joined at the right offsets.
  EXPECT_EQ(test::read_file(uploads_ / (*a.youtubeVideoId + ".bin")), test::read_file(one));
  EXPECT_EQ(test::read_file(uploads_ / (*b.youtubeVideoId + ".bin")), test::read_file(two));

  const auto posts = requests_to(stub_, "/v1/quorvane/publishing/posts");
  ASSERT_EQ(posts.size(), 2U);
  EXPECT_EQ(test::recorded_header(posts[0], "Authorization"), "Bearer user-token");
  // The raw text is compared, so the order of the fields and the explicit nulls for a task without
  // a source project are part of the check.
  EXPECT_EQ(posts[1]["body"], R"({"platform":"youtube","externalPostId":")" + *b.youtubeVideoId +
                                  R"(","platformChannelId":"ch","sourceProjectId":null,"sourceClipId":null,"title":"Clip","status":"scheduled","publishedAt":"2026-02-01T10:00:00Z"})");

  std::vector<std::tuple<std::string, double, double>> seen;
  for (const json& e : events_.events()) {
    EXPECT_EQ(e["event"], "publishing-progress");
    seen.emplace_back(e["payload"]["message"], e["payload"]["currentProgress"], e["payload"]["totalProgress"]);
  }
  // The share of the second file that is done after its first chunk. The total is (finished tasks
  // + share of the current one) / number of tasks, here (1 + 8388608/8388609) / 2. The numbers are
  // compared exactly, so the arithmetic must follow the same steps.
  const double half_of_b = 8388608.0 / 8388609.0;
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, double, double>>{
                      {"Uploading to YouTube", 0.0, 0.0},
                      {"Uploading to YouTube", 1.0, 0.5},
                      {"Upload complete", 1.0, 0.5},
                      {"Uploading to YouTube", 0.0, 0.5},
                      {"Uploading to YouTube", half_of_b, (1 + half_of_b) / 2},
                      {"Uploading to YouTube", 1.0, 1.0},
                      {"Upload complete", 1.0, 1.0}}));

  // Published and scheduled tasks are only reported again.
  ASSERT_TRUE(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "user-token"));
  // The count of opened sessions stays at 2 while the reports rise from 2 to 3: the third is the
  // repeated one for "a".
  EXPECT_EQ(requests_to(stub_, "/upload/youtube/v3/videos").size(), 2U);
  EXPECT_EQ(requests_to(stub_, "/v1/quorvane/publishing/posts").size(), 3U);
}

TEST_F(YoutubeTest, RefusedUploadsEndFailedWithTheirTexts) {
  const fs::path one = video(1000);
  const fs::path empty = video(0);
  put({draft("a", one.string()), draft("z", empty.string())}, {channel("ch", fresh_)});
  // Only "a" gets a channel. "z" stays without one for the refusal further down.
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.tasks[0].selectedChannelId = "ch"; }));

  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {}, "", "").error(), kNothingSelected);
  // The answer says that all 1000 bytes are kept but that the upload is not complete. No byte is
  // left to send and no video ID has come.
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 308},
                                 {"headers", {{"Range", "bytes=0-999"}}}}}));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(), kNoVideoId);
  PublishingTask a = stored("a");
  EXPECT_EQ(a.status, "failed");
  EXPECT_EQ(a.currentErrorCode, "youtube_upload_failed");
  EXPECT_EQ(a.currentErrorMessage, kNoVideoId);
  // The progress goes back to zero, so a failed task does not look half done.
  EXPECT_EQ(a.uploadProgress, 0.0);
  EXPECT_FALSE(a.youtubeVideoId);

  // A YouTube that keeps nothing, or names bytes that were never sent, ends the upload.
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 308}, {"repeat", true}}}));
  // The stub's list covers the whole test, so the count is taken before and subtracted after.
  const std::size_t chunks_before = requests_to(stub_, "/upload/session/").size();
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(), kUploadStalled);
  // The same bytes are offered four times in all before the upload is given up; without a limit
  // this stub would keep it going for good.
  EXPECT_EQ(requests_to(stub_, "/upload/session/").size() - chunks_before, 4U);
  // Bytes 0-1000 are 1001 bytes, one more than the file has. Going on from there would start
  // behind its end.
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 308},
                                 {"headers", {{"Range", "bytes=0-1000"}}}}}));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(),
            "YouTube upload failed: unreadable Range bytes=0-1000");
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 403}, {"body", "<e/>"}}}));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(),
            "YouTube upload failed: 403 Forbidden <e/>");
  // There are two texts for one failure: the caller gets the raw body, while the task keeps a
  // sentence for the user, without a message here because the body is not the expected JSON.
  EXPECT_EQ(stored("a").currentErrorMessage,
            "YouTube refused the upload (403 Forbidden). Check the video and the channel's settings, then publish again.");

  // The task keeps YouTube's message and what to do; the answer's body goes to the log.
  const std::string quota =
      R"({"error": {"code": 403, "message": "The request cannot be completed because you have exceeded your quota.",)"
      R"( "errors": [{"reason": "quotaExceeded"}]}})";
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 403}, {"body", quota}}}));
  // The session log belongs to the whole process. It is reset first so that it opens in this
  // test's folder, and again after reading so that later tests do not write there.
  reset_session_log_for_tests();
  init_session_log(dir_);
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(),
            "YouTube upload failed: 403 Forbidden " + quota);
  const std::string log = test::read_file(dir_ / "logs" / ("client-" + session_log_date() + ".log"));
  reset_session_log_for_tests();
  // The sentence is built from the message in the body, and the quotaExceeded reason adds the
  // advice to wait until tomorrow.
  EXPECT_EQ(stored("a").currentErrorMessage,
            "YouTube refused the upload (403 Forbidden): The request cannot be completed because you have exceeded "
            "your quota. The account's upload limit is reached; publish again tomorrow.");
  EXPECT_NE(log.find("youtube upload failed local_publish_id=a | YouTube upload failed: 403 Forbidden {"), std::string::npos)
      << log;
  // The session request succeeds but names no address to upload to, so no chunk can be sent.
  stub_.set_script(json::array({{{"match", {{"path", "/upload/youtube/v3/videos"}}}, {"status", 200}}}));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(), kNoResumableUrl);

  // "z" has no channel of its own and there is no default yet, so the channel is missed before the
  // file is looked at. Once the default is set, the same task gets as far as its empty file.
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"z"}, stub_.base_url(), "t").error(), kSelectChannel);
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.settings.youtubeDefaultChannelId = "ch"; }));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"z"}, stub_.base_url(), "t").error(), kVideoEmpty);
  EXPECT_EQ(stored("z").status, "failed");
  // On disk as well: a restart sees the failure.
  EXPECT_EQ(get_publishing_task(*load_publishing_store(store_->path(), platform::ProtectOptions{.key_folder = dir_, .use_secret_service = false}), "z")->status,
            "failed");
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"missing"}, stub_.base_url(), "t").error(), kTaskNotFound);

  // A 201 to the first of two chunks ends the upload with its id; a 200 whose
  // body is not JSON has none.
  const fs::path two = video(kUploadChunkBytes + 5);
  // tasks[0] is "a". Its new file needs two chunks, the second of 5 bytes.
  ASSERT_TRUE(store_->update_data([&](StoreData& d) { d.tasks[0].sourceVideoPath = two.string(); }));
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 201}, {"body", R"({"id":"early"})"}}}));
  const std::size_t sent_before = requests_to(stub_, "/upload/session/").size();
  ASSERT_TRUE(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t"));
  EXPECT_EQ(stored("a").youtubeVideoId, "early");
  // One request, although a second chunk was left: the early answer with an ID ends the upload at
  // once.
  EXPECT_EQ(requests_to(stub_, "/upload/session/").size() - sent_before, 1U);
  // The task counts as published now and would only be reported again, so it is turned back into a
  // draft to be uploaded.
  ASSERT_TRUE(update_stored_task(*store_, "a", [](PublishingTask& t) { t.status = "draft"; }));
  stub_.set_script(json::array({{{"match", {{"path_prefix", "/upload/session/"}}}, {"status", 200}, {"body", "not json"}}}));
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(), kNoVideoId);
}

// A 308 answer says how much YouTube kept: the next chunk starts right
// after that, or from the first byte when it names no Range.
TEST_F(YoutubeTest, TheNextChunkStartsAfterTheBytesYoutubeKept) {
  const fs::path file = video(1000);
  const struct {
    // How many bytes of the first chunk the stub keeps. With 600 kept (bytes 0-599) the next
    // request starts at 600; with none kept it starts at 0 again.
    int keep;
    const char* second_range;
  } cases[] = {{600, "bytes 600-999/1000"}, {0, "bytes 0-999/1000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    // The number of kept bytes is a start argument, so each case needs a server of its own, and
    // the API address has to be pointed at it afterwards.
    test::StubServer keeping{{.script = "youtube_stub.py",
                              .args = {"--upload-dir", uploads_.string(), "--keep-first", std::to_string(c.keep)}}};
    env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", keeping.base_url());
    auto task = draft("a", file.string());
    task.selectedChannelId = "ch";
    // Puts the task back as a draft, otherwise the second case would find it published by the
    // first.
    put({task}, {channel("ch", fresh_)});
    auto done = publish_youtube_tasks(events_, *store_, {"a"}, keeping.base_url(), "t");
    ASSERT_TRUE(done) << done.error();
    std::vector<std::string> ranges;
    for (const json& r : requests_to(keeping, "/upload/session/")) ranges.push_back(test::recorded_header(r, "Content-Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-999/1000", c.second_range}));
    // The finished file has to match even though some bytes were sent twice.
    EXPECT_EQ(test::read_file(uploads_ / (*stored("a").youtubeVideoId + ".bin")), test::read_file(file));
  }
}

TEST_F(YoutubeTest, AnUploadCutOffMidwayFailsAndPublishingAgainStartsAFreshSession) {
  test::StubServer cutting{{.script = "youtube_stub.py",
                            .args = {"--upload-dir", uploads_.string(), "--log-body-max", "4096", "--cut-at", "0.4"}}};
  env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", cutting.base_url());
  // 20 MiB takes chunks of 8, 8 and 4 MiB, so the connection can break while data is still left to
  // send.
  const std::size_t size = 20 * 1024 * 1024;
  const fs::path file = video(size);
  auto task = draft("a", file.string());
  task.selectedChannelId = "ch";
  put({task}, {channel("ch", fresh_)});

  reset_session_log_for_tests();
  init_session_log(dir_);
  // The order matters: the log is opened before the upload, read right after it and reset before
  // the first ASSERT, so a failure there does not leave the log bound to this folder.
  auto first = publish_youtube_tasks(events_, *store_, {"a"}, cutting.base_url(), "t");
  const std::string log = test::read_file(dir_ / "logs" / ("client-" + session_log_date() + ".log"));
  reset_session_log_for_tests();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kUploadConnectionLost);
  // The client's own words are kept for the log.
  EXPECT_NE(log.find("[warn] [publishing] youtube upload chunk failed: error sending request for url (" +
                     cutting.base_url() + "/upload/session/"),
            std::string::npos)
      << log;
  // The session's address is logged without the query that lets its holder upload.
  EXPECT_EQ(log.find("session-secret"), std::string::npos) << log;
  const PublishingTask failed = stored("a");
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.currentErrorMessage, first.error());
  // Nothing of the broken upload stays in the task, neither progress nor a video ID nor a time,
  // and the service is not told of it.
  EXPECT_EQ(failed.uploadProgress, 0.0);
  EXPECT_FALSE(failed.youtubeVideoId);
  EXPECT_FALSE(failed.publishedAt);
  EXPECT_TRUE(requests_to(cutting, "/v1/quorvane/publishing/posts").empty());

  // The same task is accepted again without being edited, and the error of the first attempt is
  // removed on success.
  auto again = publish_youtube_tasks(events_, *store_, {"a"}, cutting.base_url(), "t");
  ASSERT_TRUE(again) << again.error();
  const PublishingTask published = stored("a");
  EXPECT_EQ(published.status, "published");
  EXPECT_FALSE(published.currentErrorMessage);
  EXPECT_EQ(requests_to(cutting, "/upload/youtube/v3/videos").size(), 2U);  // a new session
  // The complete file has to arrive in the new session; bytes from the broken one must not be
  // mixed in.
  EXPECT_EQ(test::read_file(uploads_ / (*published.youtubeVideoId + ".bin")), test::read_file(file));
}

// Runs `change` once, at the first progress event of an upload: the task is
// marked and its request is about to go.
class EditingSink final : public EventSink {
 public:
  explicit EditingSink(std::function<void()> change) : change_(std::move(change)) {}
  void emit(std::string_view, const JsonText&) override {
    // The callback is taken out of the member before it runs, so later events do nothing, even one
    // that is raised during the change itself.
    if (auto c = std::exchange(change_, nullptr)) c();
  }

 private:
  std::function<void()> change_;
};

// A time edited while the upload runs is not what YouTube got: the outcome
// follows the request that was sent.
TEST_F(YoutubeTest, AnUploadEndsAsItWasSentWhateverWasEditedMeanwhile) {
  const fs::path file = video(100);
  // "sent" is the time in the request and "edited" the value stored while the upload runs. The
  // expected status follows "sent" in both directions: a time added too late does not schedule,
  // and a time removed too late does not publish.
  const struct {
    std::optional<std::string> sent;
    std::optional<std::string> edited;
    const char* status;
  } cases[] = {{std::nullopt, "2026-05-01T12:00:00Z", "published"},
               {"2026-04-01T09:00:00Z", std::nullopt, "scheduled"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto task = draft("a", file.string());
    task.selectedChannelId = "ch";
    task.scheduledAt = c.sent;
    put({task}, {channel("ch", fresh_)});
    // An ASSERT inside the lambda leaves just the lambda, so a failed edit is recorded while the
    // upload goes on.
    EditingSink sink([&] {
      ASSERT_TRUE(update_stored_task(*store_, "a", [&](PublishingTask& t) { t.scheduledAt = c.edited; }));
    });
    auto done = publish_youtube_tasks(sink, *store_, {"a"}, stub_.base_url(), "t");
    ASSERT_TRUE(done) << done.error();
    const PublishingTask after = stored("a");
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.scheduledAt, c.edited);  // the edit itself stays
    if (c.sent) {
      EXPECT_EQ(after.publishedAt, c.sent);
    } else {
      // An unscheduled upload gets the current time, which is known only by its length, and must
      // not take over the edited one.
      EXPECT_EQ(after.publishedAt->size(), 20U);
      EXPECT_NE(after.publishedAt, c.edited);
    }
    // The stub's list keeps the reports of the earlier case, so the last one is the one to check.
    EXPECT_EQ(json::parse(requests_to(stub_, "/v1/").back()["body"].get<std::string>())["status"], c.status);
  }
}

TEST_F(YoutubeTest, AnInterruptedUploadIsNeverReportedPublished) {
  // The file need not exist, because the task is refused for its missing channel first.
  auto task = draft("a", "/nowhere.mp4");
  task.status = "uploading";
  put({task}, {});
  auto changed = mark_interrupted_publishing_tasks(*store_, "1800000000");
  ASSERT_TRUE(changed);
  EXPECT_EQ(stored("a").status, "interrupted");
  // An interrupted task goes through the checks for a new upload, so it needs a channel. Had it
  // been treated as done, it would have been reported to the service, and the next line shows no
  // such report.
  EXPECT_EQ(publish_youtube_tasks(events_, *store_, {"a"}, stub_.base_url(), "t").error(), kSelectChannel);
  EXPECT_TRUE(requests_to(stub_, "/v1/").empty());
}

TEST_F(YoutubeTest, ScheduledChangesSendTheDetailsAndKeepOtherEdits) {
  // The values that matter are the new title, the planned time and the outdated publishedAt, which
  // the update has to replace with the planned time.
  auto task = draft("s", "/v.mp4");
  task.status = "scheduled";
  task.youtubeVideoId = "vid";
  task.selectedChannelId = "ch";
  task.scheduledAt = "2026-03-01T18:00:00Z";
  task.publishedAt = "old";
  task.title = "New title";
  put({task, draft("d", "/v.mp4")}, {channel("ch", fresh_)});
  // What YouTube Studio set on the video stays; only the title, the
  // description, the privacy and the time change.
  const json held_snippet = json::parse(R"({"publishedAt":"2026-01-01T00:00:00Z","channelId":"UC1","title":"Old",
      "description":"old","tags":["speedrun","pb"],"categoryId":"22","defaultLanguage":"de","defaultAudioLanguage":"de-AT"})");
  const json held_status = json::parse(R"({"uploadStatus":"processed","privacyStatus":"private","publishAt":"2026-02-01T00:00:00Z",
      "license":"creativeCommon","embeddable":false,"publicStatsViewable":false,"selfDeclaredMadeForKids":true,
      "containsSyntheticMedia":true})");
  // The second stub gets this file as a start argument, so it is written first. The folder of the
  // fixture's own stub is used just as a place to keep it.
  test::write_file(stub_.dir() / "held.json",
                   json{{"vid", {{"snippet", held_snippet}, {"status", held_status}}}}.dump());
  test::StubServer youtube{{.script = "youtube_stub.py", .args = {"--video-states", (stub_.dir() / "held.json").string()}}};
  env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", youtube.base_url());

  // The last argument chooses between sending the new details (false) and cancelling (true).
  auto updated = change_scheduled_youtube_task(*store_, "s", youtube.base_url(), "user", false);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->publishedAt, "2026-03-01T18:00:00Z");
  auto calls = requests_to(youtube, "/youtube/v3/videos");
  // The video is read before it is written. YouTube replaces the parts named in an update as a
  // whole, so a request with the title alone would lose the tags and the language.
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0]["method"], "GET");
  EXPECT_EQ(calls[0]["query"], "part=snippet%2Cstatus&id=vid");
  EXPECT_EQ(test::recorded_header(calls[0], "Authorization"), "Bearer token-ch");
  EXPECT_EQ(calls[1]["target"], "/youtube/v3/videos?part=snippet,status");
  // The expected body is what YouTube held, with the title, the description and the time
  // exchanged. The category stays the held one, and fields the app does not use go back unchanged.
  json snippet = held_snippet;
  snippet["title"] = "New title";
  snippet["description"] = "d";
  json status = held_status;
  status["publishAt"] = "2026-03-01T18:00:00Z";
  EXPECT_EQ(json::parse(calls[1]["body"].get<std::string>()),
            (json{{"id", "vid"}, {"snippet", snippet}, {"status", status}}));

  // A cancellation sends the same parts without a time.
  ASSERT_TRUE(change_scheduled_youtube_task(*store_, "s", youtube.base_url(), "user", true));
  status.erase("publishAt");
  EXPECT_EQ(json::parse(requests_to(youtube, "/youtube/v3/videos").back()["body"].get<std::string>()),
            (json{{"id", "vid"}, {"snippet", snippet}, {"status", status}}));
  // The cancellation before this ended the schedule and removed the time. Both are restored so
  // that the task can be changed again.
  ASSERT_TRUE(update_stored_task(*store_, "s", [](PublishingTask& t) {
    t.status = "scheduled";
    t.scheduledAt = "2026-03-01T18:00:00Z";
  }));
  env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", stub_.base_url());

  // A video YouTube no longer has is not written back.
  stub_.set_script(json::array({{{"match", {{"method", "GET"}}}, {"body", R"({"items":[]})"}}}));
  EXPECT_EQ(change_scheduled_youtube_task(*store_, "s", stub_.base_url(), "user", false).error(),
            "YouTube scheduled update failed: the video vid is not on YouTube any more.");
  // One request, the read. The empty answer stops the change before anything is written.
  EXPECT_EQ(requests_to(stub_, "/youtube/v3/videos").size(), 1U);

  // Matches just the PUT, so the read before it still gets the stub's normal answer and the
  // refusal hits the write.
  stub_.set_script(json::array({{{"match", {{"method", "PUT"}}}, {"status", 400}, {"body", "{\"bad\":1}"}}}));
  const PublishingTask before = stored("s");
  EXPECT_EQ(change_scheduled_youtube_task(*store_, "s", stub_.base_url(), "user", true).error(),
            "YouTube scheduled update failed: 400 Bad Request {\"bad\":1}");
  // The whole task is compared: a refused change must leave no trace in any field.
  EXPECT_EQ(stored("s"), before);

  // A description edited while the change is on its way survives it.
  stub_.set_script(json::array({{{"match", {{"method", "PUT"}}}, {"status", 200}, {"body", "{}"}, {"delay_ms", 400}}}));
  // The call runs on its own thread, and its write is answered after 400 ms. The edit after 200 ms
  // is meant to land in between, which shows that the outcome is merged into the current task and
  // not into a copy from the start.
  auto cancelling = std::async(std::launch::async, [&] {
    return change_scheduled_youtube_task(*store_, "s", stub_.base_url(), "user", true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(update_stored_task(*store_, "s", [](PublishingTask& t) { t.description = "edited"; }));
  auto cancelled = cancelling.get();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->status, "cancelled");
  EXPECT_EQ(cancelled->description, "edited");
  // Cancelling removes the planned time but leaves publishedAt as it was.
  EXPECT_FALSE(cancelled->scheduledAt);
  EXPECT_EQ(cancelled->publishedAt, "2026-03-01T18:00:00Z");
  EXPECT_EQ(json::parse(requests_to(stub_, "/v1/").back()["body"].get<std::string>())["status"], "cancelled");
  // The task is cancelled by now, so it is refused like the draft after it: a change needs the
  // status "scheduled".
  EXPECT_EQ(change_scheduled_youtube_task(*store_, "s", stub_.base_url(), "user", true).error(),
            "Only scheduled publishing tasks can be changed.");
  EXPECT_EQ(change_scheduled_youtube_task(*store_, "d", stub_.base_url(), "user", false).error(),
            "Only scheduled publishing tasks can be changed.");
}

TEST_F(YoutubeTest, ReconciliationReadsFiftyIdsARequestWithOneTokenAndNeverRecreatesDeletedTasks) {
  std::vector<PublishingTask> tasks;
  json states = json::object();
  // 120 IDs do not divide evenly by 50, so the requests have to hold 50, 50 and 20.
  for (int i = 0; i < 120; ++i) {
    auto t = draft("t" + std::to_string(i), "/v.mp4");
    t.status = "scheduled";
    t.youtubeVideoId = "v" + std::to_string(i);
    t.selectedChannelId = "ch";
    t.scheduledAt = "2026-01-01T00:00:00Z";
    t.createdAt = std::to_string(1700000000 - i);  // newest first keeps t0..t119
    tasks.push_back(t);
  }
  // Has a video ID but is cancelled, so it is left out: 120 tasks are handled, not 121.
  auto cancelled = draft("x", "/v.mp4");
  cancelled.status = "cancelled";
  cancelled.youtubeVideoId = "vx";
  tasks.push_back(cancelled);
  // v0 is public with a time of its own, which is taken over. v1 is public without one, so its
  // planned time is used. v2 is not public, so its task stays scheduled.
  states["v0"] = {{"privacyStatus", "public"}, {"publishedAt", "2026-01-01T00:00:05Z"}};
  states["v1"] = {{"privacyStatus", "public"}};
  states["v2"] = {{"privacyStatus", "unlisted"}};
  put(tasks, {channel("ch", 1)});  // due: one refresh serves the whole channel
  // Written before the server starts, which gets the file as an argument.
  test::write_file(stub_.dir() / "states.json", states.dump());
  test::StubServer with_states{{.script = "youtube_stub.py", .args = {"--video-states", (stub_.dir() / "states.json").string()}}};
  env_scope_.set("QUORVANE_YOUTUBE_API_ORIGIN", with_states.base_url());
  env_scope_.set("QUORVANE_GOOGLE_TOKEN_URL", with_states.base_url() + "/token");

  auto handled = reconcile_youtube_publishing_tasks(*store_, with_states.base_url(), "user");
  ASSERT_TRUE(handled) << handled.error();
  EXPECT_EQ(handled->size(), 120U);
  EXPECT_EQ(requests_to(with_states, "/token").size(), 1U);
  std::vector<std::size_t> slices;
  for (const json& r : requests_to(with_states, "/youtube/v3/videos")) {
    const std::string query = r["query"];
    ASSERT_TRUE(query.starts_with("part=snippet%2Cstatus&id=v"));
    // Each ID contains one "v" and the rest of the query has none, so counting the letter counts
    // the IDs.
    slices.push_back(static_cast<std::size_t>(std::count(query.begin(), query.end(), 'v')));
  }
  EXPECT_EQ(slices, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(stored("t0").status, "published");
  EXPECT_EQ(stored("t0").publishedAt, "2026-01-01T00:00:05Z");
  EXPECT_EQ(stored("t1").publishedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(stored("t2").status, "scheduled");
  EXPECT_EQ(stored("x").status, "cancelled");
  // Tasks whose status did not change are reported too.
  EXPECT_EQ(requests_to(with_states, "/v1/quorvane/publishing/posts").size(), 120U);

  // Every report refused: the texts joined; a task deleted meanwhile stays deleted.
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.tasks.resize(2); }));
  // The reports are refused throughout, and the answer about the videos is held back for 300 ms to
  // leave time for the deletion.
  with_states.set_script(json::array({{{"match", {{"path_prefix", "/v1/"}}}, {"status", 401}, {"body", "no"}, {"repeat", true}},
                                      {{"match", {{"path_prefix", "/youtube/v3/videos"}}}, {"status", 200},
                                       {"body", "{\"items\":[]}"}, {"delay_ms", 300}}}));
  // Deletes the last task after 150 ms, while the answer is still outstanding. Writing back the
  // list read at the start would bring the task back.
  auto deleting = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return store_->update_data([](StoreData& d) { d.tasks.pop_back(); });
  });
  auto refused = reconcile_youtube_publishing_tasks(*store_, with_states.base_url(), "user");
  ASSERT_TRUE(deleting.get());
  EXPECT_EQ(refused.error(), "Quorvane publishing sync failed: 401 Unauthorized no");
  EXPECT_EQ(read_publishing_data(*store_).tasks.size(), 1U);

  // One channel's token has run out without a refresh token: the others are
  // still handled, and the text is a warning only.
  auto other = draft("o", "/v.mp4");
  // A published task with a video ID is reconciled like a scheduled one. Its channel has an
  // expired token that cannot be renewed.
  other.status = "published";
  other.youtubeVideoId = "vo";
  other.selectedChannelId = "gone";
  ASSERT_TRUE(store_->update_data([&](StoreData& d) {
    d.tasks.push_back(other);
    d.youtubeAccounts.push_back(channel("gone", 1, false));
  }));
  // An empty script returns the stub to its normal answers.
  with_states.set_script(json::array());
  testing::internal::CaptureStderr();
  auto partly = reconcile_youtube_publishing_tasks(*store_, with_states.base_url(), "user");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "YouTube publishing reconciliation completed with warnings: " + std::string(kAuthorizationExpired) + "\n");
  ASSERT_TRUE(partly) << partly.error();
  // Both tasks count as handled, the one with the unusable channel included, and that one keeps
  // its status.
  EXPECT_EQ(partly->size(), 2U);
  EXPECT_EQ(stored("o").status, "published");
}

// Through the dispatcher: while one batch runs, a second is refused; after
// it ended, a new one is accepted.
TEST_F(YoutubeTest, OnePublishingBatchRunsAtATime) {
  auto task = draft("a", video(100).string());
  task.selectedChannelId = "ch";
  put({task}, {channel("ch", fresh_)});
  StateRegistry states;
  states.manage(StateObject::publishing_store, store_);
  HandlerTable handlers;
  handlers.add(youtube_publish_commands());
  // Two workers leave one free for the second call while the first waits for its delayed answer.
  Runtime runtime{Runtime::Options{.worker_threads = 2}};
  AppHandle app(events_);
  Dispatcher dispatcher({.app = &app, .states = &states, .handlers = &handlers, .runtime = &runtime});
  auto call = [&](const json& ids) {
    // The answer arrives after this lambda has returned, so the promise is shared with the
    // callback to keep it alive until then.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    dispatcher.invoke(Call{.window_label = "main", .name = "publish_youtube_tasks",
                           .arguments = json{{"localPublishIds", ids}, {"serverUrl", stub_.base_url()}, {"accessToken", "u"}},
                           .answer = answer_to([answered](Answer a) { answered->set_value(std::move(a)); })});
    return answer;
  };
  // The delay keeps the first batch running for at least 600 ms.
  stub_.set_script(json::array({{{"match", {{"path", "/upload/youtube/v3/videos"}}}, {"delay_ms", 600},
                                 {"headers", {{"Location", stub_.base_url() + "/upload/session/99"}}}}}));
  auto first = call({"a"});
  // Gives the first batch time to reach the delayed request. The second call is then made about
  // 200 ms into the 600 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Answer second = call({"a"}).get();
  EXPECT_EQ(second.error(), "Publishing is already running. Wait for it to finish before starting another batch.");
  Answer done = first.get();
  EXPECT_FALSE(done);  // the scripted session is unknown to the stub
  // The complaint about the empty selection, in place of the one about a running batch, shows that
  // the slot was released even though the first batch failed.
  EXPECT_EQ(call(json::array()).get().error(), kNothingSelected);
}

}  // namespace
}  // namespace qv::app::youtube_publish
