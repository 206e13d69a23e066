#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "playback_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sends raw bytes (optionally closing its side) and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view request, bool close_write = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  const timeval patience{20, 0};  // a reply that never comes fails the test instead of hanging it
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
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

// A client with a small receive window (the server's send buffer is what
// fills) that has sent `request`.
int small_window_client(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = loopback(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

std::string head_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Clients that never finish, all driven by one thread: each either sends its
// head a byte a second or asks for a file and then reads a byte every ten
// seconds; a client the server drops connects again at once, as an attacker's
// would.
class SlowCrowd {
 public:
  enum class Kind { kTricklingHeads, kSlowReaders };
  SlowCrowd(std::uint16_t port, std::string request, Kind kind, std::size_t count)
      : address_(loopback(port)), request_(std::move(request)), kind_(kind), clients_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowCrowd() {
    stop_ = true;
    thread_.join();
    for (const Client& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  // Connections the server's side has completed (accepted or in its backlog).
  [[nodiscard]] std::size_t connected() const { return connected_; }
  [[nodiscard]] std::size_t drops() const { return drops_; }

 private:
  struct Client {
    int fd = -1;
    bool established = false;
    std::size_t sent = 0;
    Clock::time_point next_at;
  };

  void open(Client& c) {
    c = Client{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)};
    // A small window: the server's send buffer is what fills.
    const int small = 4096;
    if (kind_ == Kind::kSlowReaders) (void)::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    (void)::connect(c.fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
  }

  void drop(Client& c) {
    if (c.established) {
      ++drops_;
      --connected_;
    }
    ::close(c.fd);
    c.fd = -1;
  }

  void step(Client& c, Clock::time_point now) {
    if (now < c.next_at) return;
    if (kind_ == Kind::kTricklingHeads) {
      if (c.sent < request_.size() && ::send(c.fd, request_.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
      c.next_at = now + 1s;
    } else {
      if (c.sent == 0) c.sent = static_cast<std::size_t>(std::max<ssize_t>(
                           ::send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL), 0));
      char byte = 0;
      (void)::recv(c.fd, &byte, 1, MSG_DONTWAIT);
      c.next_at = now + 10s;
    }
  }

  void run() {
    std::vector<pollfd> watched(clients_.size());
    auto tick = Clock::now();
    while (!stop_) {
      const auto now = Clock::now();
      if (now >= tick) {
        for (Client& c : clients_) {
          if (c.fd < 0) open(c);
          if (c.established) step(c, now);
        }
        tick = now + 20ms;
      }
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        watched[i] = {clients_[i].fd, static_cast<short>(clients_[i].established ? POLLRDHUP : POLLOUT), 0};
      }
      const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(tick - Clock::now()).count());
      if (::poll(watched.data(), watched.size(), std::max(wait_ms, 0)) <= 0) continue;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        if (c.fd < 0 || watched[i].revents == 0) continue;
        if ((watched[i].revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
          drop(c);
        } else if (!c.established) {
          c.established = true;
          ++connected_;
        }
      }
    }
  }

  const sockaddr_in address_;
  const std::string request_;
  const Kind kind_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connected_{0};
  std::atomic<std::size_t> drops_{0};
  std::thread thread_;
};

class PlaybackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(const PlaybackLimits& limits) {
    auto started = PlaybackServer::start(limits);
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    limits_ = limits;
    file_ = dir_.path() / "clip.MOV";
    std::ofstream out(file_, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 251));
  }
  std::string token() { return token_of(file_); }
  std::string token_of(const fs::path& file) {
    auto url = server_->register_playback_file(file);
    EXPECT_TRUE(url) << url.error();
    return url->substr(url->rfind('/') + 1);
  }
  std::string get(const std::string& target, const std::string& headers = "", const char* method = "GET") {
    return exchange(server_->port(), std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  }

  // A long file of zeros that takes no disk.
  fs::path big_file(std::uint64_t bytes) {
    const fs::path path = dir_.path() / "big.mp4";
    std::ofstream(path).close();
    fs::resize_file(path, bytes);
    return path;
  }

  test::ScratchDir dir_{"playback"};
  fs::path file_;
  PlaybackLimits limits_;
  std::shared_ptr<PlaybackServer> server_;
};

TEST_F(PlaybackServerTest, RangesAreAnsweredByteExact) {
  const std::string media = "/media/" + token();
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // none for 200
    std::size_t body_bytes;
  };
  const Case cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 1000},
      {"bytes=+5-9", 206, "bytes 5-9/1000", 5},
      {"bytes=1000-", 416, "bytes */1000", 0},
      {"bytes=200-100", 416, "bytes */1000", 0},
      {"bytes=-0", 416, "bytes */1000", 0},
      {"bytes=-", 416, "bytes */1000", 0},
      {"bytes=abc", 416, "bytes */1000", 0},
      {"0-1", 416, "bytes */1000", 0},
      // The unit is compared without regard to case; another unit is ignored.
      {"Bytes=0-1", 206, "bytes 0-1/1000", 2},
      {"BYTES=-10", 206, "bytes 990-999/1000", 10},
      {"items=0-1", 200, nullptr, 1000},
      // Several ranges get the whole file, satisfiable or not; empty list
      // elements do not count.
      {"bytes=0-1,5-6", 200, nullptr, 1000},
      {"bytes=0-1, -5", 200, nullptr, 1000},
      {"bytes=5000-6000,7000-8000", 200, nullptr, 1000},
      {"bytes=, 3-4,", 206, "bytes 3-4/1000", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string reply = get(media, std::string("RANGE: ") + c.range + "\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << reply;
    if (c.content_range != nullptr) {
      EXPECT_NE(head_of(reply).find(std::string("\r\nContent-Range: ") + c.content_range + "\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(head_of(reply).find("\r\nContent-Range:"), std::string::npos);
    }
    EXPECT_EQ(body_of(reply).size(), c.body_bytes);
    EXPECT_EQ(c.status == 416, head_of(reply).find("Content-Type") == std::string::npos);
  }
  // Several ranges on an empty file: the whole of nothing.
  std::ofstream(dir_.path() / "empty.mp4").close();
  EXPECT_TRUE(get("/media/" + token_of(dir_.path() / "empty.mp4"), "Range: bytes=0-1,2-3\r\n")
                  .starts_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"));
  EXPECT_TRUE(get("/media/" + token_of(dir_.path() / "empty.mp4"), "Range: bytes=0-1\r\n")
                  .starts_with("HTTP/1.1 416 Range Not Satisfiable\r\n"));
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
  EXPECT_EQ(get(media, "", "HEAD"), head_of(full));
  std::string upper = media;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target;
    const char* method;
    const char* status_line;
  };
  const Case cases[] = {{"/media/", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/other", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/MEDIA/" + upper.substr(7), "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {"/media/%41", "GET", "HTTP/1.1 404 Not Found\r\n"},
                        {media, "POST", "HTTP/1.1 405 Method Not Allowed\r\n"},
                        {media, "OPTIONS", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n"},
                        {"/anything", "OPTIONS", "HTTP/1.1 404 Not Found\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method);
    EXPECT_TRUE(get(c.target, "", c.method).starts_with(c.status_line));
  }
  EXPECT_TRUE(exchange(server_->port(), "GET /media/x HTTP/1.1", true).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // An endless head is closed without a reply.
  EXPECT_EQ(exchange(server_->port(), "GET " + media + " HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n"), "");
}

// Another origin may read only what a registered token answers (the window's
// media elements load with crossOrigin from the application's scheme); a
// wrong, missing or stale token gets a refusal no page can read, so a page
// elsewhere cannot even tell the port is ours.
TEST_F(PlaybackServerTest, OnlyARegisteredTokensAnswersAreReadableFromAnotherOrigin) {
  const std::string media = "/media/" + token();
  std::ofstream(dir_.path() / "stale.mp4") << "x";
  const std::string stale = "/media/" + token_of(dir_.path() / "stale.mp4");
  fs::remove(dir_.path() / "stale.mp4");
  const std::string origin = "Origin: quorvane://localhost\r\n";
  struct Case {
    std::string target;
    const char* method;
    std::string headers;
    int status;
    bool readable;
  } const cases[] = {
      {media, "GET", origin, 200, true},
      {media, "HEAD", origin, 200, true},
      {media, "GET", origin + "Range: bytes=10-19\r\n", 206, true},
      {media, "GET", origin + "Range: bytes=5000-\r\n", 416, true},
      {media, "OPTIONS", origin + "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: range\r\n",
       204, true},
      {"/media/" + std::string(32, 'a'), "GET", origin, 404, false},
      {"/media/" + std::string(32, 'a'), "OPTIONS", origin + "Access-Control-Request-Method: GET\r\n", 404, false},
      {"/media/", "GET", origin, 404, false},
      {"/", "GET", origin, 404, false},
      {"/", "OPTIONS", origin, 404, false},
      {stale, "GET", origin, 404, false},
      {media, "POST", origin, 405, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method + " " + c.headers);
    const std::string head = head_of(get(c.target, c.headers, c.method));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << head;
    EXPECT_EQ(head.find("\r\nAccess-Control-Allow-Origin: *\r\n") != std::string::npos, c.readable) << head;
    EXPECT_EQ(head.find("Access-Control-") != std::string::npos, c.readable) << head;
  }
  EXPECT_EQ(head_of(exchange(server_->port(), "GET /media/x HTTP/1.1", true)).find("Access-Control-"),
            std::string::npos);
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
  fs::rename(dir_.path() / "other.mp4", file_);
  EXPECT_EQ(get(media).substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(body_of(get(media, "Range: bytes=0-3\r\n")), "");
  fs::remove(file_);
  EXPECT_TRUE(get(media).starts_with("HTTP/1.1 404 Not Found\r\n"));
  // Registering the path again vouches for the file there now, under the same token.
  std::ofstream(file_) << "rendered anew";
  EXPECT_EQ(token(), media.substr(7));
  EXPECT_EQ(body_of(get(media)), "rendered anew");
}

// A thousand clients that would hold every slot for minutes (heads sent a
// byte a second, readers taking a byte every ten seconds, each connecting
// again when dropped) leave room for a normal request, which the server
// answers at once while the crowd goes on; the pool serves them all without
// a thread per connection.
TEST_F(PlaybackServerTest, ANormalRequestIsAnsweredBesideAThousandSlowClients) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::string media = "/media/" + token();
  const std::string big = "/media/" + token_of(big_file(256 << 20));
  struct Case {
    const char* name;
    SlowCrowd::Kind kind;
    std::string request;
  };
  const Case cases[] = {
      {"trickling heads", SlowCrowd::Kind::kTricklingHeads,
       "GET " + media + " HTTP/1.1\r\nX-Slow: " + std::string(10'000, 'a')},
      {"slow readers", SlowCrowd::Kind::kSlowReaders, "GET " + big + " HTTP/1.1\r\n\r\n"},
  };
  const std::size_t threads_before = threads_of_this_process();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SlowCrowd> crowd;
    crowd.emplace(server_->port(), c.request, c.kind, 1000);
    const auto started = Clock::now();
    bool full = false;
    std::size_t most_open = 0;  // the pool's threads share the slots and never take more
    while (!(full = server_->active_connections() >= limits_.max_connections) && Clock::now() - started < 20s) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(full);
    for (const auto until = Clock::now() + 500ms; Clock::now() < until;) {
      most_open = std::max(most_open, server_->active_connections());
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_LE(most_open, limits_.max_connections);
    EXPECT_LE(threads_of_this_process(), threads_before + 1);  // the crowd's own thread

    const auto asked = Clock::now();
    auto reply = std::async(std::launch::async, [&] { return get(media, "Range: bytes=0-9\r\n"); });
    const bool answered = reply.wait_until(asked + 20s) == std::future_status::ready;
    const std::size_t connected = crowd->connected();
    const std::size_t drops = crowd->drops();
    crowd.reset();
    // Starved behind the crowd, the request would wait minutes; how soon it is
    // answered is the benchmark's to measure, not a test's.
    EXPECT_TRUE(answered) << "crowd connected " << connected << ", dropped " << drops;
    if (answered) {
      EXPECT_TRUE(reply.get().starts_with("HTTP/1.1 206 Partial Content"));
    }
    EXPECT_GT(drops, 0u);  // slots were given away
  }
}

// Two slots, two slow clients, several pool threads: whichever threads hold
// them, a new request takes the slot of one of them and the other stays (of
// two heads, the older gives way; which reader has taken nothing for longer
// is up to the sockets); again and again, and the count of open connections
// comes back to none.
TEST_F(PlaybackServerTest, TheOldestSlowClientGivesWayAcrossThePool) {
  PlaybackLimits limits;
  limits.max_connections = 2;
  limits.pool_threads = 4;
  start(limits);
  const std::string media = "/media/" + token();
  const std::string big = "/media/" + token_of(big_file(64 << 20));
  const auto open_slow = [&](const std::string& request) {
    const std::size_t before = server_->active_connections();
    const int fd = small_window_client(server_->port(), request);
    const auto started = Clock::now();
    while (server_->active_connections() != before + 1 && Clock::now() - started < 10s) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(server_->active_connections(), before + 1);
    std::this_thread::sleep_for(limits.give_way_after * 2);
    return fd;
  };
  const auto hung_up = [](int fd) {
    pollfd watch{fd, POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) == 1;
  };
  struct Case {
    const char* name;
    std::string request;
    bool older_gives_way;
  };
  const Case cases[] = {{"unfinished heads", "GET " + media + " HTTP/1.1\r\nX-Slow: a", true},
                        {"readers that take nothing", "GET " + big + " HTTP/1.1\r\n\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 6; ++round) {
      const int older = open_slow(c.request);
      const int younger = open_slow(c.request);
      EXPECT_TRUE(get(media, "Range: bytes=0-9\r\n").starts_with("HTTP/1.1 206 Partial Content")) << round;
      const auto asked = Clock::now();
      while (!hung_up(older) && !hung_up(younger) && Clock::now() - asked < 10s) std::this_thread::sleep_for(1ms);
      EXPECT_NE(hung_up(older), hung_up(younger)) << round;
      if (c.older_gives_way) {
        EXPECT_TRUE(hung_up(older)) << round;
      }
      ::close(older);
      ::close(younger);
      for (int i = 0; i < 500 && server_->active_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(server_->active_connections(), 0u);
    }
  }
}

// Without any pressure: a client that sends no head is closed without a
// reply at the head deadline, one that stops reading at the stall limit,
// while one that reads steadily gets all of a long file.
TEST_F(PlaybackServerTest, SilentClientsAndStalledReadersAreDropped) {
  PlaybackLimits limits;
  limits.head_deadline = 200ms;
  limits.progress_window = 2s;
  start(limits);
  const std::uint64_t size = 64 << 20;
  const std::string big = "/media/" + token_of(big_file(size));
  const int silent = small_window_client(server_->port(), "");
  const int stalled = small_window_client(server_->port(), "GET " + big + " HTTP/1.1\r\n\r\n");
  const std::string steady = get(big);
  EXPECT_EQ(body_of(steady).size(), size);
  for (const int fd : {silent, stalled}) {
    pollfd watch{fd, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&watch, 1, 15'000), 1);
    EXPECT_NE(watch.revents & (POLLHUP | POLLRDHUP | POLLERR), 0);
  }
  char byte = 0;
  EXPECT_LE(::recv(silent, &byte, 1, 0), 0);
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(stalled, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  EXPECT_LT(got.size(), size);
  ::close(silent);
  ::close(stalled);
}

TEST_F(PlaybackServerTest, ManyConcurrentClientsAreAllServed) {
  PlaybackLimits limits;
  limits.max_connections = 256;  // a burst this big is not a crowd to give way to
  start(limits);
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
  for (int i = 0; i < 100 && server_->active_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_->active_connections(), 0u);
}

}  // namespace
}  // namespace qv::app
