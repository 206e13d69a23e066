// The loopback end of a YouTube authorization: the one thread that waits for
// the browser to come back to 127.0.0.1, hands the callback address to the
// OAuth completion, and in every case leaves the system ready for the next
// authorization (pending request cleared on failure, the in-progress flag
// cleared last).
//
// Owns: the process-wide flag youtube_oauth_in_progress, the wait for the
// callback request and the pages answered to the browser.
// Does not belong here: starting an authorization, the token exchange and the
// channel lookup (the completion passed in), the store's file (publishing_store).
//
// Thread rules: run_youtube_callback_listener runs on its own thread, started
// by the authorization start and never joined; the flag is touched only by
// atomic operations. await_youtube_callback blocks its caller until a callback
// came or the time ran out.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "publishing_store/publishing_store.h"
#include "quorvane/platform/tcp_socket.h"
#include "quorvane/result.h"

namespace qv::app::youtube_publish {

inline constexpr std::chrono::milliseconds kCallbackWait{180'000};
inline constexpr std::string_view kCallbackPath = "/youtube/callback";
inline constexpr std::string_view kAuthorizationTimedOut = "YouTube authorization timed out.";
inline constexpr std::string_view kListenerFailed = "YouTube callback listener failed: ";
inline constexpr std::string_view kLoopbackFailed = "YouTube OAuth loopback failed: ";
// Bytes of one request read at most.
inline constexpr std::size_t kMaxCallbackRequestBytes = 4096;

// False at start-up. The authorization start sets it by an atomic exchange
// and refuses a second start while it is set; once the listener thread runs,
// only that thread clears it, as its last step.
[[nodiscard]] std::atomic<bool>& youtube_oauth_in_progress();

// Waits up to `wait` for a browser request to the redirect URI's path on
// `listener` (bound to 127.0.0.1) whose state parameter is `expected_state`
// (any state when that is empty). Every request is read only within the
// time that is left; several connections are served side by side, so an idle
// one the browser opened ahead does not hold up the real request. A request
// for another path is answered 404, one to the path with another state or
// none 400 with the failure page, and the wait goes on; a connection closed
// without a request is dropped. The callback request is answered with a page
// ("YouTube connected" when its query has a code parameter, else "YouTube
// connection failed"). Answers the redirect URI without its path followed by
// the request target as sent; errors: kAuthorizationTimedOut,
// kListenerFailed + the accept error, the write error. The listener is
// closed when this returns.
[[nodiscard]] Result<std::string> await_youtube_callback(platform::TcpListener listener, std::string_view redirect_uri,
                                                       std::string_view expected_state,
                                                       std::chrono::milliseconds wait = kCallbackWait);

// The OAuth completion: checks the callback against the pending request,
// exchanges the code and stores the channel; answers the account or an error.
using CompleteOAuth =
    std::function<Result<publishing_store::YoutubeAccount>(publishing_store::PublishingStore&, std::string_view)>;

// The listener thread's body: await_youtube_callback for the state of the
// pending request, then `complete` with the callback address. On any error: one standard-error line "YouTube OAuth
// loopback failed: <error>", then the pending request set to none under the
// data lock and the file rewritten (outcome ignored; a poisoned lock skips
// it). Last, in every case, youtube_oauth_in_progress becomes false.
void run_youtube_callback_listener(std::shared_ptr<publishing_store::PublishingStore> store,
                                   platform::TcpListener listener, std::string redirect_uri,
                                   const CompleteOAuth& complete, std::chrono::milliseconds wait = kCallbackWait);

}  // namespace qv::app::youtube_publish
