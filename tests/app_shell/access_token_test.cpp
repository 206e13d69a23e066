// The access-token bridge with a recording event sink standing in for the
// page: pairing of answers with requests, the empty answer, the time-out and
// late answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_token.h"
#include "commands/dispatcher.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// Records each event and hands its request id to whoever waits for it.
class PageSink final : public EventSink {
 public:
  // Runs on the requesting thread while a test thread may be waiting in request_id, hence the
  // mutex and the wake-up.
  void emit(std::string_view event, const JsonText& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload.text);
    changed_.notify_all();
  }
  // The request id of the n-th event (waits for it).
  std::string request_id(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an event that was recorded before the wait began. There is no time
    // limit: if the n-th event never comes, the test hangs here. For n = 0 one recorded event is
    // enough.
    changed_.wait(lock, [&] { return events_.size() > n; });
    return nlohmann::json::parse(events_[n].second)["requestId"];
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while further events arrive.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(AccessTokenBridge, CallersWithoutAHandleGoThroughTheApplicationsSink) {
  // No sink has been set yet, so there is no page to ask and the call fails with the
  // closed-channel text.
  EXPECT_EQ(request_access_token_from_ui(50ms).error(), "Access token request channel closed");
  PageSink page;
  set_access_token_events(&page);
  // The request blocks its caller, so the answer has to come from a second thread, which first
  // waits for the event to learn the id.
  std::thread ui([&] { ASSERT_TRUE(provide_access_token(page.request_id(0), "tok-2")); });
  auto token = request_access_token_from_ui();
  ui.join();
  // The bridge was given a pointer to the local page, so it is cleared before page goes out of
  // scope.
  set_access_token_events(nullptr);
  EXPECT_EQ(token.value(), "tok-2");
}

TEST(AccessTokenBridge, SendsTheEventAndReturnsTheTrimmedAnswer) {
  PageSink page;
  // Blanks are put around both the id and the token: the request is still matched, and the token
  // comes back as "tok-1".
  std::thread ui([&] { ASSERT_TRUE(provide_access_token(" " + page.request_id(0) + " ", "  tok-1 \n")); });
  auto token = request_access_token(page);
  ui.join();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "tok-1");
  auto events = page.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "access-token-request");
  // The pattern requires a payload with requestId as its one key and a lower-case version 4 UUID:
  // the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(events[0].second,
                               std::regex(R"(\{"requestId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
      << events[0].second;
}

TEST(AccessTokenBridge, AnEmptyOrMissingAnswerFailsAtOnce) {
  for (std::optional<std::string_view> answer : {std::optional<std::string_view>(), std::optional<std::string_view>(" ")}) {
    SCOPED_TRACE(answer ? "blank" : "none");
    PageSink page;
    std::thread ui([&] { ASSERT_TRUE(provide_access_token(page.request_id(0), answer)); });
    const auto start = std::chrono::steady_clock::now();
    // The limit of 30 s is far above the 5 s checked below, so a pass shows that the blank or
    // missing answer ended the wait and not the time-out.
    auto token = request_access_token(page, 30s);
    ui.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Please sign in before using clip features");
  }
}

TEST(AccessTokenBridge, NoAnswerTimesOutAndALateAnswerIsIgnored) {
  PageSink page;
  auto token = request_access_token(page, 200ms);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "Timed out waiting for access token from UI; please sign in again");
  // The sink still holds the id after the request has given up. Answering it then counts as
  // success, whereas a blank id is an error.
  EXPECT_TRUE(provide_access_token(page.request_id(0), "late"));
  EXPECT_EQ(provide_access_token(" \t", "x").error(), "request_id is required");
}

TEST(AccessTokenBridge, ConcurrentRequestsGetOnlyTheirOwnAnswer) {
  PageSink page;
  std::string first, second;
  std::thread a([&] { first = request_access_token(page, 30s).value_or("failed"); });
  // Waiting for the first event before starting the second thread ties index 0 to thread a and
  // index 1 to thread b.
  const std::string id_a = page.request_id(0);
  std::thread b([&] { second = request_access_token(page, 30s).value_or("failed"); });
  const std::string id_b = page.request_id(1);
  ASSERT_NE(id_a, id_b);
  // The answers are given in the opposite order to the requests, so handing them out by arrival
  // would swap the two tokens and fail the checks below.
  ASSERT_TRUE(provide_access_token(id_b, "token-b"));
  ASSERT_TRUE(provide_access_token(id_a, "token-a"));
  ASSERT_TRUE(provide_access_token(id_a, "again"));  // already answered: dropped
  a.join();
  b.join();
  EXPECT_EQ(first, "token-a");
  EXPECT_EQ(second, "token-b");
}

}  // namespace
}  // namespace qv::app
