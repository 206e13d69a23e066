// The access-token bridge: request ids paired with one-shot reply channels.
#include "access_token.h"

#include <atomic>
#include <future>
#include <map>
#include <utility>

#include "commands/app_events.h"
#include "quorvane/platform/random.h"
#include "quorvane/poison_lock.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

constexpr std::string_view kPoisoned = "Access token bridge lock poisoned";
constexpr std::string_view kSignIn = "Please sign in before using clip features";
constexpr std::chrono::seconds kHandOverWait{1};

using Reply = Result<std::string>;
using Waiting = std::map<std::string, std::promise<Reply>, std::less<>>;

PoisonLock<Waiting>& waiting() {
  static PoisonLock<Waiting> bridge;
  return bridge;
}

// Removes the entry of `id`; its channel when there was one.
Result<std::optional<std::promise<Reply>>> take_entry(std::string_view id) {
  QV_TRY_ASSIGN(auto guard, waiting().lock(kPoisoned));
  auto found = guard->find(id);
  if (found == guard->end()) return std::optional<std::promise<Reply>>();
  std::optional<std::promise<Reply>> channel(std::move(found->second));
  guard->erase(found);
  return channel;
}

std::atomic<EventSink*>& ui_events() {
  static std::atomic<EventSink*> events{nullptr};
  return events;
}

}  // namespace

void set_access_token_events(EventSink* events) { ui_events().store(events); }

Result<std::string> request_access_token_from_ui(std::chrono::milliseconds wait) {
  EventSink* events = ui_events().load();
  if (events == nullptr) return fail(std::string("Access token request channel closed"));
  return request_access_token(*events, wait);
}

Result<std::string> request_access_token(EventSink& events, std::chrono::milliseconds wait) {
  const std::string id = platform::uuid_v4();
  std::future<Reply> answer;
  {
    QV_TRY_ASSIGN(auto guard, waiting().lock(kPoisoned));
    std::promise<Reply> channel;
    answer = channel.get_future();
    (*guard)[id] = std::move(channel);
  }
  // The sink reports no failure of its own: an event nobody listens to ends
  // in the time-out below.
  events.emit(kAccessTokenRequestEvent, JsonText{R"({"requestId":")" + id + R"("})"});
  if (answer.wait_for(wait) != std::future_status::ready) {
    QV_TRY_ASSIGN(auto mine, take_entry(id));
    // provide_access_token took the entry just now and is about to answer;
    // the caller (a finishing task among them) is never held longer.
    if (mine || answer.wait_for(kHandOverWait) != std::future_status::ready) {
      return fail("Timed out waiting for access token from UI; please sign in again");
    }
  }
  try {
    Reply reply = answer.get();
    if (!reply) return reply;
    std::string token(trim_unicode_white_space(*reply));
    if (token.empty()) return fail(std::string(kSignIn));
    return token;
  } catch (const std::future_error&) {
    return fail("Access token request channel closed");
  }
}

Result<void> provide_access_token(std::string_view request_id, std::optional<std::string_view> access_token) {
  const std::string_view id = trim_unicode_white_space(request_id);
  if (id.empty()) return fail("request_id is required");
  QV_TRY_ASSIGN(auto channel, take_entry(id));
  if (!channel) return {};
  const bool blank = !access_token || trim_unicode_white_space(*access_token).empty();
  channel->set_value(blank ? Reply(fail(std::string(kSignIn))) : Reply(std::string(*access_token)));
  return {};
}

}  // namespace qv::app
