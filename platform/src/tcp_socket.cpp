/*
 * Wraps loopback listening sockets, their connections and an epoll set in objects that own their
 * descriptors and close them on destruction. A listener yields connections through waiting accepts
 * or through accept_now, whose non-blocking descriptors suit the calls that must not wait. The
 * poller answers with the caller's tags instead of descriptors: a listener stays watched, while a
 * connection reports once and then has to be armed again. Waits and transfers interrupted by a
 * signal are retried, and failures of the calls that return a Result come back as text.
 */
#include "quorvane/platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "quorvane/os_error.h"

namespace qv::platform {
namespace {

// The poller's own wake-up descriptor; callers' tags are anything else.
constexpr std::uint64_t kWakeTag = std::numeric_limits<std::uint64_t>::max();

// Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
// removes the limit, so calls wait as long as it takes.
void set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// sendfile(2) has no MSG_NOSIGNAL: while it runs, SIGPIPE is held back on
// this thread, and one that it raised is taken off again, so a player that
// went away is only an EPIPE.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the transfer belongs to someone else, so the destructor
    // leaves it alone.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  // The signal has to be taken off while it is still blocked; restoring the mask first would
  // deliver it. The zero timeout makes sigtimedwait return at once when nothing is pending.
  ~SigpipeHeld() {
    if (raised_ && !was_pending_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpConnection::set_timeouts_ms(int receive_ms, int send_ms) {
  set_timeout(fd_, SO_RCVTIMEO, receive_ms);
  set_timeout(fd_, SO_SNDTIMEO, send_ms);
}

// Returns what one recv delivers, which may be less than the buffer holds. Zero means the peer has
// finished sending, or that the buffer was empty; an expired receive timeout comes back as an
// error.
Result<std::size_t> TcpConnection::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

// Keeps two quiet outcomes apart: an empty optional means nothing has arrived yet, while a
// contained zero means the peer has finished sending. MSG_DONTWAIT makes this one call
// non-blocking even on a blocking descriptor.
Result<std::optional<std::size_t>> TcpConnection::read_available(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

// One send may take only part of the bytes, so the view shrinks until it is empty. After an error,
// some of the bytes may already have gone out. MSG_NOSIGNAL turns a vanished peer into an error
// instead of a SIGPIPE.
Result<void> TcpConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Sends exactly `count` bytes or fails. sendfile advances `position` itself and leaves the file's
// own offset untouched, so a partial transfer simply continues. With 2.5 GiB to send, the requests
// are for at most 1 GiB, 1 GiB and 0.5 GiB.
Result<void> TcpConnection::send_file(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t count) {
  SigpipeHeld held;
  auto position = static_cast<off_t>(offset);
  while (count > 0) {
    // One call moves at most about 2 GiB; bigger counts take several rounds.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1U << 30));
    const ssize_t sent = ::sendfile(fd_, file.fd_, &position, chunk);
    if (sent > 0) {
      count -= static_cast<std::uint64_t>(sent);
      continue;
    }
    // Zero with bytes still owed means the file is shorter than the requested range; looping on
    // would never finish.
    if (sent == 0) return std::unexpected(std::string(kFileEndedEarly));
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == EPIPE) held.raised();
    return std::unexpected(os_error_text(error));
  }
  return {};
}

// Makes one attempt and returns how much was taken, with zero for a full send buffer; the caller
// keeps the rest. `more` tells the kernel that further data follows, so it may hold back a partial
// segment and join the two.
Result<std::size_t> TcpConnection::write_now(std::string_view bytes, bool more) {
  for (;;) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

// Sends until `count` is reached or the socket is full, then returns the bytes moved; the caller
// resumes at `offset` plus that number. sendfile has no per-call flag against waiting, so the
// descriptor itself must be non-blocking, as accept_now makes it.
Result<std::uint64_t> TcpConnection::send_file_now(const ReadOnlyFile& file, std::uint64_t offset,
                                                   std::uint64_t count) {
  SigpipeHeld held;
  auto position = static_cast<off_t>(offset);
  std::uint64_t total = 0;
  while (total < count) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - total, 1U << 30));
    const ssize_t sent = ::sendfile(fd_, file.fd_, &position, chunk);
    if (sent > 0) {
      total += static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent == 0) return std::unexpected(std::string(kFileEndedEarly));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    const int error = errno;
    if (error == EPIPE) held.raised();
    return std::unexpected(os_error_text(error));
  }
  return total;
}

void TcpConnection::abort() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
  // ending it in order.
  const linger reset{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(std::exchange(fd_, -1));
}

// Port 0 lets the kernel pick a free port; getsockname then reads back the chosen one, which the
// listener keeps in host byte order.
Result<TcpListener> TcpListener::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string error = last_os_error_text();
    ::close(fd);
    return std::unexpected(error);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = last_os_error_text();
    ::close(fd);
    return std::unexpected(error);
  }
  return TcpListener(fd, ntohs(address.sin_port));
}

void TcpListener::defer_accept_until_data(int seconds) {
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

// Switches the listener itself to non-blocking, once; the flag spares later calls the two fcntl
// calls. From then on accept() reports an empty queue as an error instead of waiting.
Result<void> TcpListener::never_wait() {
  if (nonblocking_) return {};
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_os_error_text());
  nonblocking_ = true;
  return {};
}

// Looks without waiting and without accepting. A failed poll counts as no connection.
bool TcpListener::connection_waiting() const {
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, 0);
    if (ready >= 0) return ready == 1 && (entry.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}

// An empty optional means no connection is ready, or that one was aborted before it could be
// taken. Linux does not pass the listener's non-blocking mode on to accepted sockets, so
// SOCK_NONBLOCK asks for it explicitly.
Result<std::optional<TcpConnection>> TcpListener::accept_now() {
  QV_TRY(never_wait());
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<TcpConnection>(TcpConnection(fd));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<TcpConnection>();
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), nonblocking_(other.nonblocking_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    nonblocking_ = other.nonblocking_;
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<TcpConnection> TcpListener::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpConnection(fd);
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

Result<std::optional<TcpConnection>> TcpListener::accept_within_ms(int timeout_ms) {
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    // poll reads a negative timeout as forever; clamping turns it into an immediate check.
    const int ready = ::poll(&entry, 1, std::max(timeout_ms, 0));
    if (ready == 0) return std::optional<TcpConnection>();
    if (ready > 0) break;
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<TcpConnection>(TcpConnection(fd));
    // The peer gave up between poll and accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<TcpConnection>();
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

Result<SocketPoller> SocketPoller::create() {
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return std::unexpected(last_os_error_text());
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  // If eventfd failed, epoll_ctl is skipped, so errno still describes the first failure.
  if (wake_fd < 0 || ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    const std::string error = last_os_error_text();
    if (wake_fd >= 0) ::close(wake_fd);
    ::close(epoll_fd);
    return std::unexpected(error);
  }
  return SocketPoller(epoll_fd, wake_fd);
}

SocketPoller::SocketPoller(SocketPoller&& other) noexcept
    : epoll_fd_(std::exchange(other.epoll_fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      ready_(std::move(other.ready_)) {}

SocketPoller::~SocketPoller() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

Result<void> SocketPoller::watch(const TcpListener& listener, std::uint64_t tag, bool shared) {
  epoll_event event{};
  // When several pollers watch one listener, EPOLLEXCLUSIVE keeps a new connection from waking all
  // of them.
  event.events = EPOLLIN | (shared ? static_cast<std::uint32_t>(EPOLLEXCLUSIVE) : 0U);
  event.data.u64 = tag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listener.fd_, &event) != 0) return std::unexpected(last_os_error_text());
  return {};
}

void SocketPoller::unwatch(const TcpListener& listener) {
  (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener.fd_, nullptr);
}

// `first` adds the connection; later calls must modify the existing entry. EPOLLONESHOT silences
// it after one event, so it stays quiet until armed again, for reading or writing but not both.
Result<void> SocketPoller::arm(const TcpConnection& connection, std::uint64_t tag, bool writable, bool first) {
  epoll_event event{};
  event.events = (writable ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
  event.data.u64 = tag;
  if (::epoll_ctl(epoll_fd_, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection.fd_, &event) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

void SocketPoller::wake() {
  const std::uint64_t one = 1;
  // A full counter already wakes the waiter.
  (void)!::write(wake_fd_, &one, sizeof one);
}

// Returns the tags of at most 64 ready descriptors; others stay ready for the next call. The span
// points into `ready_`, so it holds only until the next wait. It is empty after a timeout or when
// only wake() ended the wait.
Result<std::span<const std::uint64_t>> SocketPoller::wait(int timeout_ms) {
  epoll_event events[64];
  int count = 0;
  for (;;) {
    count = ::epoll_wait(epoll_fd_, events, 64, timeout_ms);
    if (count >= 0) break;
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
  ready_.clear();
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 != kWakeTag) {
      ready_.push_back(events[i].data.u64);
      continue;
    }
    // Reading resets the eventfd counter, however many wakes were added; left unread, it would end
    // every later wait at once.
    std::uint64_t value = 0;
    (void)!::read(wake_fd_, &value, sizeof value);
  }
  return std::span<const std::uint64_t>(ready_);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  const std::string owned(text);
  in_addr v4{};
  if (owned.find('\0') != std::string::npos || ::inet_pton(AF_INET, owned.c_str(), &v4) != 1) return std::nullopt;
  return ntohl(v4.s_addr);
}

// Keeps the bytes in network order: "::1" gives fifteen zeros and then 1.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  const std::string owned(text);
  in6_addr v6{};
  if (owned.find('\0') != std::string::npos || ::inet_pton(AF_INET6, owned.c_str(), &v6) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::copy(std::begin(v6.s6_addr), std::end(v6.s6_addr), bytes.begin());
  return bytes;
}

}  // namespace qv::platform
