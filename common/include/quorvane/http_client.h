// The shared HTTP client: the one way the application and the update helper
// talk HTTP. A thin layer over libcurl's easy interface: a Request in, a
// Response (status, headers, body) out, failures as values carrying the
// system's exact texts.
//
// Owns: the libcurl set-up every request gets (only http and https, also on
// redirects; proxy mode; connect and overall time limits; no signals;
// sockets closed on exec, so a program this process starts never holds its
// connections), the check of header names and values, the body size cap,
// streaming of the body
// to a callback, uploads from memory, a file, a reader or a multipart form,
// the cancel hook, the standard reason phrases and the status error texts.
// Does not own: what a caller does with a status (retries, status errors are
// built by the caller with status_error_text), JSON decoding, client caches by
// proxy mode (the application keeps those), logging (nothing is logged here).
//
// Usage:
//   auto client = qv::http::Client::create({.proxy = qv::http::ProxyMode::system,
//                                           .connect_timeout = std::chrono::seconds(3)});
//   if (!client) return qv::fail(client.error().text);
//   qv::http::Request req{.method = "POST", .url = base + "/v1/chat/completions",
//                         .headers = {{"Content-Type", "application/json"}},
//                         .body = payload};
//   QV_TRY_ASSIGN(auto response, (*client)->send(req));   // Error converts to its text
//   if (!response.ok()) return qv::fail(qv::http::status_error_text(response.status, req.url));
//
//   Streaming download: set on_head (look at the status before any body byte;
//   return false to stop without reading the body) and on_body (each chunk as
//   it arrives; return false to stop). The response then carries no body.
//
// Thread rules: a Client is immutable after create() and send() may be called
// from any number of threads at once; it keeps a pool of libcurl handles so
// later requests to the same host reuse connections. Callbacks of a Request
// run on the thread that called send(), before send() returns; they must not
// throw. send() blocks until the request ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

// "system": the proxies of the environment as libcurl reads them (http_proxy,
// https_proxy, all_proxy, no_proxy and the upper-case forms but HTTP_PROXY),
// except for this machine: a loopback host (is_loopback_host), also one a
// redirect leads to, is always reached directly. "none": never a proxy, the
// environment is ignored.
enum class ProxyMode { system, none };

enum class ErrorKind {
  builder,    // the request could not be made: URL, scheme, header, upload file
  connect,    // no connection (refused, unresolved host, TLS handshake)
  timeout,    // a connect or overall time limit, or the stall limit, ran out
  send,       // any other failure before the answer's body
  redirect,   // a redirect to another scheme, or too many redirects
  body,       // the answer's body broke off after its head arrived
  too_large,  // the body grew past Request::max_body_bytes
  cancelled,  // the cancel hook, on_head or on_body stopped the request
};

// A failure as a value. `text` is the system's own text, exactly as callers
// pass it on; `detail` is libcurl's description of the cause (for logs and
// for callers that show "<text>: <detail>"), empty when there is none.
struct Error {
  ErrorKind kind = ErrorKind::send;
  std::string text;
  std::string detail;

  // `text`, then ": " and `detail` when there is one.
  [[nodiscard]] std::string with_detail() const;
  // Lets QV_TRY / QV_TRY_ASSIGN pass an Error up as its text.
  operator std::string() const { return text; }  // NOLINT(google-explicit-constructor)
};

template <typename T>
using HttpResult = std::expected<T, Error>;

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body: a text field (`value`) or a file
// streamed from disk (`file` set; `file_name` and `content_type` as sent).
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::filesystem::path> file;
  std::string file_name;
  std::string content_type;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final answer only, in arrival order
  std::string body;             // empty when the body was streamed or skipped
  std::string url;              // the final URL after redirects

  [[nodiscard]] bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE, ...
  std::string url;             // http:// or https:// only
  std::vector<Header> headers;

  // The body: at most one of these four. None of them: no body.
  std::string body;
  std::optional<std::filesystem::path> upload_file;  // streamed from disk, size from the file
  // Fills the buffer and answers the count written, 0 at the end. upload_size
  // is sent as Content-Length when known (else chunked transfer).
  std::function<std::size_t(std::span<char> buffer)> upload_reader;
  std::optional<std::uint64_t> upload_size;
  std::vector<FormPart> form;  // multipart/form-data

  // Per-request limits; zero means the client's setting.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
  // Stall limit: fail with a timeout when fewer than stall_min_bytes_per_sec
  // arrive or leave during stall_time (zero: no stall limit).
  std::chrono::seconds stall_time{0};
  std::uint32_t stall_min_bytes_per_sec = 1;

  // Collected bodies larger than this fail with ErrorKind::too_large (zero: no
  // cap). Not applied to a streamed body.
  std::uint64_t max_body_bytes = 0;

  // Called once when the final answer's head is known, before its first body
  // byte (or at the end for an empty body). Return false to skip the body:
  // send() then answers the Response with its status and headers.
  std::function<bool(const Response& head)> on_head;
  // Receives the body chunk by chunk instead of Response::body. Return false
  // to stop: send() fails with ErrorKind::cancelled.
  std::function<bool(std::string_view chunk)> on_body;
  // The largest chunk handed to on_body (the receive buffer); zero: the
  // library's default (16 KiB). At most 512 KiB.
  std::size_t receive_buffer_bytes = 0;
  // Polled while the request runs (several times a second); true aborts it
  // with ErrorKind::cancelled.
  std::function<bool()> cancel;
  // Send `headers` and nothing of libcurl's or the client's own beside them:
  // no User-Agent, Accept or default Content-Type (the framing headers a body
  // needs, Host and Content-Length, still go out). For hosts that sign or
  // check exactly the headers they named.
  bool only_given_headers = false;
};

struct ClientOptions {
  ProxyMode proxy = ProxyMode::none;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds timeout{0};  // whole request; zero: none
  bool follow_redirects = true;
  long max_redirects = 10;
  std::string user_agent = "Quorvane";
  // Redirects may lead to https only (else to http or https).
  bool redirects_https_only = false;
};

class Client {
 public:
  // A client with these settings; fails with "builder error" when libcurl
  // cannot be initialised.
  [[nodiscard]] static HttpResult<std::shared_ptr<Client>> create(ClientOptions options = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] const ClientOptions& options() const { return options_; }

  // Sends one request and waits for the whole answer. Any HTTP status is a
  // Response (the caller decides what a status means). Failures:
  //   builder   "builder error for url (<url>)" (detail: what is wrong),
  //             "invalid HTTP header name", "invalid HTTP header value for <name>",
  //             "failed to open upload file: <os text>"
  //   connect, timeout, send
  //             "error sending request for url (<url>)"
  //   redirect  "error following redirect for url (<url>)"
  //   body      "error reading response body for url (<url>)"
  //   too_large "response body is larger than <n> bytes for url (<url>)"
  //   cancelled "request cancelled for url (<url>)"
  [[nodiscard]] HttpResult<Response> send(const Request& request) const;

  struct Impl;

 private:
  explicit Client(ClientOptions options);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

// Sets libcurl's (and its TLS library's) process-wide state up, once; false
// when that fails (Client::create then fails with "builder error"). A
// program calls it from its main thread before it starts others, so the
// set-up's per-thread state belongs to the main thread and not to a worker
// that may still run when the process exits. Client::create calls it too.
bool init_process_state();

// The standard reason phrase of an HTTP status ("Not Found"), or
// "<unknown status code>" when the code has none.
[[nodiscard]] std::string_view reason_phrase(int status);

// "<status> <reason phrase>", e.g. "429 Too Many Requests".
[[nodiscard]] std::string status_text(int status);

// The text of an error status: "HTTP status client error (404 Not Found) for
// url (<url>)" for 4xx, "HTTP status server error (...)" for 5xx; other
// statuses give "HTTP status error (...)".
[[nodiscard]] std::string status_error_text(int status, std::string_view url);

// The text for a body that could not be decoded (not JSON, not UTF-8).
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// The parts of an absolute URL as libcurl's parser reads it: the scheme and
// the host in lower case, an IPv6 host in its square brackets. Any scheme
// parses; `host` is empty for a URL without one (file:///x). None when the
// text is not a URL.
struct UrlParts {
  std::string scheme;
  std::string host;
};
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view text);

// True for a URL whose host is this machine: localhost, 127.0.0.0/8 or [::1].
[[nodiscard]] bool is_loopback_host(std::string_view host);

// The same machine as proxy exceptions, in no_proxy's forms: what "system"
// proxy mode and the web view always reach directly.
inline constexpr std::array<std::string_view, 3> kLoopbackProxyExceptions = {"localhost", "127.0.0.0/8", "::1"};

// True when `name` is a valid header name (a non-empty HTTP token) and when
// `value` holds no CR, LF or NUL.
[[nodiscard]] bool valid_header_name(std::string_view name);
[[nodiscard]] bool valid_header_value(std::string_view value);

}  // namespace qv::http
