// The access-token bridge: back-end code running on its own (task telemetry)
// asks the web UI for the signed-in user's token by sending the event
// "access-token-request" with a fresh request id, and the page answers with
// the command provide_access_token. Each answer reaches only the request with
// its id; a late or unknown answer is accepted and dropped.
//
// Not here: what callers do with the token; the command handler
// (shell_commands).
//
// Thread rules: request_access_token blocks its worker thread for at most the
// wait limit and must never run on the event-loop thread, which delivers the
// answer. provide_access_token runs on the event-loop thread. The bridge's
// lock is never held while waiting or while the event is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::app {

class EventSink;

inline constexpr std::string_view kAccessTokenRequestEvent = "access-token-request";
inline constexpr std::chrono::milliseconds kAccessTokenWait{10'000};

// Sends the event and waits for the answer: the token trimmed, or "Please
// sign in before using clip features" (empty answer), "Timed out waiting for
// access token from UI; please sign in again", "Access token request channel
// closed", "Failed to request access token from UI: <error>", "Access token
// bridge lock poisoned". `wait` is the time limit (tests shorten it).
[[nodiscard]] Result<std::string> request_access_token(EventSink& events,
                                                       std::chrono::milliseconds wait = kAccessTokenWait);

// The sink that requests from code holding no application handle (the task
// services) go through; the application sets it once its window host exists.
// Null (the default, and in headless runs): such requests fail at once with
// "Access token request channel closed".
void set_access_token_events(EventSink* events);
[[nodiscard]] Result<std::string> request_access_token_from_ui(std::chrono::milliseconds wait = kAccessTokenWait);

// Answers the waiting request `request_id` (trimmed) with `access_token`;
// "request_id is required" for a blank id. An id nobody waits for succeeds.
[[nodiscard]] Result<void> provide_access_token(std::string_view request_id,
                                                std::optional<std::string_view> access_token);

}  // namespace qv::app
