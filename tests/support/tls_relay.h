// A TLS front for a plain test server: accepts TLS on 127.0.0.1 with whatever certificate the
// test hands it (self-signed, from an unknown CA, for another name) and relays the decrypted
// bytes to 127.0.0.1:upstream_port. Lets a test show a client any certificate in front of the
// suite's real Dovecot, and change it between connections.
// Thread safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace nimbra::testing {

class TlsRelay {
 public:
  // Aborts the test binary when it cannot listen or load the certificate.
  TlsRelay(int upstream_port, const CertificateFiles& certificate);
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  int Port() const { return port_; }
  // Connections accepted from now on present this certificate.
  void SetCertificate(const CertificateFiles& certificate);

 private:
  void AcceptLoop();
  void Relay(int client_fd);

  int listen_fd_ = -1;
  int port_ = 0;
  int upstream_port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  void* ssl_ctx_ = nullptr;          // SSL_CTX*, guarded by mu_ (kept out of this header)
  std::vector<std::thread> relays_;  // Guarded by mu_.
  std::thread acceptor_;
};

// A fresh self-signed certificate for DNS:localhost and IP:127.0.0.1 with the given common name,
// written into dir.
CertificateFiles SelfSignedCertificate(const std::filesystem::path& dir, const std::string& name);

// The lower-case hex SHA-256 of the certificate file's DER form.
std::string CertificateSha256(const std::filesystem::path& cert_file);

}  // namespace nimbra::testing
