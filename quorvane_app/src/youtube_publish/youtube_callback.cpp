/*
 * Waits on a local listener for the browser's OAuth redirect and passes the resulting URL on to
 * finish the YouTube connection. One thread serves a small set of connections by polling: it
 * accepts for a short slice, reads what each has sent, and answers those whose request is
 * complete. Requests with another path or a wrong state get an error page and the wait goes on;
 * the first matching one ends it. The runner around the wait turns exceptions into failures, drops
 * the pending request from the settings on failure and clears the in-progress flag last.
 */
#include "youtube_publish/youtube_callback.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "youtube_publish/youtube_http.h"

namespace qv::app::youtube_publish {
namespace {

using Clock = std::chrono::steady_clock;
using publishing_store::PublishingStore;
using publishing_store::StoreData;
using publishing_store::YoutubeAccount;

// How often the pending connections are looked at while none is ready.
constexpr int kPollSliceMs = 25;
// Connections kept open at once; the oldest goes when another arrives.
constexpr std::size_t kMaxOpenConnections = 16;
// Set as both timeouts of a connection before it is answered, since the loop serves no other
// connection while it writes.
constexpr int kAnswerSendTimeoutMs = 5000;

// One accepted connection with the request bytes gathered so far, kept across polling passes
// because a request may arrive in pieces.
struct Pending {
  platform::TcpConnection connection;
  std::string bytes;
  bool closed = false;  // the peer finished sending
};

// Title and text are inserted without escaping, so pass fixed text free of markup, as the callers
// here do.
std::string html_page(std::string_view title, std::string_view text) {
  std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  body.append(title).append("</title></head><body><h1>").append(title).append("</h1><p>");
  body.append(text).append("</p></body></html>");
  return body;
}

// The status line is passed without its line end. Content-Length counts bytes, which is what
// body.size() gives for UTF-8 text.
std::string http_answer(std::string_view status_line, const std::string& body) {
  std::string out(status_line);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return out + body;
}

// The request target of the request line ("GET /path?q HTTP/1.1"), none when
// the line has no target.
std::optional<std::string> request_target(std::string_view head) {
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(first + 1);
  // Without a second space the rest of the line is the target. "GET /a?x=1 HTTP/1.1" gives
  // "/a?x=1".
  rest = rest.substr(0, rest.find(' '));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Tells whether the name is present, whatever its value: "?code", "?code=" and "?code=a" all
// count. Names are compared as sent, without percent-decoding.
bool has_query_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.substr(0, pair.find('=')) == name) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// "http://127.0.0.1:<port>" and "/youtube/callback" of the redirect URI.
std::pair<std::string_view, std::string_view> split_redirect(std::string_view redirect_uri) {
  const std::size_t scheme = redirect_uri.find("://");
  // The search starts behind "://", or its own slashes would be taken for the start of the path.
  // The returned views point into redirect_uri, which must stay alive while they are used.
  const std::size_t slash = redirect_uri.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (slash == std::string_view::npos) return {redirect_uri, "/"};
  return {redirect_uri.substr(0, slash), redirect_uri.substr(slash)};
}

// The headers end at a blank line, with CRLF or bare LF. A closed peer or a full buffer also
// counts as complete, since nothing more can be added.
bool request_complete(const Pending& p) {
  return p.closed || p.bytes.size() >= kMaxCallbackRequestBytes || p.bytes.find("\r\n\r\n") != std::string::npos ||
         p.bytes.find("\n\n") != std::string::npos;
}

// Reads what has arrived; false when the connection is of no further use.
bool read_arrived(Pending& p) {
  char buffer[kMaxCallbackRequestBytes];
  while (!request_complete(p)) {
    // At least 1, because a full buffer already ended the loop through request_complete.
    const std::size_t room = kMaxCallbackRequestBytes - p.bytes.size();
    auto got = p.connection.read_available(std::span<char>(buffer, room));
    if (!got) return false;
    if (!*got) return true;  // nothing more for now
    // Zero bytes mean the peer has finished sending, unlike the empty result above, which means
    // nothing has arrived yet.
    if (**got == 0) {
      p.closed = true;
      break;
    }
    p.bytes.append(buffer, **got);
  }
  return true;
}

}  // namespace

// One flag for the whole process, created on the first call; run_youtube_callback_listener clears
// it as its last step.
std::atomic<bool>& youtube_oauth_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

Result<std::string> await_youtube_callback(platform::TcpListener listener, std::string_view redirect_uri,
                                           std::string_view expected_state, std::chrono::milliseconds wait) {
  const auto [base, expected_path] = split_redirect(redirect_uri);
  // A steady clock keeps the wait the same length when the system time is changed.
  const Clock::time_point deadline = Clock::now() + wait;
  std::vector<Pending> pending;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(std::string(kAuthorizationTimedOut));
    // Waits at most one slice so that connections already open are read again soon; with 10 ms
    // left it waits 10, not 25.
    auto accepted = listener.accept_within_ms(static_cast<int>(std::min<long long>(left, kPollSliceMs)));
    if (!accepted) return fail(std::string(kListenerFailed) + accepted.error());
    if (*accepted) {
      if (pending.size() == kMaxOpenConnections) pending.erase(pending.begin());
      pending.push_back(Pending{std::move(**accepted), {}, false});
    }
    for (auto it = pending.begin(); it != pending.end();) {
      // A peer that closed after sending something is kept and still judged by what it sent.
      if (!read_arrived(*it) || (it->closed && it->bytes.empty())) {
        it = pending.erase(it);  // a reset, or closed without a request
        continue;
      }
      if (!request_complete(*it)) {
        ++it;
        continue;
      }
      it->connection.set_timeouts_ms(kAnswerSendTimeoutMs, kAnswerSendTimeoutMs);
      const std::optional<std::string> target = request_target(it->bytes);
      // A request line without a target gives an empty path, which cannot match because the
      // expected path is at least "/". The view points into target, so target must outlive it.
      const std::string_view path = target ? std::string_view(*target).substr(0, target->find('?')) : "";
      if (path != expected_path) {
        (void)it->connection.write_all(
            http_answer("HTTP/1.1 404 Not Found", html_page("Not found", "This address is not used by Quorvane.")));
        it = pending.erase(it);
        continue;
      }
      // A request that does not carry the pending state (a stray page, an old
      // tab) must not end the one wait the real redirect will meet.
      const std::optional<std::string> state = query_param_value(*target, "state");
      if (!expected_state.empty() &&
          !(state && publishing_store::constant_time_equal(*state, expected_state))) {
        (void)it->connection.write_all(http_answer(
            "HTTP/1.1 400 Bad Request",
            html_page("YouTube connection failed",
                      "This page does not belong to the YouTube connection Quorvane is waiting for. "
                      "Finish the connection in the browser window Quorvane opened, or start it again from Quorvane.")));
        it = pending.erase(it);
        continue;
      }
      // A redirect without a code also ends the wait and is returned; only the page shown in the
      // browser differs.
      const bool has_code = has_query_parameter(*target, "code");
      const std::string body =
          has_code ? html_page("YouTube connected", "YouTube is connected. You can return to Quorvane.")
                   : html_page("YouTube connection failed",
                               "Quorvane could not complete YouTube authorization. Return to Quorvane and try again.");
      // Unlike the 404 and 400 answers, a failed write here ends the call with its error.
      QV_TRY(it->connection.write_all(http_answer("HTTP/1.1 200 OK", body)));
      return std::string(base) + *target;
    }
  }
}

void run_youtube_callback_listener(std::shared_ptr<PublishingStore> store, platform::TcpListener listener,
                                   std::string redirect_uri, const CompleteOAuth& complete,
                                   std::chrono::milliseconds wait) {
  // Starts as a failure, so only a successful completion can skip the cleanup below.
  Result<YoutubeAccount> outcome = fail(std::string());
  try {
    // The state is read once, before the wait, so a pending request stored later does not change
    // what this listener accepts.
    const auto pending = publishing_store::publishing_settings_snapshot(*store).youtubePendingOauth;
    auto url = await_youtube_callback(std::move(listener), redirect_uri, pending ? pending->state : "", wait);
    outcome = url ? complete(*store, *url) : Result<YoutubeAccount>(fail(std::move(url).error()));
  } catch (const std::exception& error) {
    outcome = fail(std::string(error.what()));
  }
  if (!outcome) {
    std::cerr << kLoopbackFailed << outcome.error() << '\n' << std::flush;
    // Only the pending request changes, so settings saved meanwhile stay.
    if (store->update_data([](StoreData& d) { d.settings.youtubePendingOauth.reset(); })) {
      (void)publishing_store::persist_publishing_store(*store);
    }
  }
  // Cleared after the cleanup: were it cleared earlier, a connection started on seeing it clear
  // could have its new pending request reset above.
  youtube_oauth_in_progress().store(false);
}

}  // namespace qv::app::youtube_publish
