/*
 * Opens a TCP connection to a mail server, optionally wrapped in verified TLS, and hands out its
 * input as lines or exact byte counts. Dial resolves the host (numeric hosts inline, names on a
 * detached thread), tries each address with a non-blocking connect, builds the Connection and, for
 * implicit TLS, runs Handshake. Handshake takes a shared SSL_CTX, chosen by SSL_CERT_FILE, and a
 * per-session verify callback that honours a pinned certificate. A refused certificate is
 * described in the error text, and RefusedCertificateIn parses that description back. Reads go
 * through Fill into buf_ from pos_, which ReadLine and ReadExact consume. Every wait goes through
 * PollFor, which a cancelled Context interrupts by writing to an eventfd.
 */
#include "backend/mailclient/net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace nimbra::net {
namespace {

using Clock = std::chrono::steady_clock;
// Used as the "no own limit" value; the wait is still cut short by the context's remaining time.
constexpr Clock::duration kForever = std::chrono::hours(24 * 365);
// Size of the stack buffer each Fill reads into, so one Fill appends at most 64 KiB.
constexpr size_t kReadChunk = 64 * 1024;

std::string ErrnoText(int err) { return std::strerror(err); }

// The most recent OpenSSL error on this thread, or `fallback` when the queue is empty.
std::string OpenSslText(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  // Drops any further queued entries so that a later call does not report stale errors from this
  // failure.
  ERR_clear_error();
  return text;
}

// True for numeric IPv4 or IPv6 text; decides both inline resolution in Resolve and whether
// Handshake checks the certificate against an IP address or a host name.
bool IsIpLiteral(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// One client context per trust configuration: loading the system roots costs a few
// milliseconds, and tests change SSL_CERT_FILE once at start.
SSL_CTX* ClientContext(std::string& error) {
  static std::mutex mu;
  // Never destroyed: sessions may still use a context while the process exits.
  static auto& contexts = *new std::map<std::string, SSL_CTX*>();
  // An unset and an empty SSL_CERT_FILE both give the key "", which selects a context holding only
  // the system roots.
  const char* extra = std::getenv("SSL_CERT_FILE");
  std::string key = extra ? extra : "";
  std::lock_guard lock(mu);
  // Lookup and insertion happen under one lock, so two concurrent first callers cannot both create
  // a context for the same key.
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    error = OpenSslText("cannot create TLS context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let SSL_write_ex report fewer bytes than asked, which Write consumes with
  // remove_prefix; a moving buffer lets a retry pass a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The verify callback is installed per session in Handshake, not here.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // System roots: the bundle file and the hashed directory; either may be missing.
  SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), nullptr);
  SSL_CTX_load_verify_locations(ctx, nullptr, X509_get_default_cert_dir());
  // Only the extra file must load; on failure nothing is cached, so the next call tries again.
  if (!key.empty() && SSL_CTX_load_verify_locations(ctx, key.c_str(), nullptr) != 1) {
    error = fmt::format("load SSL_CERT_FILE {}: {}", key, OpenSslText("unreadable"));
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Clears errors left by a missing default bundle or directory, so that they do not surface in a
  // later OpenSslText.
  ERR_clear_error();
  contexts.emplace(key, ctx);
  return ctx;
}

// The certificate-refusal note appended to a handshake failure: "[certificate sha256=...;
// not_before=...; not_after=...; issuer=...; subject=...]". Names are RFC 2253 text in which ';',
// '[' and ']' are written as hexadecimal escapes, so the separators cannot occur inside them.
constexpr std::string_view kCertNote = "[certificate ";

// Empty when the digest fails; otherwise 32 bytes become 64 lower-case hex digits, the form
// compared with the pin and checked by RefusedCertificateIn.
std::string Sha256Hex(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &len) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // A negative length from the memory BIO is treated as empty output.
  std::string raw(data, static_cast<size_t>(std::max(len, 0L)));
  BIO_free(bio);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // The RFC 2253 escape "\;" is replaced as a whole, so "O=A\;B" becomes "O=A\3BB" rather than
    // keeping a bare ';'.
    if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
      out += "\\3B";
      ++i;
    } else if (c == ';') {
      out += "\\3B";
    } else if (c == '[') {
      out += "\\5B";
    } else if (c == ']') {
      out += "\\5D";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

PeerCertificate Describe(X509* cert) {
  PeerCertificate info;
  info.sha256 = Sha256Hex(cert);
  info.subject = NameText(X509_get_subject_name(cert));
  info.issuer = NameText(X509_get_issuer_name(cert));
  info.not_before = TimeText(X509_get0_notBefore(cert));
  info.not_after = TimeText(X509_get0_notAfter(cert));
  return info;
}

// The field order here must match the fields table in RefusedCertificateIn, which expects each key
// in sequence.
std::string CertNote(const PeerCertificate& cert) {
  return fmt::format("{}sha256={}; not_before={}; not_after={}; issuer={}; subject={}]", kCertNote,
                     cert.sha256, cert.not_before, cert.not_after, cert.issuer, cert.subject);
}

// Handed to the verify callback of one handshake.
struct VerifyState {
  std::string pin;  // the one certificate the user trusts for this server, or empty
  // Set at most once by VerifyPeer, from the first failing callback.
  std::optional<PeerCertificate> refused{};
};

int VerifyStateIndex() {
  // Allocated once per process; attaching and detaching the state both use this same index.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Keeps OpenSSL's verdict, except that the pinned certificate is accepted at every depth of its
// chain; remembers the server's certificate when refusing, so that the user can be shown it.
int VerifyPeer(int ok, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<VerifyState*>(SSL_get_ex_data(ssl, VerifyStateIndex())) : nullptr;
  // This is the certificate being verified (the server's own), not the one at the current depth,
  // so the pin comparison gives the same answer at every depth.
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  // Without attached state the callback leaves OpenSSL's verdict unchanged.
  if (state == nullptr || leaf == nullptr) return ok;
  if (!state->pin.empty() && Sha256Hex(leaf) == state->pin) {
    // Clearing the error makes SSL_get_verify_result report X509_V_OK, so Handshake does not treat
    // the pinned chain as refused.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (!ok && !state->refused) state->refused = Describe(leaf);
  return ok;
}

// Shared through a shared_ptr between the caller and the resolver thread, so whichever finishes
// last frees it; done, rc and list are only touched under mu.
struct Resolution {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  int rc = 0;
  addrinfo* list = nullptr;
};

// getaddrinfo cannot be interrupted, so it runs on its own thread and we stop waiting for it
// when the context ends; the thread then frees the answer itself.
Result<addrinfo*> Resolve(const Context& ctx, const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port);
  // With AI_NUMERICHOST getaddrinfo does no lookup, so no thread is needed.
  if (IsIpLiteral(host)) {
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return Fail(fmt::format("resolve {}: {}", host, gai_strerror(rc)));
    return list;
  }
  auto state = std::make_shared<Resolution>();
  // The lambda captures copies of host, service and hints because the caller may return before the
  // thread runs.
  std::thread([state, host, service, hints] {
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::lock_guard lock(state->mu);
    state->rc = rc;
    state->list = list;
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  std::stop_token token = ctx.Token();
  // Returns when the answer arrives, the token is stopped, or the time from
  // ctx.Remaining(kForever) runs out, whichever comes first.
  state->cv.wait_for(lock, token, ctx.Remaining(kForever), [&] { return state->done; });
  if (!state->done) {
    // The resolver thread still owns `state`; it frees the list when nobody takes it.
    std::thread([state] {
      std::unique_lock l(state->mu);
      state->cv.wait(l, [&] { return state->done; });
      // rc is not checked: a failed lookup leaves list null, so there is nothing to free.
      if (state->list) freeaddrinfo(state->list);
    }).detach();
    return Fail(ctx.Err());
  }
  if (state->rc != 0) return Fail(fmt::format("resolve {}: {}", host, gai_strerror(state->rc)));
  return state->list;
}

void SetSocketOptions(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A peer that vanished without a FIN (a dead server, a dropped NAT mapping) is noticed
  // within a few minutes even on a connection parked in IDLE.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // With these settings a silent peer is declared dead after about 60 + 4 × 15 = 120 seconds
  // without an answer.
  int idle = 60, interval = 15, count = 4;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Polls one descriptor together with the wake descriptor; see Connection::Wait.
Status PollFor(const Context& ctx, int fd, int wake_fd, short events, Clock::duration limit) {
  // Drains counts left by an earlier cancelled wait, which would otherwise wake the first poll for
  // nothing.
  uint64_t drained;
  while (read(wake_fd, &drained, sizeof drained) > 0) {
  }
  // Registered for this call only; if the token is already stopped, the callback runs at once, and
  // the Done check below catches that case too.
  std::stop_callback wake(ctx.Token(), [wake_fd] {
    uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof one);
    (void)n;  // a full eventfd counter still wakes the poll
  });
  const auto start = Clock::now();
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    auto left = limit - (Clock::now() - start);
    if (left <= Clock::duration::zero()) return Fail(ErrTimeout);
    // The wait is bounded by both limits: with limit 30 s and a context deadline 5 s away, poll
    // waits 5 s, then ctx.Done() yields ctx.Err() rather than ErrTimeout.
    left = std::min(left, ctx.Remaining(kForever));
    // Rounding up keeps a remainder of 0.4 ms from becoming a zero timeout, which would busy-loop.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    // Caps the timeout at one day so it fits in int; the loop recomputes what is left after each
    // wake.
    int rc = poll(fds, 2, static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("poll: {}", ErrnoText(errno)));
    }
    // An error or hang-up on the socket counts as ready: the next read or write reports it.
    if (fds[0].revents != 0) return {};
    if (fds[1].revents != 0) {
      // A wake only drains the counter; the loop then rechecks ctx.Done().
      while (read(wake_fd, &drained, sizeof drained) > 0) {
      }
    }
  }
}

// The connect wait has no limit of its own, so only the dial context (the connect time-out or the
// caller's) ends it.
Result<int> ConnectOne(const Context& ctx, const addrinfo* ai, int wake_fd) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return Fail(ErrnoText(errno));
  SetSocketOptions(fd);
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      int err = errno;
      close(fd);
      return Fail(ErrnoText(err));
    }
    if (auto ready = PollFor(ctx, fd, wake_fd, POLLOUT, kForever); !ready) {
      close(fd);
      return Fail(ready.error());
    }
    int err = 0;
    socklen_t len = sizeof err;
    // After a non-blocking connect, SO_ERROR holds the outcome, for example ECONNREFUSED.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      close(fd);
      return Fail(ErrnoText(err));
    }
  }
  return fd;
}

}  // namespace

std::optional<PeerCertificate> RefusedCertificateIn(std::string_view error_text) {
  // rfind picks the last note, so text added in front by wrapping does not matter.
  size_t start = error_text.rfind(kCertNote);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = error_text.substr(start + kCertNote.size());
  // The first ']' ends the note; names cannot contain one because NameText escapes it.
  size_t end = rest.find(']');
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  PeerCertificate cert;
  const std::pair<std::string_view, std::string*> fields[] = {{"sha256=", &cert.sha256},
                                                              {"not_before=", &cert.not_before},
                                                              {"not_after=", &cert.not_after},
                                                              {"issuer=", &cert.issuer},
                                                              {"subject=", &cert.subject}};
  for (const auto& [key, out] : fields) {
    if (!rest.starts_with(key)) return std::nullopt;
    rest.remove_prefix(key.size());
    // Fields are separated by "; "; the subject is last and runs to the closing bracket.
    size_t sep = rest.find("; ");
    *out = std::string(rest.substr(0, sep));
    // A missing separator empties rest, so any key still expected fails starts_with and the whole
    // parse returns nothing.
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 2);
  }
  // Also rejects an empty fingerprint from a failed digest.
  if (cert.sha256.size() != 64) return std::nullopt;
  return cert;
}

// Owns the SSL session only; the socket itself is closed by Close through fd_.
struct Connection::Tls {
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl) SSL_free(ssl);
  }
};

Connection::Connection(int fd, std::string host, std::chrono::milliseconds io_timeout,
                       std::string trusted_cert_sha256)
    : fd_(fd),
      host_(std::move(host)),
      io_timeout_(io_timeout),
      trusted_cert_sha256_(std::move(trusted_cert_sha256)) {
  // On failure wake_fd_ stays -1, which Dial checks before using the connection.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The destructor discards Close's status.
Connection::~Connection() { (void)Close(); }

Result<std::unique_ptr<Connection>> Connection::Dial(const Context& ctx, const std::string& host,
                                                     int port, const DialOptions& options) {
  const std::string where = fmt::format("{}:{}", host, port);
  // Dropping the cancel function is fine: the child ends with its deadline or with ctx.
  Context dial_ctx = Context::WithTimeout(ctx, options.connect_timeout).first;
  // Whatever ends the dial early: the caller's context, or our own connect time-out.
  auto cut = [&]() -> Error {
    if (ctx.Done()) return ctx.Err();
    return Error(ErrTimeout);
  };
  auto resolved = Resolve(dial_ctx, host, port);
  if (!resolved) {
    // Once the dial context has ended, the error names the reason, the caller's cancellation or
    // ErrTimeout, instead of the inner failure text.
    if (dial_ctx.Done()) return Fail(wrap("dial " + where, cut()));
    return Fail(wrap("dial " + where, resolved.error()));
  }
  addrinfo* list = *resolved;
  // A temporary eventfd for connect waits, since no Connection exists yet; it is closed after the
  // loop.
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Reported only when the resolver returned no address at all.
  Error last("no address");
  int fd = -1;
  // Addresses are tried in resolver order until one connects; after a failure the next one is
  // tried unless the dial context has ended.
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    auto one = ConnectOne(dial_ctx, ai, wake_fd);
    if (one) {
      fd = *one;
    } else {
      last = one.error();
      if (dial_ctx.Done()) break;
    }
  }
  freeaddrinfo(list);
  close(wake_fd);
  if (fd < 0) {
    if (dial_ctx.Done()) return Fail(wrap("dial " + where, cut()));
    return Fail(wrap("dial " + where, last));
  }
  std::unique_ptr<Connection> conn(
      new Connection(fd, host, options.io_timeout, options.trusted_cert_sha256));
  // Returning here destroys conn, whose destructor closes the socket.
  if (conn->wake_fd_ < 0) return Fail(fmt::format("eventfd: {}", ErrnoText(errno)));
  if (options.tls == TlsMode::Implicit) {
    // The handshake runs under dial_ctx, so connect_timeout bounds it as well.
    if (auto hs = conn->Handshake(dial_ctx); !hs) {
      if (dial_ctx.Done()) return Fail(wrap("tls handshake with " + where, cut()));
      // Returned unwrapped, so the certificate note and the ErrCertificateRefused tag reach the
      // caller.
      return Fail(hs.error());
    }
  }
  return conn;
}

// tls_ is assigned only after full success, so a failed handshake leaves the connection plain and
// IsTls false.
Status Connection::Handshake(const Context& ctx) {
  std::string error;
  SSL_CTX* ssl_ctx = ClientContext(error);
  if (ssl_ctx == nullptr) return Fail("tls: " + error);
  auto tls = std::make_unique<Tls>();
  tls->ssl = SSL_new(ssl_ctx);
  if (tls->ssl == nullptr) return Fail("tls: " + OpenSslText("cannot create session"));
  SSL* ssl = tls->ssl;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // For an IP literal only the IP address is checked and no SNI name is sent; for a name, both the
  // host check and SNI are set.
  if (IsIpLiteral(host_)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
  } else {
    SSL_set1_host(ssl, host_.c_str());
    SSL_set_tlsext_host_name(ssl, host_.c_str());
  }
  // The pin is copied into state on the stack, and the callback reaches it through the ex data
  // slot.
  VerifyState state{trusted_cert_sha256_};
  SSL_set_ex_data(ssl, VerifyStateIndex(), &state);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyPeer);
  // The socket is non-blocking, so SSL_do_handshake returns WANT_READ or WANT_WRITE, which the
  // loop turns into polls.
  SSL_set_fd(ssl, fd_);
  SSL_set_connect_state(ssl);
  // The callback must not see `state` after this function returns.
  struct Detach {
    SSL* ssl;
    ~Detach() { SSL_set_ex_data(ssl, VerifyStateIndex(), nullptr); }
  } detach{ssl};
  for (;;) {
    // Clearing the queue keeps SSL_get_error from seeing errors left by earlier calls on this
    // thread.
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl);
    if (rc == 1) break;
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      NIMBRA_TRY(PollFor(ctx, fd_, wake_fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                         kForever));
      continue;
    }
    // A verify result other than OK separates a refused certificate from a transport or protocol
    // failure.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      std::string text = fmt::format("tls handshake: certificate verify failed: {}",
                                     X509_verify_cert_error_string(verify));
      if (state.refused) text += " " + CertNote(*state.refused);
      return Fail(Error::Keeping(text, Error(ErrCertificateRefused)));
    }
    return Fail("tls handshake: " + OpenSslText("connection closed during handshake"));
  }
  // Example: a pin is set, but the server presents a different, CA-signed certificate; the
  // callback keeps OpenSSL's success, so only this comparison refuses it.
  if (!trusted_cert_sha256_.empty()) {
    // A certificate that verifies on its own is still not the one the user chose to trust.
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (leaf == nullptr || Sha256Hex(leaf) != trusted_cert_sha256_) {
      std::string text =
          "tls handshake: certificate verify failed: not the certificate trusted for this server";
      if (leaf != nullptr) text += " " + CertNote(Describe(leaf));
      return Fail(Error::Keeping(text, Error(ErrCertificateRefused)));
    }
  }
  tls_ = std::move(tls);
  return {};
}

Status Connection::StartTls(const Context& ctx) {
  if (tls_) return Fail("starttls: connection is already secured");
  // Bytes already buffered past the STARTTLS answer arrived in plain text; pos_ < buf_.size()
  // detects them.
  if (pos_ < buf_.size()) return Fail("starttls: server sent data before the TLS handshake");
  buf_.clear();
  pos_ = 0;
  return Handshake(ctx);
}

bool Connection::IsTls() const { return tls_ != nullptr; }

Status Connection::Wait(const Context& ctx, bool for_write, Clock::duration limit) const {
  return PollFor(ctx, fd_, wake_fd_, for_write ? POLLOUT : POLLIN, limit);
}

Status Connection::Write(const Context& ctx, std::string_view data) {
  if (fd_ < 0) return Fail("write: connection is closed");
  // An io_timeout of zero gives kForever, so each wait is bounded only by the context.
  const Clock::duration limit = io_timeout_.count() > 0 ? Clock::duration(io_timeout_) : kForever;
  while (!data.empty()) {
    if (ctx.Done()) return Fail(ctx.Err());
    if (tls_) {
      size_t written = 0;
      ERR_clear_error();
      // A partial write drops the written prefix and loops for the rest.
      if (SSL_write_ex(tls_->ssl, data.data(), data.size(), &written) == 1) {
        data.remove_prefix(written);
        continue;
      }
      int err = SSL_get_error(tls_->ssl, 0);
      // TLS can need to read in order to write, so the direction of the wait follows the error,
      // not the operation.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        NIMBRA_TRY(Wait(ctx, err == SSL_ERROR_WANT_WRITE, limit));
        continue;
      }
      return Fail("write: " + OpenSslText("TLS write failed"));
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      NIMBRA_TRY(Wait(ctx, true, limit));
      continue;
    }
    return Fail("write: " + ErrnoText(errno));
  }
  return {};
}

Status Connection::Fill(const Context& ctx) {
  if (fd_ < 0) return Fail("read: connection is closed");
  // The consumed prefix is dropped once it is at least half the buffer: 60 of 100 bytes consumed
  // are erased, 30 of 100 are kept. This limits the copying.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const Clock::duration limit = io_timeout_.count() > 0 ? Clock::duration(io_timeout_) : kForever;
  char chunk[kReadChunk];
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    if (tls_) {
      size_t got = 0;
      ERR_clear_error();
      // One successful read is enough; callers loop until they have what they need.
      if (SSL_read_ex(tls_->ssl, chunk, sizeof chunk, &got) == 1) {
        buf_.append(chunk, got);
        return {};
      }
      int err = SSL_get_error(tls_->ssl, 0);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        NIMBRA_TRY(Wait(ctx, err == SSL_ERROR_WANT_WRITE, limit));
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN) return Fail(ErrConnectionClosed);
      // A system-call error with errno 0 is an EOF without close_notify, treated like a clean
      // close.
      if (err == SSL_ERROR_SYSCALL && errno == 0) return Fail(ErrConnectionClosed);
      return Fail("read: " + OpenSslText("TLS read failed"));
    }
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return {};
    }
    // recv returning 0 means the peer shut down its side.
    if (n == 0) return Fail(ErrConnectionClosed);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      NIMBRA_TRY(Wait(ctx, false, limit));
      continue;
    }
    if (errno == ECONNRESET) return Fail(Error::With(ErrConnectionClosed, "connection reset"));
    return Fail("read: " + ErrnoText(errno));
  }
}

Result<std::string> Connection::ReadLine(const Context& ctx, size_t max_line) {
  // This saves rescanning bytes already known to hold no LF after each Fill.
  size_t scanned = 0;  // bytes after pos_ already known to hold no line end
  for (;;) {
    size_t nl = buf_.find('\n', pos_ + scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      // A CR is removed only when it directly precedes the LF.
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      // The limit excludes the line end: with max_line 4, "abcd\r\n" passes and "abcde\n" fails.
      if (end - pos_ > max_line)
        return Fail(Error::With(ErrTooLarge, fmt::format("line longer than {} bytes", max_line)));
      std::string line = buf_.substr(pos_, end - pos_);
      pos_ = nl + 1;
      return line;
    }
    scanned = buf_.size() - pos_;
    // One extra byte is allowed so that a max-length line's CR can wait for its LF: with max_line
    // 4, "abcd\r" (5 bytes) keeps reading.
    if (scanned > max_line + 1)
      return Fail(Error::With(ErrTooLarge, fmt::format("line longer than {} bytes", max_line)));
    NIMBRA_TRY(Fill(ctx));  // may compact the buffer; `scanned` counts from pos_ and stays valid
  }
}

Status Connection::ReadExact(const Context& ctx, size_t n, std::string& out, size_t* missing) {
  size_t left = n;
  for (;;) {
    // Takes what is already buffered before reading more; n equal to zero returns at once.
    size_t take = std::min(left, buf_.size() - pos_);
    out.append(buf_, pos_, take);
    pos_ += take;
    left -= take;
    // Updated every round, so *missing is correct whichever Fill fails.
    if (missing) *missing = left;
    if (left == 0) return {};
    NIMBRA_TRY(Fill(ctx));
  }
}

Status Connection::Close() {
  // A second call finds fd_ at -1 and does nothing.
  if (fd_ < 0) return {};
  if (tls_) {
    ERR_clear_error();
    SSL_shutdown(tls_->ssl);  // best effort, non-blocking: a close_notify if it fits
    tls_.reset();
  }
  int rc = close(fd_);
  fd_ = -1;
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
  // Clearing the buffer drops any unread input, so reads after Close fail on fd_ instead of
  // returning stale bytes.
  buf_.clear();
  pos_ = 0;
  if (rc != 0) return Fail("close: " + ErrnoText(errno));
  return {};
}

}  // namespace nimbra::net
