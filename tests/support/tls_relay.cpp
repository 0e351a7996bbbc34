/*
 * Terminates TLS on a loopback port and forwards the decrypted bytes to a plain upstream port, one
 * thread per connection. It also provides helpers for a self-signed certificate and a
 * certificate's SHA-256 fingerprint. The constructor loads the certificate into an SSL_CTX and
 * starts AcceptLoop; each accepted socket gets a Relay thread that builds its SSL object from the
 * current context under mu_. SetCertificate swaps in a new context for later connections only. The
 * destructor sets stop_, joins the acceptor and then every relay, and frees the context.
 */
#include "support/tls_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "support/loopback_socket.h"

namespace nimbra::testing {
namespace {

// How often the threads look at the stop flag; it bounds shutdown, not a test's timing.
constexpr int kRelayPollMillis = 50;

// Any load failure aborts the test binary; the chain file may hold intermediate certificates after
// the leaf.
SSL_CTX* ServerContext(const CertificateFiles& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certificate.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "tls relay: cannot load %s\n", certificate.cert.c_str());
    std::abort();
  }
  return ctx;
}

}  // namespace

TlsRelay::TlsRelay(int upstream_port, const CertificateFiles& certificate)
    : upstream_port_(upstream_port) {
  ssl_ctx_ = ServerContext(certificate);
  LoopbackSocket socket = BindLoopback(SOCK_STREAM);
  listen_fd_ = socket.fd;
  port_ = socket.port;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TlsRelay::~TlsRelay() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mu_);
    relays.swap(relays_);
  }
  for (auto& t : relays) t.join();
  close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void TlsRelay::SetCertificate(const CertificateFiles& certificate) {
  // The new context is loaded before taking mu_, so a bad file aborts without blocking new
  // connections in between.
  SSL_CTX* fresh = ServerContext(certificate);
  std::lock_guard lock(mu_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));  // sessions hold their own reference
  ssl_ctx_ = fresh;
}

void TlsRelay::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kRelayPollMillis) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, fd] { Relay(fd); });
  }
}

void TlsRelay::Relay(int client_fd) {
  SSL* ssl = nullptr;
  {
    std::lock_guard lock(mu_);
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  }
  int upstream = -1;
  SSL_set_fd(ssl, client_fd);
  timeval limit{5, 0};  // a client that never finishes the handshake cannot pin the thread
  setsockopt(client_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (SSL_accept(ssl) == 1 && (upstream = ConnectLoopback(upstream_port_)) >= 0) {
    char buf[16 * 1024];
    bool open = true;
    while (open && !stop_) {
      // Decrypted bytes already buffered inside the SSL object do not show up in poll, so they are
      // read without polling first. Upstream data is handled before client data, one direction per
      // pass.
      if (SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{client_fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (poll(fds, 2, kRelayPollMillis) <= 0) continue;
        if (fds[1].revents != 0) {
          ssize_t n = recv(upstream, buf, sizeof buf, 0);
          if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) open = false;
          continue;
        }
        if (fds[0].revents == 0) continue;
      }
      // Reached when the client socket is readable or SSL data is buffered; a return of 0 or less,
      // on close_notify, a dropped socket or an error, ends the relay.
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0 || send(upstream, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) open = false;
    }
  }
  // Empties this thread's OpenSSL error queue so errors from a failed handshake or read do not
  // surface in later calls on the same thread.
  ERR_clear_error();
  SSL_shutdown(ssl);
  SSL_free(ssl);
  if (upstream >= 0) close(upstream);
  close(client_fd);
}

CertificateFiles SelfSignedCertificate(const std::filesystem::path& dir, const std::string& name) {
  CertificateFiles files{dir / (name + ".crt"), dir / (name + ".key")};
  std::string output;
  int rc = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "30", "-subj",
                       "/CN=" + name, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                       "-keyout", files.key.string(), "-out", files.cert.string()},
                      nullptr, &output);
  if (rc != 0) {
    std::fprintf(stderr, "openssl req failed: %s\n", output.c_str());
    std::abort();
  }
  return files;
}

// Hashes the DER form of the first PEM certificate in the file and returns 64 lowercase hex
// digits; an unreadable or unparsable file yields an empty string.
std::string CertificateSha256(const std::filesystem::path& cert_file) {
  FILE* f = std::fopen(cert_file.c_str(), "r");
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), digest, &len);
  X509_free(cert);
  std::string hex;
  // Each byte becomes two digits, e.g. 0x0a becomes "0a".
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace nimbra::testing
