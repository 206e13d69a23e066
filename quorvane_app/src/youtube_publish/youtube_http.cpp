/*
 * Supplies the parts YouTube requests are built from: checked endpoint addresses, cached HTTP
 * clients, address rules, encoding and error texts. post_token_form shows the usual path: resolve
 * the endpoints, fetch the slot's client, send, turn a refused status into an error, then decode
 * the body. The only lasting state is the array of client slots, guarded by one mutex per slot.
 * Endpoints are read from the environment again on each call and are not cached.
 */
#include "youtube_publish/youtube_http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "quorvane/platform/tcp_socket.h"
#include "quorvane/text.h"

namespace qv::app::youtube_publish {
namespace {

// One cache cell. The shared pointer lets a caller go on using the client without holding the
// lock.
struct Slot {
  std::mutex lock;  // held only to read or fill the cell
  std::shared_ptr<http::Client> client;
};

// The enumerator's value is the index, so the array size must grow together with
// YoutubeClientSlot. The function-local static is initialised once, even when threads arrive
// together.
Slot& slot_of(YoutubeClientSlot slot) {
  static std::array<Slot, 4> slots;
  return slots[static_cast<std::size_t>(slot)];
}

// An endpoint from its variable or its default: trimmed, no trailing "/".
Result<std::string> endpoint(const char* variable, std::string_view fallback) {
  // getenv gives null for an unset variable; unset and set-but-empty both select the default. A
  // value of white space only is not empty at this point, is trimmed to nothing and then refused
  // by the check below.
  const char* raw = std::getenv(variable);
  std::string value(raw != nullptr && *raw != '\0' ? trim_unicode_white_space(raw) : fallback);
  while (value.ends_with('/')) value.pop_back();
  // Checked after trimming, so the text tested is exactly the text returned. The default passes
  // through the same check as an override.
  const auto parts = http::parse_url(value);
  if (!parts || parts->host.empty() ||
      !(parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host)))) {
    return fail(std::string(variable) + " must be an https URL, or http to this machine: " + value);
  }
  return value;
}

bool ipv4_local(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168);
}

}  // namespace

Result<YoutubeEndpoints> youtube_endpoints() {
  QV_TRY_ASSIGN(std::string auth, endpoint("QUORVANE_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth"));
  QV_TRY_ASSIGN(std::string token, endpoint("QUORVANE_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token"));
  QV_TRY_ASSIGN(std::string api, endpoint("QUORVANE_YOUTUBE_API_ORIGIN", "https://www.googleapis.com"));
  QV_TRY_ASSIGN(std::string watch, endpoint("QUORVANE_YOUTUBE_WATCH_ORIGIN", "https://www.youtube.com"));
  return YoutubeEndpoints{
      .auth_url = std::move(auth),
      .token_url = std::move(token),
      .api_base = api + "/youtube/v3",
      .upload_url = api + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status",
      .watch_prefix = watch + "/watch?v=",
  };
}

Result<std::shared_ptr<http::Client>> youtube_http_client(YoutubeClientSlot slot) {
  Slot& cell = slot_of(slot);
  {
    // The first of two short locks. The client is built between them, so a slow build does not
    // block other threads on this slot.
    std::lock_guard guard(cell.lock);
    if (cell.client) return cell.client;
  }
  // The same limit goes into both timeouts, so connecting has no shorter limit of its own. Uploads
  // get 30 minutes because large video files may be sent in one request.
  const auto limit = std::chrono::seconds(slot == YoutubeClientSlot::Upload ? 1800 : 30);
  auto built = http::Client::create({.proxy = slot == YoutubeClientSlot::ServiceDirect ? http::ProxyMode::none
                                                                                         : http::ProxyMode::system,
                                     .connect_timeout = limit,
                                     .timeout = limit,
                                     .user_agent = ""});
  // Nothing is stored on failure, so the next call for this slot tries to build again.
  if (!built) return fail(built.error().text);
  std::lock_guard guard(cell.lock);
  // Another thread may have filled the cell during the build. Its client is kept, the one built
  // here is dropped, and both callers return the same object.
  if (!cell.client) cell.client = std::move(*built);
  return cell.client;
}

bool is_local_service_url(std::string_view url) {
  const auto parts = http::parse_url(url);
  if (!parts || parts->host.empty()) return false;
  const std::string& host = parts->host;
  if (host == "localhost") return true;
  if (const auto v4 = platform::parse_ipv4(host)) return ipv4_local(*v4);
  // An IPv6 host is recognised by its square brackets, which are cut off before parsing.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = platform::parse_ipv6(std::string_view(host).substr(1, host.size() - 2));
    if (!v6) return false;
    static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The mask drops the lowest bit of the first byte, so both 0xFC and 0xFD match, which is the
    // whole of fc00::/7.
    return *v6 == kLoopback || ((*v6)[0] & 0xFE) == 0xFC;
  }
  return host.ends_with(".local");
}

Result<void> check_bearer_target(std::string_view url) {
  const auto parts = http::parse_url(url);
  if (parts && (parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host)))) {
    return {};
  }
  // The address is cut at the first "?" so that query values do not appear in the error text;
  // without a "?" it is shown whole.
  return fail(std::string(kInsecureBearer) + std::string(url.substr(0, url.find('?'))) + std::string(kUseHttps));
}

std::string youtube_error_text(const http::Error& error) { return error.with_detail(); }

std::string status_and_body(const http::Response& response) {
  return http::status_text(response.status) + " " + response.body;
}

// The full response body becomes part of the error, so the service's own explanation reaches the
// caller.
Result<http::Response> ensure_youtube_success(http::Response response, std::string_view context) {
  if (response.ok()) return response;
  return fail(std::string(context) + ": " + status_and_body(response));
}

std::string encode_form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value adds "=", so out is empty only before the first
    // pair and the separators stay correct.
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

// Splits the address at "?", "&" and "#" and takes the first piece whose undecoded name matches,
// so fragment parameters are found too. A missing parameter gives nullopt, while "state=" gives an
// empty string.
std::optional<std::string> query_param_value(std::string_view url, std::string_view name) {
  std::optional<std::string_view> raw;
  std::size_t start = 0;
  while (start <= url.size()) {
    std::size_t end = url.find_first_of("?&#", start);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view piece = url.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    // Pieces without "=" are passed over, which also skips the address part before the query in an
    // ordinary callback.
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      raw = piece.substr(eq + 1);
      break;
    }
    start = end + 1;
  }
  if (!raw) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  const std::string_view v = *raw;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < v.size()) {
      // Two more characters exist; a base-16 parse also takes "+d".
      const char a = v[i + 1];
      const char b = v[i + 2];
      int value = -1;
      // For "%2F" this gives 2 * 16 + 15 = 47, the slash; for "%+d" the branch below gives 13.
      // With "%zz" value stays -1, the percent sign is kept and the two letters are then read as
      // ordinary characters.
      if (hex(a) >= 0 && hex(b) >= 0) value = hex(a) * 16 + hex(b);
      else if (a == '+' && hex(b) >= 0) value = hex(b);
      if (value >= 0) {
        bytes.push_back(static_cast<char>(value));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    } else {
      bytes.push_back(c);
    }
  }
  // Converted only after all bytes are collected, because one character may span several escapes,
  // such as "%C3%A9".
  return utf8_lossy(bytes);
}

std::uint64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number as
  // unsigned; it is answered as 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string utc_now_seconds_z() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // The text takes 20 characters and a terminating zero, for example 2030-01-02T03:04:05Z, so 32
  // bytes are enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Only access_token is required. Google may leave out the refresh token, notably when an access
// token is renewed, so callers must handle its absence.
const json::RecordSpec& record_spec(std::type_identity<GoogleTokenResponse>) {
  using T = GoogleTokenResponse;
  using json::Presence;
  static constexpr json::FieldSpec fields[] = {
      json::field<&T::access_token>("access_token", Presence::required),
      json::field<&T::expires_in>("expires_in", Presence::optional_may_be_left_out),
      json::field<&T::scope>("scope", Presence::optional_may_be_left_out),
      json::field<&T::refresh_token>("refresh_token", Presence::optional_may_be_left_out)};
  static constexpr json::RecordSpec spec{"GoogleTokenResponse", fields};
  return spec;
}

Result<GoogleTokenResponse> read_token_answer(std::string_view body) {
  auto read = json::from_text<GoogleTokenResponse>(body);
  if (!read) return fail(std::string(http::kDecodeErrorText) + ": " + read.error());
  return std::move(*read);
}

// The status is checked before the body is decoded, so a refused request reports its context,
// status and body and not a JSON error about a missing access_token.
Result<GoogleTokenResponse> post_token_form(const std::vector<std::pair<std::string, std::string>>& form,
                                            std::string_view context) {
  QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
  QV_TRY_ASSIGN(auto client, youtube_http_client(YoutubeClientSlot::Api));
  http::Request request{.method = "POST",
                        .url = endpoints.token_url,
                        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                        .body = encode_form_body(form)};
  auto answer = client->send(request);
  if (!answer) return fail(youtube_error_text(answer.error()));
  QV_TRY_ASSIGN(http::Response ok, ensure_youtube_success(std::move(*answer), context));
  return read_token_answer(ok.body);
}

}  // namespace qv::app::youtube_publish
