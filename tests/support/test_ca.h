// A test certificate authority for TLS against the suite's own servers. The first call creates
// the CA and a server certificate for 127.0.0.1 and localhost in a temporary directory and
// points SSL_CERT_FILE at the CA, so clients verify the servers the ordinary way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbra::testing {

struct CertificateFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class TestCA {
 public:
  // The process-wide CA (created on first use; sets SSL_CERT_FILE).
  static TestCA& Get();

  const std::filesystem::path& CaCertFile() const { return ca_.cert; }
  // Signed by this CA for DNS:localhost and IP:127.0.0.1.
  const CertificateFiles& ServerCertificate() const { return server_; }
  // Signed by this CA for other names only (e.g. {"DNS:mail.example.test"}): a host-name
  // mismatch when served on 127.0.0.1.
  CertificateFiles Issue(const std::string& name, const std::vector<std::string>& alt_names);
  // For 127.0.0.1 and localhost, but signed by a CA that nobody trusts.
  const CertificateFiles& UntrustedServerCertificate() const { return untrusted_; }

 private:
  TestCA();
  CertificateFiles MakeCA(const std::string& name);
  CertificateFiles IssueFrom(const CertificateFiles& ca, const std::string& name,
                             const std::vector<std::string>& alt_names);

  std::filesystem::path dir_;
  int serial_ = 0;
  CertificateFiles ca_;
  CertificateFiles server_;
  CertificateFiles untrusted_;
};

// Runs a program (argv[0] looked up in PATH) with stdin from /dev/null unless `input` is given,
// waits for it and returns its exit status (-1 when it could not be started).
int RunProgram(const std::vector<std::string>& argv, const std::string* input = nullptr,
               std::string* output = nullptr);

}  // namespace nimbra::testing
