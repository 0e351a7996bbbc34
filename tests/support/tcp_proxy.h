// A TCP relay on 127.0.0.1 in front of a test server that misbehaves on demand, from the moment
// a connection's client sends a given text: it can drop the connection, stop answering (a
// stall), answer one byte at a time (a slow but live server) or rewrite the answer's lines (a
// server that sends garbage).
// Thread safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbra::testing {

class TcpProxy {
 public:
  // Gets one line of the server's answer (line end included; a literal's bytes pass through as
  // lines too) and returns what the client receives instead.
  using LineRewriter = std::function<std::string(const std::string& line)>;

  // Relays to 127.0.0.1:upstream_port. Aborts the test binary when it cannot listen.
  explicit TcpProxy(int upstream_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  // Each of the following replaces the previous one for connections that have not met their
  // marker yet. An empty marker turns the misbehaviour off.
  //
  // A connection whose client sends `marker` is closed on both sides before the marker reaches
  // the server.
  void CutOn(std::string marker);
  // After `marker` went to the server, nothing more of its answer reaches the client; the
  // connection stays open.
  void StallOn(std::string marker);
  // After `marker`, the answer reaches the client one byte every `per_byte`.
  void DripOn(std::string marker, std::chrono::milliseconds per_byte);
  // After `marker` went to the server, `bytes` more bytes of its answer reach the client; then
  // the connection is closed on both sides (counted as a cut).
  void CutAfter(std::string marker, size_t bytes);
  // After `marker`, every line of the answer goes through `rewrite`.
  void RewriteOn(std::string marker, LineRewriter rewrite);

  // How many connections were cut so far.
  int Cuts() const { return cuts_.load(); }
  // Waits (at most a minute) until some connection holds back an answer; false on time-out.
  bool WaitForStall();

 private:
  enum class Mode { None, Cut, Stall, Drip, Rewrite, CutAfter };
  struct Behaviour {
    Mode mode = Mode::None;
    std::string marker;
    std::chrono::milliseconds per_byte{0};
    LineRewriter rewrite;
    size_t bytes = 0;
  };
  void Set(Behaviour behaviour);
  void AcceptLoop();
  void Relay(int client_fd);
  Behaviour Current() const;

  int listen_fd_ = -1;
  int port_ = 0;
  int upstream_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  mutable std::mutex mu_;
  std::condition_variable stalled_cv_;
  // Guarded by mu_.
  Behaviour behaviour_;
  int stalls_ = 0;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace nimbra::testing
