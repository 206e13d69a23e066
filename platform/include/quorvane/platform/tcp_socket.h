// Loopback TCP for the application's own small servers: a listener bound to
// 127.0.0.1 on a port the system picks, and accepted connections with receive
// and send time-outs, which can also send a file's bytes straight from the
// page cache. Writes never raise SIGPIPE (a peer that went away is an error
// value). What is spoken over a connection does not belong here.
//
// Thread rules: a listener accepts on one thread; each connection belongs to
// one thread at a time. Both close their socket when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"

namespace qv::platform {

inline constexpr std::string_view kFileEndedEarly = "file ended early";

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

 private:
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

 private:
  TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qv::platform
