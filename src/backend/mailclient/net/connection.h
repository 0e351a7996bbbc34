// One TCP connection to a mail server, optionally wrapped in TLS, with buffered reading.
// Shared by the IMAP, POP3 and SMTP engines.
//
// Every wait (connect, TLS handshake, read, write) is a poll() that also wakes when the caller's
// Context is cancelled or past its deadline; the operation then fails with ctx.Err() and the
// connection keeps any partial input buffered, so a later read resumes where this one stopped.
// An optional inactivity time-out bounds each wait as well (ErrTimeout).
//
// TLS always verifies the server's certificate chain against the system roots plus the file named
// by SSL_CERT_FILE when set, and the certificate's host name (or IP address) against the dialled
// host. There is no switch to turn that off. The only exception is one certificate the user chose
// to trust for one server (DialOptions::trusted_cert_sha256): then exactly that certificate is
// accepted, and every other one is refused even when it would verify.
//
// Thread safety: not thread-safe; one owner uses a connection at a time. Close() may not be called
// concurrently with another operation either.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra::net {

// The peer closed the connection (EOF) in the middle of what we were reading.
inline const Sentinel ErrConnectionClosed{"connection closed by server"};
// No byte moved within the inactivity time-out.
inline const Sentinel ErrTimeout{"i/o timeout"};
// The peer sent more than a caller-set ceiling allows (a line or a literal too long).
inline const Sentinel ErrTooLarge{"response too large"};

// The server's certificate was refused; the error text carries a description of it that
// RefusedCertificateIn reads back.
inline const Sentinel ErrCertificateRefused{"certificate verify failed"};

// What the user needs to decide whether to trust a server's own certificate.
struct PeerCertificate {
  std::string sha256{};      // fingerprint of the DER form, 64 lower-case hexadecimal digits
  std::string subject{};     // RFC 2253 form
  std::string issuer{};      // RFC 2253 form
  std::string not_before{};  // RFC 3339, UTC
  std::string not_after{};
  bool operator==(const PeerCertificate&) const = default;
};

// The certificate described in a connect failure's text (also after any wrapping or re-wording
// that keeps the text), or nothing when the failure was not a refused certificate.
std::optional<PeerCertificate> RefusedCertificateIn(std::string_view error_text);

enum class TlsMode {
  None,      // plain TCP; StartTls() may upgrade it later
  Implicit,  // TLS from the first byte ("ssl"/"tls" ports such as 993, 995, 465)
};

struct DialOptions {
  TlsMode tls{TlsMode::None};
  // Bounds name resolution, the TCP connect and the TLS handshake together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Bounds each later wait for the peer; zero means only the Context bounds it.
  std::chrono::milliseconds io_timeout{0};
  // When set (lower-case hex SHA-256 of the DER certificate), the server must present exactly
  // this certificate, whoever signed it and whatever names it holds.
  std::string trusted_cert_sha256{};
};

class Connection {
 public:
  // Resolves host, connects to the first address that answers and, for TlsMode::Implicit,
  // completes a verified TLS handshake with `host` as the server name.
  static Result<std::unique_ptr<Connection>> Dial(const Context& ctx, const std::string& host,
                                                  int port, const DialOptions& options);
  ~Connection();  // closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Upgrades a plain connection to verified TLS (after the protocol's STARTTLS/STLS answer).
  // Fails when the peer already sent bytes past that answer: they were not protected by TLS
  // and must not be read as if they were.
  Status StartTls(const Context& ctx);
  bool IsTls() const;
  const std::string& Host() const { return host_; }

  // Writes all of data.
  Status Write(const Context& ctx, std::string_view data);
  // The next line without its line end (CR LF or a bare LF). A line longer than max_line bytes
  // fails with ErrTooLarge; EOF before a line end fails with ErrConnectionClosed.
  Result<std::string> ReadLine(const Context& ctx, size_t max_line);
  // Appends exactly n bytes to out. On failure the bytes already appended stay in out and
  // the count still missing is left in *missing (when given), so a caller can resume.
  Status ReadExact(const Context& ctx, size_t n, std::string& out, size_t* missing = nullptr);

  void SetIoTimeout(std::chrono::milliseconds timeout) { io_timeout_ = timeout; }
  // Closes the socket (sending a TLS close_notify first when possible). Idempotent.
  Status Close();

 private:
  struct Tls;
  Connection(int fd, std::string host, std::chrono::milliseconds io_timeout,
             std::string trusted_cert_sha256);
  Status Handshake(const Context& ctx);
  // Reads what is available (at least one byte) into the buffer.
  Status Fill(const Context& ctx);
  // Waits until fd is readable (or writable); fails with ctx.Err() or ErrTimeout.
  Status Wait(const Context& ctx, bool for_write,
              std::chrono::steady_clock::duration limit) const;

  int fd_{-1};
  int wake_fd_{-1};  // eventfd poked when a Context is cancelled during a wait
  std::string host_;
  std::chrono::milliseconds io_timeout_{0};
  std::string trusted_cert_sha256_;
  std::unique_ptr<Tls> tls_;
  std::string buf_;  // bytes read but not yet handed out, from pos_
  size_t pos_{0};
};

}  // namespace nimbra::net
