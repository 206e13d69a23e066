// The shared HTTP client against loopback stubs: request shape, the refusals
// (schemes, headers, redirects), streaming, limits, uploads and proxy modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/http_client.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::http {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using qv::test::StubOptions;
using qv::test::StubServer;

// Turns a failed creation into an exception, which ends the test with the error text and lets
// callers use the client without checking it.
std::shared_ptr<Client> make_client(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error().text);
  return *client;
}

StubServer stub_with(json answers) { return StubServer(StubOptions{.answers = std::move(answers)}); }

TEST(HttpStatusText, ReasonPhrasesAndStatusErrors) {
  // The wording follows the range of the code: 4xx is a client error, 5xx a server error, and the
  // other codes here get neither word. 499 and 599 have no reason phrase but are still classed by
  // their range.
  struct Case {
    int status;
    const char* status_text;
    const char* error_text;
  } const cases[] = {
      {200, "200 OK", "HTTP status error (200 OK) for url (http://h/x)"},
      {206, "206 Partial Content", "HTTP status error (206 Partial Content) for url (http://h/x)"},
      {404, "404 Not Found", "HTTP status client error (404 Not Found) for url (http://h/x)"},
      {429, "429 Too Many Requests", "HTTP status client error (429 Too Many Requests) for url (http://h/x)"},
      {503, "503 Service Unavailable", "HTTP status server error (503 Service Unavailable) for url (http://h/x)"},
      {599, "599 <unknown status code>", "HTTP status server error (599 <unknown status code>) for url (http://h/x)"},
      {499, "499 <unknown status code>", "HTTP status client error (499 <unknown status code>) for url (http://h/x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text(c.status), c.status_text);
    EXPECT_EQ(status_error_text(c.status, "http://h/x"), c.error_text);
  }
}

// The one rule for "this machine", as the host of a parsed address (which
// writes 127.1 as 127.0.0.1, as the client then connects).
TEST(LoopbackHost, OnlyLocalhostTheV6LoopbackAndDottedAddressesOf127) {
  // The false rows are mostly near misses: names that begin with 127. or localhost, an octet of
  // 256, an empty octet, and an address in the user part, where the real host is svc.example.
  // Taking one of these for this machine would give a foreign host the treatment meant for local
  // ones.
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8080/x", true}, {"http://LOCALHOST/", true},        {"http://[::1]:80/x", true},
      {"http://127.0.0.1/", true},       {"http://127.255.10.2:9/", true},    {"http://127.evil.example/", false},
      {"http://127.0.0.1.example.com/", false}, {"http://127.1/", true},     {"http://127.0.0.256/", false},
      {"http://127..0.1/", false},       {"http://128.0.0.1/", false},        {"http://10.0.0.1/", false},
      {"http://127.0.0.1@svc.example/", false}, {"http://[::2]/", false},    {"http://localhost.example/", false},
  };
  for (const auto& [url, local] : cases) {
    const auto parts = qv::http::parse_url(url);
    // The refused hosts must parse too, so that their false comes from the loopback rule and not
    // from the parser.
    ASSERT_TRUE(parts) << url;
    EXPECT_EQ(qv::http::is_loopback_host(parts->host), local) << url;
  }
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  StubServer stub = stub_with(json::array(
      {{{"status", 201}, {"headers", {{"X-Answer", "yes"}}}, {"body", "created"}}}));
  auto client = make_client();
  auto response = client->send(Request{.method = "POST",
                                       .url = stub.base_url() + "/v1/items?x=1",
                                       .headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}},
                                       .body = R"({"a":1})"});
  ASSERT_TRUE(response) << response.error().with_detail();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "created");
  // Sent as X-Answer and asked for as x-answer: the lookup ignores case.
  EXPECT_EQ(response->header("x-answer"), "yes");
  EXPECT_EQ(response->url, stub.base_url() + "/v1/items?x=1");
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/items?x=1");
  EXPECT_EQ(requests[0]["body"], R"({"a":1})");
  EXPECT_EQ(qv::test::recorded_header(requests[0], "content-type"), "application/json");
  // libcurl drops a header handed to it as a bare "Name:", so an empty value reaches the server
  // only if the client passes it in the special form. The raw list is searched for the name and
  // the empty value together.
  bool saw_empty = false;
  for (const auto& h : requests[0]["headers"]) saw_empty |= h[0] == "X-Empty" && h[1] == "";
  EXPECT_TRUE(saw_empty);
}

TEST(HttpClient, RefusesBadUrlsAndHeadersBeforeSending) {
  StubServer stub = stub_with(json::array());
  auto client = make_client();
  const std::string url = stub.base_url() + "/x";
  // A line break in a name or value would start a new header line, hence the refusals. The NUL row
  // gives its length, 3, because a plain literal would end at the NUL and leave just "a". A bad
  // value is reported with the header's name but without the value; a bad name is not repeated at
  // all.
  struct Case {
    const char* name;
    Request request;
    const char* text;
    const char* detail;
  } const cases[] = {
      {"ftp scheme", Request{.url = "ftp://127.0.0.1/x"}, "builder error for url (ftp://127.0.0.1/x)",
       "URL scheme is not allowed"},
      {"file scheme", Request{.url = "file:///etc/passwd"}, "builder error for url (file:///etc/passwd)",
       "URL scheme is not allowed"},
      {"CR in value", Request{.url = url, .headers = {{"X-A", "a\rb"}}}, "invalid HTTP header value for X-A", ""},
      {"LF in value", Request{.url = url, .headers = {{"X-A", "a\nX-B: b"}}}, "invalid HTTP header value for X-A", ""},
      {"NUL in value", Request{.url = url, .headers = {{"X-A", std::string("a\0b", 3)}}},
       "invalid HTTP header value for X-A", ""},
      {"LF in name", Request{.url = url, .headers = {{"X-A\nX-B", "b"}}}, "invalid HTTP header name", ""},
      {"empty name", Request{.url = url, .headers = {{"", "b"}}}, "invalid HTTP header name", ""},
      {"colon in name", Request{.url = url, .headers = {{"X-A: c", "b"}}}, "invalid HTTP header name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client->send(c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::builder);
    EXPECT_EQ(response.error().text, c.text);
    EXPECT_EQ(response.error().detail, c.detail);
  }
  // The header cases use the stub's own address, so an empty list shows that they were refused
  // before anything was sent.
  EXPECT_TRUE(stub.requests().empty());
}

TEST(HttpClient, FollowsHttpRedirectsButNeverToOtherSchemes) {
  StubServer stub = stub_with(json::array({
      {{"match", {{"path", "/old"}}}, {"status", 302}, {"headers", {{"Location", "/new"}}}},
      {{"match", {{"path", "/new"}}}, {"body", "moved here"}, {"headers", {{"X-Final", "1"}}}},
      {{"match", {{"path", "/evil"}}}, {"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}},
      {{"match", {{"path", "/loop"}}}, {"status", 302}, {"headers", {{"Location", "/loop"}}}, {"repeat", true}},
  }));
  // With three hops allowed, /old needs one and succeeds, while /loop points back at itself and
  // runs into the limit.
  auto client = make_client(ClientOptions{.max_redirects = 3});

  auto followed = client->send(Request{.url = stub.base_url() + "/old"});
  ASSERT_TRUE(followed) << followed.error().with_detail();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  EXPECT_EQ(followed->url, stub.base_url() + "/new");
  EXPECT_EQ(followed->header("X-Final"), "1");  // only the final answer's headers
  EXPECT_FALSE(followed->header("Location"));

  // A forbidden target scheme and too many hops are reported alike, and the text names the address
  // first asked for, not the redirect's target.
  for (const char* path : {"/evil", "/loop"}) {
    SCOPED_TRACE(path);
    auto refused = client->send(Request{.url = stub.base_url() + path});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::redirect);
    EXPECT_EQ(refused.error().text, "error following redirect for url (" + stub.base_url() + path + ")");
  }
}

TEST(HttpClient, RedirectsCanBeHeldToHttps) {
  StubServer stub = stub_with(json::array({
      {{"match", {{"path", "/old"}}}, {"status", 302}, {"headers", {{"Location", "/new"}}}, {"repeat", true}},
      {{"match", {{"path", "/new"}}}, {"body", "plain http"}},
  }));
  // /old repeats because both clients ask for it. /new is answered once, which is enough as long
  // as the held client stops before it.
  auto held = make_client(ClientOptions{.redirects_https_only = true})->send(Request{.url = stub.base_url() + "/old"});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, ErrorKind::redirect);
  EXPECT_EQ(stub.requests().size(), 1U) << "the plain http target is never asked";
  // Without the option the same redirect to plain http is followed, so the refusal above is due to
  // the option alone.
  auto followed = make_client()->send(Request{.url = stub.base_url() + "/old"});
  ASSERT_TRUE(followed) << followed.error().with_detail();
  EXPECT_EQ(followed->body, "plain http");
}

TEST(HttpClient, OnlyGivenHeadersSendsNothingBesideThemButTheFraming) {
  StubServer stub = stub_with(json::array({{{"status", 200}, {"repeat", true}}}));
  // A User-Agent is configured on purpose: it must be missing from the requests below even though
  // the client has one.
  auto client = make_client(ClientOptions{.user_agent = "Quorvane-Test"});
  struct Case {
    const char* name;
    Request request;
    std::vector<std::string> expected;  // header names, lower case, sorted
  };
  std::vector<Case> cases;
  // Left to itself libcurl would add an Accept header, and a form Content-Type for a POST from
  // memory. Neither may appear, as the expected lists hold just the given headers, the host and
  // the length.
  cases.push_back({"POST from memory",
                   Request{.method = "POST", .url = stub.base_url() + "/a", .headers = {{"X-Goog-Sig", "s"}},
                           .body = "zip"},
                   {"content-length", "host", "x-goog-sig"}});
  cases.push_back({"PUT with its own Content-Type",
                   Request{.method = "PUT", .url = stub.base_url() + "/b",
                           .headers = {{"content-type", "application/zip"}}, .body = "zip"},
                   {"content-length", "content-type", "host"}});
  Request reader{.method = "PUT", .url = stub.base_url() + "/c"};
  bool read = false;
  // Hands out one byte, then 0 for the end. The flag is never reset, so this reader is good for a
  // single send.
  reader.upload_reader = [&](std::span<char> out) -> std::size_t {
    if (read) return 0;
    read = true;
    out[0] = 'z';
    return 1;
  };
  // The size must match what the reader delivers; knowing it beforehand is what allows a
  // Content-Length.
  reader.upload_size = 1;
  cases.push_back({"PUT from a reader", reader, {"content-length", "host"}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.only_given_headers = true;
    auto sent = client->send(c.request);
    ASSERT_TRUE(sent) << sent.error().with_detail();
    const auto recorded = stub.requests().back();
    std::vector<std::string> names;
    for (const auto& h : recorded["headers"]) {
      std::string name = h[0];
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      names.push_back(name);
    }
    // Sorted because the order on the wire does not matter here, only the set of names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }
  // Without the flag the client's own User-Agent goes out as before.
  ASSERT_TRUE(client->send(Request{.url = stub.base_url() + "/d"}));
  EXPECT_EQ(qv::test::recorded_header(stub.requests().back(), "User-Agent"), "Quorvane-Test");
}

// The client's connections are close-on-exec while a request is under way.
TEST(HttpClient, ConnectionsAreClosedOnExec) {
  StubServer stub = stub_with(json::array({{{"body", std::string(100000, 'x')}}}));
  int inet_sockets = 0;
  int inherited = 0;
  // The body callback runs while the connection is still open, so the process's own descriptors
  // can be examined at that moment. A child process started then would inherit each socket that
  // lacks the close-on-exec flag.
  auto answer = make_client()->send(Request{.url = stub.base_url() + "/f", .on_body = [&](std::string_view) {
    // Once a chunk has found a socket the later ones skip the scan, so no connection is counted
    // twice.
    if (inet_sockets != 0) return true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      // getsockname fails for whatever is not a socket, such as files and the descriptor of this
      // directory listing, and those are passed over.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
      if (address.ss_family != AF_INET && address.ss_family != AF_INET6) continue;
      ++inet_sockets;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++inherited;
    }
    return true;
  }});
  ASSERT_TRUE(answer) << answer.error().with_detail();
  // At least one connection must have been seen; otherwise the zero below would prove nothing.
  EXPECT_GE(inet_sockets, 1);
  EXPECT_EQ(inherited, 0);
}

TEST(HttpClient, StreamsTheBodyAndCanSkipItAfterTheHead) {
  std::string big(300000, 'x');
  // The repeating alphabet reveals chunks delivered in the wrong order, which equal bytes would
  // hide. 16384 is 4 more than a multiple of 26, for example, so two neighbouring blocks of that
  // size start with different letters.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // Neither answer has a match, so they are used in order: 206 for the first request, 200 for the
  // second.
  StubServer stub = stub_with(json::array({
      {{"status", 206}, {"body", big}, {"headers", {{"Content-Range", "bytes 0-299999/300000"}}}},
      {{"status", 200}, {"body", big}},
  }));
  auto client = make_client();

  std::string streamed;
  int head_status = 0;
  std::size_t chunks = 0;
  auto first = client->send(Request{.url = stub.base_url() + "/f",
                                    .on_head = [&](const Response& head) {
                                      head_status = head.status;
                                      // The head must be reported before the first body byte, so
                                      // that a caller can decide on the status before storing
                                      // anything.
                                      EXPECT_TRUE(streamed.empty());
                                      return true;
                                    },
                                    .on_body = [&](std::string_view chunk) {
                                      streamed += chunk;
                                      ++chunks;
                                      return true;
                                    }});
  ASSERT_TRUE(first) << first.error().with_detail();
  EXPECT_EQ(head_status, 206);
  EXPECT_EQ(first->status, 206);
  // With a body callback the bytes go there only, and the response's own body stays empty.
  EXPECT_TRUE(first->body.empty());
  EXPECT_EQ(streamed, big);
  // More than one call shows that the body was passed on as it arrived and not gathered first.
  EXPECT_GT(chunks, 1U);

  // A status the caller doesn't want: the head is answered, no body byte read.
  bool body_called = false;
  // Returning false from on_head ends the request as a success that has a status and no body.
  // Returning false from on_body is different: it ends in a cancelled error.
  auto skipped = client->send(Request{.url = stub.base_url() + "/f",
                                      .on_head = [](const Response& head) { return head.status == 206; },
                                      .on_body = [&](std::string_view) { return body_called = true; }});
  ASSERT_TRUE(skipped) << skipped.error().with_detail();
  EXPECT_EQ(skipped->status, 200);
  EXPECT_FALSE(body_called);
  EXPECT_TRUE(skipped->body.empty());
}

TEST(HttpClient, ABodyCutShortKeepsWhatArrivedAndFails) {
  StubServer stub = stub_with(json::array({{{"body", std::string(5000, 'z')}, {"cut_after", 1200}}}));
  auto client = make_client();
  std::string received;
  auto response = client->send(Request{.url = stub.base_url() + "/cut", .on_body = [&](std::string_view chunk) {
                                         received += chunk;
                                         return true;
                                       }});
  // The callback has already accepted 1200 of the 5000 bytes when the failure comes, so a caller
  // must look at the result before treating what it gathered as complete.
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::body);
  EXPECT_EQ(response.error().text, "error reading response body for url (" + stub.base_url() + "/cut)");
  EXPECT_FALSE(response.error().detail.empty());
  EXPECT_EQ(received, std::string(1200, 'z'));
}

TEST(HttpClient, LimitsAndCancellationEndTheRequest) {
  StubServer stub = stub_with(json::array({
      {{"match", {{"path", "/big"}}}, {"body", std::string(100, 'b')}, {"repeat", true}},
      {{"match", {{"path", "/slow"}}}, {"body", "late"}, {"delay_ms", 3000}, {"repeat", true}},
      {{"match", {{"path", "/drip"}}}, {"body", std::string(200, 'd')}, {"drip_ms", 20}, {"repeat", true}},
  }));
  auto client = make_client();
  const std::string base = stub.base_url();

  // The limit is inclusive: the same 100-byte body is refused at 10 and accepted at 100.
  auto capped = client->send(Request{.url = base + "/big", .max_body_bytes = 10});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ErrorKind::too_large);
  EXPECT_EQ(capped.error().text, "response body is larger than 10 bytes for url (" + base + "/big)");
  auto fits = client->send(Request{.url = base + "/big", .max_body_bytes = 100});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), 100U);

  // The stub waits 3000 ms, ten times the timeout. The text is the same as for a failed
  // connection, so only the kind tells a timeout apart.
  auto slow = client->send(Request{.url = base + "/slow", .timeout = 300ms});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::timeout);
  EXPECT_EQ(slow.error().text, "error sending request for url (" + base + "/slow)");

  std::atomic<std::size_t> seen{0};
  auto cancelled = client->send(Request{.url = base + "/drip",
                                        .on_body = [&](std::string_view chunk) {
                                          seen += chunk.size();
                                          return true;
                                        },
                                        .cancel = [&] { return seen.load() >= 3; }});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(cancelled.error().text, "request cancelled for url (" + base + "/drip)");
  EXPECT_LT(seen.load(), 200U);

  // Stopping from the body callback yields the same kind of error as the cancel callback.
  auto stopped = client->send(Request{.url = base + "/big", .on_body = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
}

TEST(HttpClient, ConnectionFailuresNameTheUrl) {
  std::string url;
  {
    // The stub is started only to learn a port that nothing listens on once it is gone.
    StubServer gone = stub_with(json::array());
    url = gone.base_url() + "/x";
  }  // the port is closed now
  auto client = make_client();
  auto response = client->send(Request{.url = url});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
  EXPECT_EQ(response.error().text, "error sending request for url (" + url + ")");
  // The plain text ends with the address and a bracket; the colon after it shows that the cause
  // was appended.
  EXPECT_NE(response.error().with_detail().find(url + "): "), std::string::npos);
}

TEST(HttpClient, UploadsFromAFileAReaderAndAForm) {
  qv::test::ScratchDir dir("http-upload");
  const auto file = dir.path() / "clip.bin";
  { std::ofstream(file, std::ios::binary) << "file-bytes-0123456789"; }
  StubServer stub = stub_with(json::array({{{"status", 200}, {"repeat", true}}}));
  auto client = make_client();
  const std::string base = stub.base_url();

  auto put = client->send(Request{.method = "PUT", .url = base + "/put", .upload_file = file});
  ASSERT_TRUE(put) << put.error().with_detail();

  std::string source = "streamed-body";
  std::size_t offset = 0;
  // Copies as much as fits and returns 0 once the source is used up: with a large buffer the 13
  // bytes go out in one call and the next returns 0. The offset is shared by reference and never
  // reset, so a second send would find nothing left.
  auto reader = [&](std::span<char> buffer) {
    std::size_t n = std::min(buffer.size(), source.size() - offset);
    std::copy_n(source.data() + offset, n, buffer.data());
    offset += n;
    return n;
  };
  auto post = client->send(Request{.method = "POST", .url = base + "/post", .upload_reader = reader,
                                   .upload_size = source.size()});
  ASSERT_TRUE(post) << post.error().with_detail();

  // One part comes from a file under a name of its own, the other is a plain value without a file
  // name or type.
  auto form = client->send(Request{.method = "POST",
                                   .url = base + "/form",
                                   .form = {{.name = "file", .file = file, .file_name = "audio.wav",
                                             .content_type = "audio/wav"},
                                            {.name = "model", .value = "base"}}});
  ASSERT_TRUE(form) << form.error().with_detail();

  // The file cannot be opened, so the request fails before the stub sees it; the count of three
  // below relies on that.
  auto missing = client->send(Request{.method = "PUT", .url = base + "/put", .upload_file = dir.path() / "none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "failed to open upload file: No such file or directory (os error 2)");

  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["body"], "file-bytes-0123456789");
  // The file holds 21 bytes, 11 up to the second hyphen and 10 digits.
  EXPECT_EQ(qv::test::recorded_header(requests[0], "Content-Length"), "21");
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], "streamed-body");
  const std::string form_body = requests[2]["body"];
  EXPECT_NE(qv::test::recorded_header(requests[2], "Content-Type").find("multipart/form-data; boundary="),
            std::string::npos);
  // The boundary is generated for each form, so the parts are searched for inside the body instead
  // of comparing it whole. The blank line must separate the part's headers from its content.
  EXPECT_NE(form_body.find("name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\n"
                           "file-bytes-0123456789"),
            std::string::npos);
  EXPECT_NE(form_body.find("name=\"model\"\r\n\r\nbase"), std::string::npos);
}

// "system" takes the environment's proxies, "none" never does. The proxy
// stub records what reaches it; a host that does not resolve shows the
// request can only have gone through the proxy.
TEST(HttpClient, ProxyModeSystemUsesTheEnvironmentAndNoneBypassesIt) {
  StubServer proxy(StubOptions{.script = "proxy_stub.py",
                               .answers = json::array({{{"match", {{"method", "GET"}}}, {"body", "via proxy"},
                                                        {"repeat", true}},
                                                       {{"match", {{"method", "CONNECT"}}}, {"status", 403},
                                                        {"repeat", true}}})});
  qv::test::EnvScope env;
  env.set("http_proxy", proxy.base_url());
  env.set("https_proxy", proxy.base_url());
  // Values inherited from the surrounding environment could bypass or replace the stub proxy, so
  // these are cleared. The lower-case names set above stay.
  for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"}) env.unset(name);

  auto system = make_client(ClientOptions{.proxy = ProxyMode::system, .connect_timeout = 3s});
  auto plain = system->send(Request{.url = "http://quorvane-proxy-test.invalid/page"});
  ASSERT_TRUE(plain) << plain.error().with_detail();
  EXPECT_EQ(plain->body, "via proxy");
  auto tunnelled = system->send(Request{.url = "https://quorvane-proxy-test.invalid/secure"});
  // The proxy answers CONNECT with 403, so failure is expected here; what matters is that the
  // tunnel was asked for.
  ASSERT_FALSE(tunnelled);  // the stub refuses the tunnel
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2U);
  // Plain http reaches a proxy with the full address as its target. For https the proxy sees only
  // the host and port, here the default 443.
  EXPECT_EQ(seen[0]["target"], "http://quorvane-proxy-test.invalid/page");
  EXPECT_EQ(seen[1]["method"], "CONNECT");
  EXPECT_EQ(seen[1]["target"], "quorvane-proxy-test.invalid:443");

  // The proxy variables are still set. This client ignores them and has to resolve the .invalid
  // name itself, which cannot succeed, so both requests fail to connect and the proxy's count
  // stays at 2.
  auto none = make_client(ClientOptions{.proxy = ProxyMode::none, .connect_timeout = 3s});
  for (const char* url : {"http://quorvane-proxy-test.invalid/page", "https://quorvane-proxy-test.invalid/x"}) {
    SCOPED_TRACE(url);
    auto direct = none->send(Request{.url = url});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, ErrorKind::connect);
  }
  EXPECT_EQ(proxy.requests().size(), 2U);
}

// A server on this machine is reached directly in "system" mode whatever
// proxies the environment names, also with no_proxy=localhost (which libcurl
// does not apply to 127.0.0.1) and after a redirect from elsewhere; another
// host still goes through the proxy. The proxy stub tells what reached it.
TEST(HttpClient, ProxyModeSystemReachesThisMachineDirectlyInEveryEnvironment) {
  StubServer local = stub_with(json::array({{{"body", "direct"}, {"repeat", true}}}));
  StubServer proxy(StubOptions{
      .script = "proxy_stub.py",
      .answers = json::array({{{"match", {{"path", "/to-this-machine"}}}, {"status", 302},
                               {"headers", {{"Location", local.base_url() + "/landed"}}}, {"repeat", true}},
                              {{"match", {{"method", "CONNECT"}}}, {"status", 403}, {"repeat", true}},
                              {{"body", "via proxy"}, {"repeat", true}}})});
  // The stub's port is needed on its own to address the same server under other spellings of this
  // machine.
  const std::string port = std::to_string(local.port());
  const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                               "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  // A null no_proxy leaves the variable unset, while "" sets it to an empty value; both forms
  // occur in an environment and both are tried.
  struct Case {
    const char* proxy_variable;
    const char* no_proxy;  // nullptr: unset
    // A URL of another host this environment sends through the proxy (nullptr:
    // none, libcurl never reads HTTP_PROXY).
    const char* remote;
  } const cases[] = {
      {"http_proxy", nullptr, "http://quorvane-proxy-test.invalid/page"},
      {"http_proxy", "localhost", "http://quorvane-proxy-test.invalid/page"},
      {"HTTP_PROXY", "localhost", nullptr},
      {"ALL_PROXY", nullptr, "http://quorvane-proxy-test.invalid/page"},
      {"ALL_PROXY", "localhost,.example.com", "http://quorvane-proxy-test.invalid/page"},
      {"all_proxy", "", "http://quorvane-proxy-test.invalid/page"},
      {"https_proxy", nullptr, "https://quorvane-proxy-test.invalid/page"},
      {"HTTPS_PROXY", "localhost", "https://quorvane-proxy-test.invalid/page"},
  };
  // Created once, before the variables change, so each send has to follow the environment as it is
  // at that moment.
  auto client = make_client(ClientOptions{.proxy = ProxyMode::system, .connect_timeout = 3s});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.proxy_variable) + " no_proxy=" + (c.no_proxy ? c.no_proxy : "(unset)"));
    qv::test::EnvScope env;
    // Clearing all eight names first leaves the case's own variable as the only proxy setting in
    // force.
    for (const char* name : names) env.unset(name);
    env.set(c.proxy_variable, proxy.base_url());
    if (c.no_proxy) env.set("no_proxy", c.no_proxy);
    // The proxy's record grows over all cases, so each case compares with the count at its start.
    const std::size_t proxied_before = proxy.requests().size();

    // Four spellings of one server: the address, the name in either case, and the short form
    // 127.1, which is read as 127.0.0.1.
    for (const std::string& url : {local.base_url() + "/x", "http://localhost:" + port + "/x",
                                  "http://LOCALHOST:" + port + "/x", "http://127.1:" + port + "/x"}) {
      SCOPED_TRACE(url);
      auto direct = client->send(Request{.url = url});
      ASSERT_TRUE(direct) << direct.error().with_detail();
      EXPECT_EQ(direct->body, "direct");
    }
    // https to this machine: the plain stub cannot shake hands, but no tunnel
    // through the proxy is asked for.
    auto secure = client->send(Request{.url = "https://127.0.0.1:" + port + "/x"});
    EXPECT_FALSE(secure);
    auto v6 = client->send(Request{.url = "http://[::1]:" + port + "/x"});
    (void)v6;  // the stub listens on IPv4 only; it only must not be proxied
    EXPECT_EQ(proxy.requests().size(), proxied_before) << "a request to this machine reached the proxy";

    if (c.remote == nullptr) continue;
    auto remote = client->send(Request{.url = c.remote});
    auto seen = proxy.requests();
    // Exactly one more request: the other host went through the proxy once, so the direct results
    // above are not due to a proxy setting that has no effect.
    ASSERT_EQ(seen.size(), proxied_before + 1) << "the other host did not go through the proxy";
    const std::string remote_url = c.remote;
    // An https address shows up as a CONNECT that the stub refuses, so there is no body to check
    // and the redirect part is skipped.
    if (remote_url.starts_with("https:")) {
      EXPECT_EQ(seen.back()["method"], "CONNECT");
      EXPECT_FALSE(remote);  // the stub refuses the tunnel
      continue;
    }
    ASSERT_TRUE(remote) << remote.error().with_detail();
    EXPECT_EQ(remote->body, "via proxy");
    // A redirect from there to this machine is followed directly.
    auto redirected = client->send(Request{.url = "http://quorvane-proxy-test.invalid/to-this-machine"});
    ASSERT_TRUE(redirected) << redirected.error().with_detail();
    EXPECT_EQ(redirected->body, "direct");
    EXPECT_EQ(redirected->url, local.base_url() + "/landed");
    // One request for the page and one for the redirecting address make two; a third would mean
    // that /landed was fetched through the proxy.
    EXPECT_EQ(proxy.requests().size(), proxied_before + 2) << "only the first hop goes through the proxy";
  }
  // A request meant for a proxy carries a full address as its target, a direct one just a path.
  // This catches proxy-style requests sent to the local server.
  for (const auto& r : local.requests()) EXPECT_NE(r["target"].get<std::string>().substr(0, 4), "http") << r;
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  StubServer stub = stub_with(json::array({{{"body", "ok"}, {"repeat", true}}}));
  // One client is shared by all threads without any lock in the test, so send() itself has to cope
  // with overlapping calls.
  auto client = make_client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        // Failures are only counted, not asserted, inside the threads; six threads with five
        // requests each must reach 30 in the end.
        auto r = client->send(Request{.url = stub.base_url() + "/p"});
        if (r && r->body == "ok") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
}

}  // namespace
}  // namespace qv::http
