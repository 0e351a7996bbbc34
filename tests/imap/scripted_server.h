// A tiny TCP server on 127.0.0.1 that plays a script against each connection, one at a time:
// for servers that misbehave in ways a real one will not (silence, dropped connections,
// missing capabilities).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback_socket.h"

namespace nimbra::testing {

class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    LoopbackSocket socket = BindLoopback(SOCK_STREAM);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
  }
  ~ScriptedServer() {
    char byte = 1;
    ssize_t n = write(stop_[1], &byte, 1);
    (void)n;
    thread_.join();
    close(listen_fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_; }
  // For scripts: true when the test is ending and the script should return.
  bool Stopping() const {
    pollfd p{stop_[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Blocks until the peer closes or the server stops (a server that never answers).
  void WaitForClose(int fd) const {
    char buf[512];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
      if (read(fd, buf, sizeof buf) <= 0) return;
    }
  }

  static void Send(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // One line without CR LF; empty at end of stream.
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
      if (c == '\n') break;
      if (c != '\r') line.push_back(c);
    }
    return line;
  }
  static std::string Tag(const std::string& line) { return line.substr(0, line.find(' ')); }

 private:
  void Loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      script_(fd);
      close(fd);
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace nimbra::testing
