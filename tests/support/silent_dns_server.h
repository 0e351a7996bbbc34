// A UDP port that takes DNS queries and never answers them: a resolver that has gone silent.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/loopback_socket.h"

namespace nimbra::testing {

class SilentDnsServer {
 public:
  SilentDnsServer() {
    LoopbackSocket socket = BindLoopback(SOCK_DGRAM);
    fd_ = socket.fd;
    port_ = socket.port;
  }
  ~SilentDnsServer() { close(fd_); }
  SilentDnsServer(const SilentDnsServer&) = delete;
  SilentDnsServer& operator=(const SilentDnsServer&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nimbra::testing
