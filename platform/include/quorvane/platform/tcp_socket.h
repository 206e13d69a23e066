// Loopback TCP for the application's own small servers: a listener bound to
// 127.0.0.1 on a port the system picks, and accepted connections with receive
// and send time-outs, which can also send a file's bytes straight from the
// page cache. Writes never raise SIGPIPE (a peer that went away is an error
// value). For servers that watch many connections from one thread, a
// listener can hand out connections that never wait, and a SocketPoller
// reports which of them are ready. What is spoken over a connection does not
// belong here.
//
// Thread rules: a listener accepts on one thread, or with accept_now on
// several once never_wait has returned; each connection belongs to one
// thread at a time. Both close their socket when destroyed. A poller waits
// on one thread; wake() may be called from any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"

namespace qv::platform {

inline constexpr std::string_view kFileEndedEarly = "file ended early";

// A numeric IPv4 address ("192.168.0.1") in host byte order, read as the
// system reads addresses; none for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view text);
// A numeric IPv6 address without brackets ("fd00::1"), its 16 bytes.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

class TcpConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection();

  // Failures to set a time-out are ignored.
  void set_timeouts_ms(int receive_ms, int send_ms);
  // Bytes read (0: the peer closed its side); interrupted reads are retried.
  [[nodiscard]] Result<std::size_t> read_some(std::span<char> buffer);
  // Without waiting: the bytes that have arrived (0: the peer closed its
  // side), or none when nothing is waiting.
  [[nodiscard]] Result<std::optional<std::size_t>> read_available(std::span<char> buffer);
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // Sends `count` bytes of `file` from `offset` without copying them through
  // this process. kFileEndedEarly when the file has become shorter meanwhile.
  [[nodiscard]] Result<void> send_file(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t count);

  // For connections from TcpListener::accept_now, which never wait: the bytes
  // taken now, 0 when the socket's buffer is full. `more` holds a short write
  // back a moment for the bytes that follow (a response head before its body).
  [[nodiscard]] Result<std::size_t> write_now(std::string_view bytes, bool more = false);
  // The bytes of `file` from `offset` taken now, at most `count`; 0 when the
  // socket's buffer is full. kFileEndedEarly as send_file.
  [[nodiscard]] Result<std::uint64_t> send_file_now(const ReadOnlyFile& file, std::uint64_t offset,
                                                    std::uint64_t count);
  // Closes with a reset: whatever is still queued is thrown away and the
  // socket's memory is given back at once, also for a peer that reads nothing.
  void abort();

 private:
  friend class SocketPoller;
  int fd_ = -1;
};

class TcpListener {
 public:
  // Bound to 127.0.0.1 on a free port; errors are the OS text.
  [[nodiscard]] static Result<TcpListener> bind_loopback();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  ~TcpListener();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] Result<TcpConnection> accept();
  // The next connection, or none when none arrived within `timeout_ms`.
  [[nodiscard]] Result<std::optional<TcpConnection>> accept_within_ms(int timeout_ms);
  // Connections are handed out only once their first bytes have come, or
  // after about `seconds` without any (for servers whose clients speak
  // first: their first read then finds the request). Failures are ignored.
  void defer_accept_until_data(int seconds);
  // Without waiting: the next connection, itself never waiting (see
  // write_now), or none when none is queued. From the first call on, the
  // listener never waits in accept either. Running out of descriptors is an
  // error, and the listener stays ready, so the caller must back off.
  [[nodiscard]] Result<std::optional<TcpConnection>> accept_now();
  // What the first accept_now does, done ahead, so that several threads can
  // accept_now at once.
  [[nodiscard]] Result<void> never_wait();
  // Without waiting: whether a connection is queued (another thread may
  // still take it first).
  [[nodiscard]] bool connection_waiting() const;

 private:
  friend class SocketPoller;
  TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool nonblocking_ = false;
};

// Which of many sockets are ready (epoll). A listener is reported whenever
// connections wait, until it is unwatched; a connection is reported once per
// arming, when it can be read (or written), has closed or failed, and is
// forgotten when it is closed. Tags are the caller's names for its sockets.
class SocketPoller {
 public:
  [[nodiscard]] static Result<SocketPoller> create();
  SocketPoller(SocketPoller&& other) noexcept;
  SocketPoller& operator=(SocketPoller&& other) = delete;
  ~SocketPoller();

  // `shared`: other pollers, each waited on by its own thread, watch the same
  // listener, and a new connection wakes only one of those threads.
  [[nodiscard]] Result<void> watch(const TcpListener& listener, std::uint64_t tag, bool shared = false);
  void unwatch(const TcpListener& listener);
  // `first`: the connection was never armed with this poller before.
  [[nodiscard]] Result<void> arm(const TcpConnection& connection, std::uint64_t tag, bool writable, bool first);
  // Makes a wait() on another thread return now (or the next one, at once).
  void wake();
  // The tags ready within `timeout_ms` (-1: no limit); empty after a wake or
  // a time-out. The answer is valid until the next wait.
  [[nodiscard]] Result<std::span<const std::uint64_t>> wait(int timeout_ms);

 private:
  SocketPoller(int epoll_fd, int wake_fd) : epoll_fd_(epoll_fd), wake_fd_(wake_fd) {}
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::vector<std::uint64_t> ready_;
};

}  // namespace qv::platform
