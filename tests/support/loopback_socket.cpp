/*
 * Opens sockets on 127.0.0.1. BindLoopback binds to port 0, so the kernel picks a free port, and
 * then reads back the port it chose; ConnectLoopback opens a TCP client connection to a given
 * loopback port.
 */
#include "support/loopback_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace nimbra::testing {

LoopbackSocket BindLoopback(int type) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into processes that the tests spawn.
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a loopback socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Only stream sockets listen (backlog 16); getsockname writes the kernel-chosen port into addr,
  // and len is both its input size and its output size.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a socket to a free loopback port");
  }
  // The port arrives in network byte order and is converted to host order.
  return {fd, ntohs(addr.sin_port)};
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // When nothing listens on the port, connect fails and the descriptor is closed before -1 is
  // returned.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace nimbra::testing
