// The listening side of the suite's own servers, relays and silent peers: a socket on a free port
// of 127.0.0.1.
#pragma once

namespace nimbra::testing {

struct LoopbackSocket {
  int fd = -1;
  int port = 0;
};

// `type` is SOCK_STREAM (the socket also listens) or SOCK_DGRAM. Throws std::runtime_error when
// the kernel refuses; the caller owns the descriptor.
LoopbackSocket BindLoopback(int type);

// A TCP connection to `port` on 127.0.0.1; -1 when nobody listens there.
int ConnectLoopback(int port);

}  // namespace nimbra::testing
