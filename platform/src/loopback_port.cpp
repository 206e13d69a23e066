// A bind test on 127.0.0.1 made as the model servers bind, after a connection
// attempt that finds a live listener. The two servers bind differently:
// whisper-server sets SO_REUSEPORT alone, llama-server SO_REUSEADDR alone. A
// connection of an ended server still in TIME_WAIT holds the port against a
// bind without the option that server set, so the port is free when either
// form binds: the one its own server uses does.
#include "quorvane/platform/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "quorvane/os_error.h"

namespace qv::platform {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listener that set SO_REUSEPORT as well would let the bind below share its
// port; one that accepts a connection is there, whatever it set.
bool something_listens(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

Result<bool> loopback_port_free(std::uint16_t port) {
  if (something_listens(port)) return false;
  for (const int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(last_os_error_text());
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (rc == 0) return true;
    if (error != EADDRINUSE) return fail(os_error_text(error));
  }
  return false;
}

}  // namespace qv::platform
