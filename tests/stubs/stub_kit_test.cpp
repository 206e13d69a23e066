/*
 * Checks the scripted stub server from the client's side, over real loopback connections. The
 * first two tests script answers, request them through fetch() and compare what arrives; the first
 * also reads back the recorded requests. The order of the fetches matters, since a plain answer is
 * used up by the request that gets it. The last test talks over a raw socket so that it controls
 * which side closes first, then binds the port itself.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorvane_test/stub_server.h"

namespace {
using nlohmann::json;
using qv::test::StubOptions;
using qv::test::StubServer;

struct Reply {
  long status = 0;
  std::string body;
  CURLcode code = CURLE_OK;
};

// libcurl may deliver one body in several pieces, so each is appended; returning any other count
// would abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Reply fetch(const std::string& url, const std::string* post = nullptr) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // "*" bypasses proxies for every host, so a proxy set in the environment can't divert the
  // loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // This also turns the request into a POST. libcurl keeps only the pointer, so `post` must live
  // until the transfer ends.
  if (post != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(StubKit, AnswersInOrderRoutesByMarkerAndRecordsRequests) {
  StubServer stub(StubOptions{.answers = json::array({
                                  {{"match", {{"contains", "marker-b"}}}, {"status", 201}, {"body", "routed"}},
                                  {{"status", 503}, {"body", "first"}},
                                  {{"status", 200}, {"body_json", {{"ok", true}}}},
                              })});
  std::string routed_body = "x marker-b y";
  Reply routed = fetch(stub.base_url() + "/v1/chat", &routed_body);
  EXPECT_EQ(routed.status, 201);
  EXPECT_EQ(routed.body, "routed");
  // The routed request used only its own entry, so the first unmatched answer, 503, is still
  // waiting.
  EXPECT_EQ(fetch(stub.base_url() + "/a?q=1").status, 503);
  Reply second = fetch(stub.base_url() + "/b");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(json::parse(second.body), (json{{"ok", true}}));
  Reply none = fetch(stub.base_url() + "/c");
  EXPECT_EQ(none.status, 599);
  EXPECT_EQ(none.body, "no scripted answer");

  auto requests = stub.requests();
  // Four fetches, four records: the one that found no scripted answer counts too.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], routed_body);
  EXPECT_EQ(requests[1]["path"], "/a");
  EXPECT_EQ(requests[1]["query"], "q=1");
  EXPECT_FALSE(qv::test::recorded_header(requests[1], "host").empty());
}

TEST(StubKit, NewScriptAndCutBody) {
  StubServer stub;
  stub.set_script(json::array({{{"body", "0123456789"}, {"cut_after", 4}}, {{"repeat", true}, {"body", "again"}}}));
  Reply cut = fetch(stub.base_url() + "/file");
  // Four of ten bytes arrive before the connection ends, so curl reports a partial file yet keeps
  // "0123".
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "0123");
  EXPECT_EQ(fetch(stub.base_url() + "/x").body, "again");
  EXPECT_EQ(fetch(stub.base_url() + "/x").body, "again");
}

// The real model servers listen with SO_REUSEPORT and without SO_REUSEADDR:
// a connection a stand-in closed first, waiting out TIME_WAIT on the fixed
// port, must not keep the real server that follows from binding it.
TEST(StubKit, ConnectionsItClosedLeaveItsPortToAServerThatOnlyReusesPorts) {
  auto stub = std::make_unique<StubServer>();
  const int port = stub->port();
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const std::string request = "GET /health HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    // Reading to the end lets the stub close first, which puts TIME_WAIT on its side of the
    // connection.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }  // an HTTP/1.0 answer ends with the stub closing the connection
    ::close(fd);
  }
  // The stub's own listener must be gone before the bind below, which is why the port was saved
  // earlier.
  stub.reset();

  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT, unlike ASSERT, doesn't return, so the socket is closed even when the bind fails.
  EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "errno " << errno;
  ::close(server);
}

}  // namespace
