// What every YouTube request shares: the four cached HTTP clients (Data API,
// uploads, service records direct and through the proxy), the endpoint
// addresses (deployment settings), the local-service rule, the error texts of
// failed and refused requests, the URL and form encoding, the query reader,
// the clock, and Google's token answer.
//
// Not here: what any request means (youtube_oauth, youtube_upload,
// publishing_media).
//
// Thread rules: every function may be called from any thread; the client
// slots are once-filled cells, the first stored client wins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"
#include "quorvane/text.h"

namespace qv::app::youtube_publish {

enum class YoutubeClientSlot { Api, Upload, ServiceDirect, ServiceProxied };

// The endpoints, each overridable by its environment variable (trimmed,
// trailing "/" removed; refused unless https, or http to this machine):
//   QUORVANE_GOOGLE_AUTH_URL     https://accounts.google.com/o/oauth2/v2/auth
//   QUORVANE_GOOGLE_TOKEN_URL    https://oauth2.googleapis.com/token
//   QUORVANE_YOUTUBE_API_ORIGIN  https://www.googleapis.com  (+ /youtube/v3, /upload/youtube/v3)
//   QUORVANE_YOUTUBE_WATCH_ORIGIN https://www.youtube.com     (+ /watch?v=<id>)
struct YoutubeEndpoints {
  std::string auth_url;
  std::string token_url;
  std::string api_base;     // <origin>/youtube/v3 (YOUTUBE_API_BASE)
  std::string upload_url;   // <origin>/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status
  std::string watch_prefix; // <origin>/watch?v=
};
[[nodiscard]] Result<YoutubeEndpoints> youtube_endpoints();

// A copy of the slot's client, built on first use: 30 s (1800 s for Upload)
// for the whole request, no separate connect limit, no default headers;
// ServiceDirect never uses a proxy, the others the environment's.
[[nodiscard]] Result<std::shared_ptr<http::Client>> youtube_http_client(YoutubeClientSlot slot);

// localhost, 10/8, 127/8, 172.16/12, 192.168/16, ::1, fc00::/7, *.local.
[[nodiscard]] bool is_local_service_url(std::string_view url);

// A bearer token may go only over https, or over http to this machine.
inline constexpr std::string_view kInsecureBearer = "Refusing to send an access token over plain http to ";
inline constexpr std::string_view kUseHttps =
    ". Use an https:// address for the server instead; plain http is accepted only to this computer.";
[[nodiscard]] Result<void> check_bearer_target(std::string_view url);

// The client's own text of a request that failed before an answer.
[[nodiscard]] std::string youtube_error_text(const http::Error& error);
// "<context>: <status> <reason> <body>" for a status outside 200..299.
[[nodiscard]] Result<http::Response> ensure_youtube_success(http::Response response, std::string_view context);
// "<status> <reason> <body>" (the tail of the refused-answer texts).
[[nodiscard]] std::string status_and_body(const http::Response& response);

// ---- encoding -------------------------------------------------------------------

[[nodiscard]] std::string encode_form_body(const std::vector<std::pair<std::string, std::string>>& pairs);
[[nodiscard]] std::optional<std::string> query_param_value(std::string_view url, std::string_view name);
[[nodiscard]] std::uint64_t unix_now_seconds();
// Now as RFC 3339 in UTC with whole seconds and "Z".
[[nodiscard]] std::string utc_now_seconds_z();

// ---- Google's token answer ------------------------------------------------------------

struct GoogleTokenResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;
  std::optional<std::string> refresh_token;
};
const json::RecordSpec& record_spec(std::type_identity<GoogleTokenResponse>);

// The answer body read strictly; a refusal is "error decoding response body: <why>".
[[nodiscard]] Result<GoogleTokenResponse> read_token_answer(std::string_view body);

// POSTs the form to the token endpoint through the Api client and reads the
// answer; `context` names a refused answer.
[[nodiscard]] Result<GoogleTokenResponse> post_token_form(const std::vector<std::pair<std::string, std::string>>& form,
                                                        std::string_view context);

}  // namespace qv::app::youtube_publish
