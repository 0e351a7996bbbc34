/*
 * Relays TCP connections from a loopback listening port to a loopback upstream port, one thread
 * per connection, and switches a connection into a misbehaviour once its client has sent the
 * configured marker. The constructor binds and starts AcceptLoop, which spawns a Relay thread per
 * accepted socket. The setters store one shared Behaviour under mu_. Each Relay copies it when the
 * marker passes and keeps that copy, so later setter calls only reach connections still waiting
 * for their marker. The destructor raises stop_, which every loop notices within kPollMillis, and
 * joins all threads.
 */
#include "support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/loopback_socket.h"

namespace nimbra::testing {
namespace {

// How often the relay threads look at the stop flag; it bounds shutdown, not a test's timing.
constexpr int kPollMillis = 50;

// send may accept only part of the buffer, so this loops until everything is out. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE; any error or zero-byte send returns
// false.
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
  LoopbackSocket socket = BindLoopback(SOCK_STREAM);
  listen_fd_ = socket.fd;
  port_ = socket.port;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined first so no relay thread is added after relays_ is swapped out. Joining
// outside mu_ matters because relays take mu_ in Current and on a stall.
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

void TcpProxy::Set(Behaviour behaviour) {
  std::lock_guard lock(mu_);
  // An empty marker would match everywhere, since find of an empty string succeeds at any in-range
  // offset, so it is turned into None.
  if (behaviour.marker.empty()) behaviour.mode = Mode::None;
  behaviour_ = std::move(behaviour);
}

void TcpProxy::CutOn(std::string marker) {
  Behaviour b;
  b.mode = Mode::Cut;
  b.marker = std::move(marker);
  Set(std::move(b));
}

void TcpProxy::StallOn(std::string marker) {
  Behaviour b;
  b.mode = Mode::Stall;
  b.marker = std::move(marker);
  Set(std::move(b));
}

void TcpProxy::DripOn(std::string marker, std::chrono::milliseconds per_byte) {
  Behaviour b;
  b.mode = Mode::Drip;
  b.marker = std::move(marker);
  b.per_byte = per_byte;
  Set(std::move(b));
}

void TcpProxy::CutAfter(std::string marker, size_t bytes) {
  Behaviour b;
  b.mode = Mode::CutAfter;
  b.marker = std::move(marker);
  b.bytes = bytes;
  Set(std::move(b));
}

void TcpProxy::RewriteOn(std::string marker, LineRewriter rewrite) {
  Behaviour b;
  b.mode = Mode::Rewrite;
  b.marker = std::move(marker);
  b.rewrite = std::move(rewrite);
  Set(std::move(b));
}

TcpProxy::Behaviour TcpProxy::Current() const {
  std::lock_guard lock(mu_);
  return behaviour_;
}

// stalls_ only grows, so a stall that happened before this call makes it return true at once.
bool TcpProxy::WaitForStall() {
  std::unique_lock lock(mu_);
  return stalled_cv_.wait_for(lock, std::chrono::minutes(1), [&] { return stalls_ > 0; });
}

// The poll timeout lets the loop recheck stop_; a failed accept is skipped and the loop goes on.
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

// If the upstream port cannot be reached, the client is closed at once and no misbehaviour
// applies.
void TcpProxy::Relay(int client_fd) {
  int server_fd = ConnectLoopback(upstream_port_);
  if (server_fd < 0) {
    close(client_fd);
    return;
  }
  std::string sent;     // what the client sent so far, to find a marker cut across reads
  Behaviour active;     // the misbehaviour this connection met, once its marker went by
  std::string pending;  // answer bytes held for dripping, or the partial line to rewrite
  auto next_drip = std::chrono::steady_clock::now();
  char buf[16384];
  while (!stop_) {
    int timeout = kPollMillis;
    // Sends at most one held byte per pass, then shortens the poll timeout to the time until the
    // next byte is due. E.g. with per_byte 200 ms a byte just sent gives a wait of 200, clamped to
    // 50, so the loop wakes four times before the next byte.
    if (active.mode == Mode::Drip && !pending.empty()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_drip) {
        if (!SendAll(client_fd, pending.data(), 1)) break;
        pending.erase(0, 1);
        next_drip = now + active.per_byte;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_drip - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, kPollMillis));
    }
    // A stalled answer is not read at all: the server sees a client that stopped reading.
    const bool read_server = active.mode != Mode::Stall;
    // With POLLIN off for the server, its answer stays unread in the socket buffers until they
    // fill.
    pollfd fds[2] = {
        {.fd = client_fd, .events = POLLIN, .revents = 0},
        {.fd = server_fd, .events = static_cast<short>(read_server ? POLLIN : 0), .revents = 0}};
    if (poll(fds, 2, timeout) <= 0) continue;
    if (fds[0].revents != 0) {
      ssize_t n = recv(client_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      const size_t before = sent.size();
      sent.append(buf, static_cast<size_t>(n));
      if (active.mode == Mode::None) {
        Behaviour current = Current();
        // Only text that arrives from now on counts (a marker may straddle two reads).
        size_t from = before >= current.marker.size() ? before - current.marker.size() + 1 : 0;
        if (current.mode != Mode::None && sent.find(current.marker, from) != std::string::npos) {
          // A cut discards this whole read, so neither the marker nor anything sent with it
          // reaches the server.
          if (current.mode == Mode::Cut) {
            ++cuts_;
            break;
          }
          active = std::move(current);
          if (active.mode == Mode::Stall) {
            std::lock_guard lock(mu_);
            ++stalls_;
            stalled_cv_.notify_all();
          }
        }
      }
      // Keeps the history bounded: past 4096 bytes only the last 1024 remain, which still holds
      // any marker up to 1024 bytes long.
      if (sent.size() > 4096) sent.erase(0, sent.size() - 1024);
      if (!SendAll(server_fd, buf, static_cast<size_t>(n))) break;
    }
    if (read_server && fds[1].revents != 0) {
      ssize_t n = recv(server_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // active.bytes is this connection's own count, decreasing across reads. E.g. bytes 10 with
      // reads of 6 and 8 passes 6, then 4, then cuts; bytes 0 cuts at the first answer without
      // forwarding anything.
      if (active.mode == Mode::CutAfter) {
        const size_t pass = std::min(active.bytes, static_cast<size_t>(n));
        if (pass > 0 && !SendAll(client_fd, buf, pass)) break;
        active.bytes -= pass;
        if (active.bytes == 0) {
          ++cuts_;
          break;
        }
      } else if (active.mode == Mode::Drip) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (active.mode == Mode::Rewrite) {
        pending.append(buf, static_cast<size_t>(n));
        std::string out;
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
          out += active.rewrite(pending.substr(start, nl + 1 - start));
        pending.erase(0, start);
        if (!SendAll(client_fd, out.data(), out.size())) break;
      } else if (!SendAll(client_fd, buf, static_cast<size_t>(n))) {
        break;
      }
    }
  }
  // shutdown before close ends both directions at once, so each peer sees end of file immediately.
  shutdown(client_fd, SHUT_RDWR);
  shutdown(server_fd, SHUT_RDWR);
  close(client_fd);
  close(server_fd);
}

}  // namespace nimbra::testing
