/*
 * Drives a running PlaybackServer over real loopback sockets and checks its raw HTTP replies. The
 * fixture gives each test a fresh server and a 1000-byte clip; a test registers the clip, takes
 * the token from the end of the URL and requests /media/ plus that token through get(), which
 * wraps exchange(). exchange() reads to the end of the stream, so the checks depend on the server
 * closing the connection after its reply. The last two tests add client threads of their own to
 * fill the connection slots and to watch the count of open connections return to zero.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "playback_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;

// Sends raw bytes (optionally closing its side) and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view request, bool close_write = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Not an empty string, because the endless-head check takes an empty reply to mean that the
    // server closed without answering.
    return "connect failed";
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // The server may close while a long request is still being sent; without MSG_NOSIGNAL that
    // would raise SIGPIPE and end the whole test process. A send may also take only part of the
    // data, hence the loop.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send only ends the sending: a reply that came before the close is still read below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Closes only the sending half, so the server sees the end of its input while its reply can
  // still come back.
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Both helpers need a reply with a blank line. The + 4 keeps that separator in the head and out of
// the body; with no separator, npos + 4 wraps round to 3 and the split falls after the third
// character.
std::string head_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

class PlaybackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PlaybackServer::start();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
    // server_.
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    // The upper-case extension is deliberate input: the reply must still say video/quicktime.
    file_ = dir_.path() / "clip.MOV";
    std::ofstream out(file_, std::ios::binary);
    // Each byte tells its offset modulo 251: offset 100 holds 100, offset 251 holds 0 again. A
    // body that starts at the wrong place therefore shows in its first byte.
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 251));
  }
  // Registers the clip on every call, so calling it again after the file was replaced also renews
  // the registration.
  std::string token() {
    auto url = server_->register_playback_file(file_);
    EXPECT_TRUE(url) << url.error();
    return url->substr(url->rfind('/') + 1);
  }
  // Each header passed in must end with its own CRLF, since the blank line that ends the head is
  // added straight after them.
  std::string get(const std::string& target, const std::string& headers = "", const char* method = "GET") {
    return exchange(server_->port(), std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  }

  // Members are destroyed in reverse order, so the server pointer is released before the directory
  // object that holds its files.
  test::ScratchDir dir_{"playback"};
  fs::path file_;
  std::shared_ptr<PlaybackServer> server_;
};

TEST_F(PlaybackServerTest, RangesAreAnsweredByteExact) {
  const std::string media = "/media/" + token();
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t body_bytes;
  };
  // Both ends of a range are inclusive, so 100-199 is 100 bytes. An end past the file is cut to
  // 999, and a suffix counts back from the size: -100 starts at 1000 - 100 = 900, while -5000
  // covers the whole file. Lists, a capitalised unit and ranges that select nothing are expected
  // to give 416 with the size alone.
  const Case cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", 1000},        {"bytes=100-199", 206, "bytes 100-199/1000", 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 100}, {"bytes=-100", 206, "bytes 900-999/1000", 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 1000},     {"bytes=+5-9", 206, "bytes 5-9/1000", 5},
      {"bytes=1000-", 416, "bytes */1000", 0},            {"bytes=200-100", 416, "bytes */1000", 0},
      {"bytes=-0", 416, "bytes */1000", 0},               {"bytes=-", 416, "bytes */1000", 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0},          {"Bytes=0-1", 416, "bytes */1000", 0},
      {"bytes=abc", 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // The header name is sent in capitals to check that it is matched without regard to case.
    const std::string reply = get(media, std::string("RANGE: ") + c.range + "\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << reply;
    EXPECT_NE(head_of(reply).find(std::string("\r\nContent-Range: ") + c.content_range + "\r\n"), std::string::npos);
    EXPECT_EQ(body_of(reply).size(), c.body_bytes);
    // Checks both directions: a 416 must have no Content-Type and a 206 must have one.
    EXPECT_EQ(c.status == 416, head_of(reply).find("Content-Type") == std::string::npos);
  }
  const std::string partial = get(media, "Range: bytes=100-199\r\n");
  EXPECT_EQ(head_of(partial),
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nAccept-Ranges: bytes\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Range\r\n"
            "Access-Control-Expose-Headers: Accept-Ranges, Content-Length, Content-Range\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nContent-Type: video/quicktime\r\n"
            "Content-Range: bytes 100-199/1000\r\n\r\n");
  EXPECT_EQ(static_cast<unsigned char>(body_of(partial)[0]), 100u);
  // A blank before the colon is no Range header: the whole file.
  EXPECT_TRUE(get(media, "Range : bytes=0-1\r\n").starts_with("HTTP/1.1 200 OK"));
}

TEST_F(PlaybackServerTest, MethodsTargetsAndHeads) {
  const std::string media = "/media/" + token();
  const std::string full = get(media + "?t=5");
  EXPECT_TRUE(full.starts_with("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"));
  EXPECT_EQ(body_of(full).size(), 1000u);
  // Compares the entire HEAD reply, so it must announce the same Content-Length of 1000 as GET and
  // carry no body after it.
  EXPECT_EQ(get(media, "", "HEAD"), head_of(full));
  std::string upper = media;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    const char* method;
    const char* status_line;
  };
  // substr(7) drops the seven characters of the prefix, leaving only the upper-cased token.
  const Case cases[] = {{"/media/", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/other", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/MEDIA/" + upper.substr(7), "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/media/%41", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {media, "POST", "HTTP/1.1 405 Method Not Allowed\r\n"},
                        {"/anything", "OPTIONS", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method);
    EXPECT_TRUE(get(c.target, "", c.method).starts_with(c.status_line));
  }
  EXPECT_TRUE(exchange(server_->port(), "GET /media/x HTTP/1.1", true).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // An endless head is closed without a reply.
  EXPECT_EQ(exchange(server_->port(), "GET " + media + " HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n"), "");
}

TEST_F(PlaybackServerTest, RegistrationSharesTokensAndRefusesNonFiles) {
  auto first = server_->register_playback_file(file_);
  auto relative_form = server_->register_playback_file(dir_.path() / "." / "clip.MOV");
  fs::create_symlink(file_, dir_.path() / "link.mp4");
  auto through_link = server_->register_playback_file(dir_.path() / "link.mp4");
  ASSERT_TRUE(first && relative_form && through_link);
  EXPECT_EQ(*first, *relative_form);
  EXPECT_EQ(*first, *through_link);
  EXPECT_TRUE(first->starts_with("http://127.0.0.1:" + std::to_string(server_->port()) + "/media/"));
  // Counts the characters after the last slash, which is the length of the token.
  EXPECT_EQ(first->size() - first->rfind('/') - 1, 32u);
  std::ofstream(dir_.path() / "other.webm") << "x";
  EXPECT_NE(*server_->register_playback_file(dir_.path() / "other.webm"), *first);
  EXPECT_EQ(server_->register_playback_file(dir_.path()).error(), "Video file not found");
  EXPECT_EQ(server_->register_playback_file(dir_.path() / "missing.mp4").error(),
            "Cannot access video for playback: No such file or directory (os error 2)");
  EXPECT_EQ(video_content_type("a.WEBM"), "video/webm");
  EXPECT_EQ(video_content_type("a"), "video/mp4");
}

TEST_F(PlaybackServerTest, OnlyTheRegisteredFileIsServed) {
  const std::string media = "/media/" + token();
  EXPECT_TRUE(get(media).starts_with("HTTP/1.1 200 OK"));
  // Another file renamed into its place, then the name gone: 404, no bytes of
  // whatever is at the path now.
  std::ofstream(dir_.path() / "other.mp4") << "someone else's bytes";
  // The path still exists after the rename but names a different file, so a server that checked
  // only the path would go on answering 200.
  fs::rename(dir_.path() / "other.mp4", file_);
  // 24 characters are exactly this status line with its CRLF.
  EXPECT_EQ(get(media).substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(body_of(get(media, "Range: bytes=0-3\r\n")), "");
  fs::remove(file_);
  EXPECT_TRUE(get(media).starts_with("HTTP/1.1 404 Not Found\r\n"));
  // Registering the path again vouches for the file there now, under the same token.
  std::ofstream(file_) << "rendered anew";
  // token() registers the path anew, which is what makes the next request succeed; the new content
  // has to be written before it.
  EXPECT_EQ(token(), media.substr(7));
  EXPECT_EQ(body_of(get(media)), "rendered anew");
}

// Clients that send their head one byte every second never finish it; each
// is dropped 5 s after its accept, so a normal request waiting behind a full
// house is answered soon after, not when the slow ones give up.
TEST_F(PlaybackServerTest, SlowHeadsLoseTheirSlotAfterTheDeadline) {
  const std::string media = "/media/" + token();
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::vector<std::thread> slow;
  // One slow client for each slot, so the normal request finds none free.
  for (std::size_t i = 0; i < kMaxPlaybackConnections; ++i) {
    slow.emplace_back([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(server_->port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // More than 100 bytes at one a second, with no blank line at the end: the head cannot be
        // completed within the test's time.
        const std::string head = "GET " + media + " HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
        for (std::size_t n = 0; n < head.size() && !stop; ++n) {
          if (::send(fd, head.data() + n, 1, MSG_NOSIGNAL) != 1) break;
          // A second between bytes, watching for the server to close.
          pollfd watch{fd, POLLIN, 0};
          char byte = 0;
          // A poll that times out means the connection is still open and the next byte is due.
          // Readable with recv at 0 or below means the server closed or reset it, which counts as
          // a drop.
          if (::poll(&watch, 1, 1000) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
            ++dropped;
            break;
          }
        }
      }
      ::close(fd);
    });
  }
  while (server_->active_connections() < kMaxPlaybackConnections) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken only once all slots are occupied, so the wait measured is that of a request facing a
  // full server.
  const auto asked = std::chrono::steady_clock::now();
  std::string reply;
  std::thread normal([&] { reply = get(media, "Range: bytes=0-9\r\n"); });
  // The stop flag lets the test end on a server without a deadline too.
  while (reply.empty() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Read before waiting for the remaining drops, so that they do not count towards the reply's
  // time.
  const auto waited = std::chrono::steady_clock::now() - asked;
  while (dropped < static_cast<int>(kMaxPlaybackConnections) &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Must come before the joins: a client still sending sees it after its current poll, about a
  // second at most, and closes its socket.
  stop = true;
  normal.join();
  for (auto& t : slow) t.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 206 Partial Content")) << reply;
  // The 5 s deadline plus 3 s of slack.
  EXPECT_LT(waited, std::chrono::seconds(8));
  EXPECT_EQ(dropped.load(), static_cast<int>(kMaxPlaybackConnections));
}

TEST_F(PlaybackServerTest, ManyConcurrentClientsLeaveNoThreadBehind) {
  const std::string request = "GET /media/" + token() + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n";
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&] {
      if (exchange(server_->port(), request).starts_with("HTTP/1.1 206")) ++ok;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok.load(), 200);
  // A client can see its connection close before the server has lowered its count, so the count
  // gets up to 100 x 20 ms = 2 s to reach zero.
  for (int i = 0; i < 100 && server_->active_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_->active_connections(), 0u);
}

}  // namespace
}  // namespace qv::app
