// A TCP relay on 127.0.0.1 in front of a test server that can drop every connection the moment
// the client sends a given text: a server that goes away in the middle of a conversation.
// Thread safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbra::testing {

class TcpProxy {
 public:
  // Relays to 127.0.0.1:upstream_port. Aborts the test binary when it cannot listen.
  explicit TcpProxy(int upstream_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  // From now on a connection whose client sends `marker` is closed on both sides before the
  // marker reaches the server. An empty marker turns this off.
  void CutOn(std::string marker);
  // How many connections were cut so far.
  int Cuts() const { return cuts_.load(); }

 private:
  void AcceptLoop();
  void Relay(int client_fd);
  std::string Marker() const;

  int listen_fd_ = -1;
  int port_ = 0;
  int upstream_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string marker_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace nimbra::testing
