// The loopback port check answers what the model servers will meet when they
// bind: whisper-server sets SO_REUSEPORT alone, llama-server SO_REUSEADDR
// alone, so a connection of an ended server still waiting out TIME_WAIT
// leaves the port to the next one of its kind, while a live listener keeps it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "quorvane/platform/loopback_port.h"

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

// A listener bound as one of the servers binds (`option`: SO_REUSEPORT or
// SO_REUSEADDR); its port in `port`.
int server_socket(std::uint16_t& port, int option) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
  sockaddr_in at = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  port = ntohs(at.sin_port);
  return fd;
}

bool free_port(std::uint16_t port) {
  auto free = qv::platform::loopback_port_free(port);
  EXPECT_TRUE(free) << free.error();
  return free && *free;
}

TEST(LoopbackPort, AServersClosedConnectionLeavesThePortButALiveListenerKeepsIt) {
  for (const int option : {SO_REUSEPORT, SO_REUSEADDR}) {
    SCOPED_TRACE(option == SO_REUSEPORT ? "SO_REUSEPORT" : "SO_REUSEADDR");
    std::uint16_t port = 0;
    const int listener = server_socket(port, option);
    ASSERT_GE(listener, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(port);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(free_port(port)) << "a live listener holds the port";

    // The connection, closed by the server's side first: its socket waits out
    // TIME_WAIT on the port after the listener has gone.
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    ::close(listener);

    EXPECT_TRUE(free_port(port));
    std::uint16_t again = port;
    const int next = server_socket(again, option);
    EXPECT_GE(next, 0) << "a server binds the port the check called free";
    if (next >= 0) ::close(next);
  }
}

}  // namespace
