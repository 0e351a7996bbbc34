#include "support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace nimbra::testing {
namespace {

// How often the relay threads look at the stop flag; it bounds shutdown, not a test's timing.
constexpr int kPollMillis = 50;

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int upstream_port) : upstream_port_(upstream_port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    std::fprintf(stderr, "tcp proxy: cannot listen\n");
    std::abort();
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mu_);
    relays.swap(relays_);
  }
  for (auto& t : relays) t.join();
  close(listen_fd_);
}

void TcpProxy::CutOn(std::string marker) {
  std::lock_guard lock(mu_);
  marker_ = std::move(marker);
}

std::string TcpProxy::Marker() const {
  std::lock_guard lock(mu_);
  return marker_;
}

void TcpProxy::AcceptLoop() {
  while (!stop_) {
    pollfd p{.fd = listen_fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, kPollMillis) <= 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { Relay(client); });
  }
}

void TcpProxy::Relay(int client_fd) {
  int server_fd = ConnectLoopback(upstream_port_);
  if (server_fd < 0) {
    close(client_fd);
    return;
  }
  std::string sent;  // what the client sent so far, to find a marker cut across reads
  char buf[16384];
  while (!stop_) {
    pollfd fds[2] = {{.fd = client_fd, .events = POLLIN, .revents = 0},
                     {.fd = server_fd, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, kPollMillis) <= 0) continue;
    if (fds[0].revents != 0) {
      ssize_t n = recv(client_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      sent.append(buf, static_cast<size_t>(n));
      const std::string marker = Marker();
      if (!marker.empty() && sent.find(marker) != std::string::npos) {
        ++cuts_;
        break;
      }
      if (sent.size() > 4096) sent.erase(0, sent.size() - 1024);
      if (!SendAll(server_fd, buf, static_cast<size_t>(n))) break;
    }
    if (fds[1].revents != 0) {
      ssize_t n = recv(server_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!SendAll(client_fd, buf, static_cast<size_t>(n))) break;
    }
  }
  shutdown(client_fd, SHUT_RDWR);
  shutdown(server_fd, SHUT_RDWR);
  close(client_fd);
  close(server_fd);
}

}  // namespace nimbra::testing
