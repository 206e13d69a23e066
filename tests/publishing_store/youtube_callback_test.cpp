// The authorization callback listener over real loopback connections: paths
// other than the callback get 404 while the wait goes on, an idle connection
// holds nothing up, the time limit, and the listener thread's clean-up.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "publishing_store/publishing_commands.h"
#include "quorvane_test/temp_env.h"
#include "youtube_publish/youtube_callback.h"

namespace qv::app::youtube_publish {
namespace {

namespace fs = std::filesystem;
using namespace publishing_store;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends a request and reads the answer until the listener closes.
std::string browse(std::uint16_t port, const std::string& target) {
  const int fd = connect_to(port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

std::string redirect_of(const platform::TcpListener& listener) {
  return "http://127.0.0.1:" + std::to_string(listener.port()) + "/youtube/callback";
}

// A wait for the callback of `state` on a fresh loopback listener.
struct Waiting {
  std::uint16_t port = 0;
  std::string redirect;
  std::future<Result<std::string>> answer;
};

Waiting wait_for_callback(std::string state) {
  platform::TcpListener listener = platform::TcpListener::bind_loopback().value();
  Waiting waiting{.port = listener.port(), .redirect = redirect_of(listener)};
  waiting.answer = std::async(std::launch::async,
                              [listener = std::move(listener), redirect = waiting.redirect, state]() mutable {
                                return await_youtube_callback(std::move(listener), redirect, state);
                              });
  return waiting;
}

TEST(YoutubeCallback, OtherPathsGet404AndAnIdleConnectionHoldsNothingUp) {
  auto [port, redirect, waited] = wait_for_callback("abc");
  const int idle = connect_to(port);  // a connection the browser opened ahead and never used
  const int silent = connect_to(port);
  ::close(silent);  // closed without a request
  const std::string not_found = browse(port, "/favicon.ico");
  EXPECT_TRUE(not_found.starts_with("HTTP/1.1 404 Not Found\r\n")) << not_found;
  EXPECT_TRUE(browse(port, "/youtube/callbackx?code=1").starts_with("HTTP/1.1 404"));
  const std::string page = browse(port, "/youtube/callback?state=abc&code=4%2F0A&scope=x");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("<title>YouTube connected</title>"), std::string::npos);
  EXPECT_NE(page.find("YouTube is connected. You can return to Quorvane."), std::string::npos);
  auto url = waited.get();
  ::close(idle);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/youtube/callback?state=abc&code=4%2F0A&scope=x");
  // The listener is closed once the callback came.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int late = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(::connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(late);
}

TEST(YoutubeCallback, ACallbackWithoutCodeGetsTheFailurePageAndTheTimeLimitHolds) {
  auto [port, redirect, waited] = wait_for_callback("s");
  const std::string page = browse(port, "/youtube/callback?error=access_denied&state=s");
  EXPECT_NE(page.find("<title>YouTube connection failed</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("Quorvane could not complete YouTube authorization. Return to Quorvane and try again."),
            std::string::npos);
  EXPECT_EQ(waited.get().value(), redirect + "?error=access_denied&state=s");

  auto quiet = platform::TcpListener::bind_loopback();
  ASSERT_TRUE(quiet);
  const std::string quiet_redirect = redirect_of(*quiet);
  const int idle = connect_to(quiet->port());  // sends nothing until the end
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(await_youtube_callback(std::move(*quiet), quiet_redirect, "q", std::chrono::milliseconds(300)).error(),
            "YouTube authorization timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ::close(idle);
}

// Strays to the callback path (another state, none, a second "state" after
// a wrong first) get the failure page and leave the wait to the request of
// the pending state, which may come percent-encoded.
TEST(YoutubeCallback, OnlyTheCallbackOfThePendingStateEndsTheWait) {
  auto [port, redirect, waited] = wait_for_callback("st-1");
  for (const char* stray : {"/youtube/callback?code=x&state=st-2", "/youtube/callback?code=x",
                            "/youtube/callback?state=st-1x&code=x", "/youtube/callback?state=&code=x&state=st-1"}) {
    const std::string page = browse(port, stray);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 400 Bad Request\r\n")) << stray << "\n" << page;
    EXPECT_NE(page.find("<title>YouTube connection failed</title>"), std::string::npos) << stray;
  }
  const std::string page = browse(port, "/youtube/callback?code=c&state=st%2D1");
  EXPECT_NE(page.find("<title>YouTube connected</title>"), std::string::npos) << page;
  EXPECT_EQ(waited.get().value(), redirect + "?code=c&state=st%2D1");
}

class CallbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = load_publishing_store(dir_ / "publishing-state.json",
                                   platform::ProtectOptions{.key_folder = dir_, .use_secret_service = false});
    auto listener = platform::TcpListener::bind_loopback();
    ASSERT_TRUE(listener);
    port_ = listener->port();
    redirect_ = redirect_of(*listener);
    listener_.emplace(std::move(*listener));
    // As the authorization start leaves it: saved settings never carry it.
    ASSERT_TRUE(store_->update_data([&](StoreData& d) {
      d.settings.lastPlatform = "youtube";
      d.settings.youtubePendingOauth = YoutubePendingOAuth{kState, std::string(64, 'a'), redirect_, "1700000000"};
    }));
    ASSERT_TRUE(persist_publishing_store(*store_));
    youtube_oauth_in_progress().store(true);
  }

  // What the OAuth completion does with the store: the state check, then the
  // channel stored.
  static Result<YoutubeAccount> complete(PublishingStore& store, std::string_view url) {
    const std::size_t at = url.find("state=");
    const std::string state(url.substr(at + 6, url.find('&', at) - at - 6));
    QV_TRY(matching_pending_oauth(store, state));
    if (url.find("code=") == std::string_view::npos) return fail("YouTube OAuth callback is missing code.");
    return upsert_youtube_channel(
        store, YoutubeAccount{.accountId = "UC1", .displayName = "Mine", .scopes = {}, .connectedAt = "1700000000"},
        YoutubeToken{.accessToken = "a", .expiresAt = 1, .scopes = {}});
  }

  // Runs the listener thread as the authorization start does; answers what
  // it wrote to standard error.
  std::string run_with(const std::vector<std::string>& targets, std::chrono::milliseconds wait = kCallbackWait) {
    testing::internal::CaptureStderr();
    std::thread thread(run_youtube_callback_listener, store_, std::move(*listener_), redirect_, complete, wait);
    for (const std::string& target : targets) (void)browse(port_, target);
    thread.join();
    return testing::internal::GetCapturedStderr();
  }

  StoreData on_disk() { return read_publishing_data(*load_publishing_store(store_->path())); }

  static constexpr const char* kState = "6a1d3a52-9f7e-4c1e-8d0b-1f2e3d4c5b6a";
  test::TempEnv env_{"youtube-callback"};
  fs::path dir_ = env_.app_dir();
  std::shared_ptr<PublishingStore> store_;
  std::optional<platform::TcpListener> listener_;
  std::uint16_t port_ = 0;
  std::string redirect_;
};

TEST_F(CallbackListenerTest, ASuccessfulCallbackStoresTheChannelQuietly) {
  // A stray with another state first: the listener waits on for the pending one.
  EXPECT_EQ(run_with({"/youtube/callback?code=c&state=6a1d3a52-9f7e-4c1e-8d0b-1f2e3d4c5b6b",
                      "/youtube/callback?code=c&state=" + std::string(kState)}),
            "");
  const StoreData data = on_disk();
  ASSERT_EQ(data.youtubeAccounts.size(), 1U);
  EXPECT_EQ(data.settings.youtubeDefaultChannelId, "UC1");
  EXPECT_FALSE(data.settings.youtubePendingOauth);
  EXPECT_FALSE(youtube_oauth_in_progress().load());
}

TEST_F(CallbackListenerTest, FailuresAreReportedOnceAndClearOnlyThePendingRequest) {
  struct Case {
    std::vector<std::string> targets;
    std::chrono::milliseconds wait;
    const char* line;
  } const cases[] = {
      {{"/youtube/callback?state=6a1d3a52-9f7e-4c1e-8d0b-1f2e3d4c5b6a&error=access_denied"}, kCallbackWait,
       "YouTube OAuth loopback failed: YouTube OAuth callback is missing code.\n"},
      {{}, std::chrono::milliseconds(200), "YouTube OAuth loopback failed: YouTube authorization timed out.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    EXPECT_EQ(run_with(c.targets, c.wait), c.line);
    const StoreData data = on_disk();
    EXPECT_FALSE(data.settings.youtubePendingOauth);
    EXPECT_EQ(data.settings.lastPlatform, "youtube");  // the other settings stay
    EXPECT_TRUE(data.youtubeAccounts.empty());
    EXPECT_FALSE(youtube_oauth_in_progress().load());
  }
}

}  // namespace
}  // namespace qv::app::youtube_publish
