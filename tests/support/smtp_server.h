// The suite's SMTP server: aiosmtpd (run by /usr/bin/python3) started once per test binary on free
// 127.0.0.1 ports, stopped by its process id when the binary exits. One port speaks plain SMTP
// with STARTTLS (AUTH only after STARTTLS), one implicit TLS, both with the TestCA certificate;
// a third speaks implicit TLS with a certificate from a CA nobody trusts. AUTH PLAIN and LOGIN
// check User()/Password(), XOAUTH2 checks User()/AccessToken(). Accepted messages are stored
// before the server answers DATA, so a test reads them right after SendMail returns.
// Thread safety: all methods may be called from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mailclient/mail_client.h"
#include "support/temp_dir.h"

namespace nimbra::testing {

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string login;  // the authenticated user, empty without AUTH
  bool tls{false};    // whether the session was encrypted
  std::string data;   // the message as received (dot-stuffing removed)
};

class SmtpServer {
 public:
  // The binary's server, started on first use. Aborts the test binary when it cannot start.
  static SmtpServer& Get();
  ~SmtpServer();

  int Port() const { return port_; }
  int TlsPort() const { return tls_port_; }
  int UntrustedTlsPort() const { return untrusted_tls_port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& AccessToken() const { return token_; }

  // Host 127.0.0.1; Port() for "none"/"starttls" (and anything else), TlsPort() for "ssl"/"tls";
  // the test user with a password credential and a 15-second time-out, as the factory builds it.
  ConnectionConfig Config(const std::string& security) const;
  // AUTH PLAIN and LOGIN also accept this user from now on (as well as User()).
  void AddUser(const std::string& user, const std::string& password);
  // Every message accepted so far with `recipient` among its envelope recipients, oldest first.
  std::vector<ReceivedMail> MessagesTo(std::string_view recipient) const;

 private:
  SmtpServer();

  TempDir dir_;
  mutable std::mutex users_mu_;
  std::map<std::string, std::string> users_;  // Guarded by users_mu_.
  std::string user_ = "sender@smtp.test";
  std::string password_ = "s3cret-pass";
  std::string token_ = "ya29.test-token";
  int port_ = 0, tls_port_ = 0, untrusted_tls_port_ = 0;
  int pid_ = -1;
};

// A recipient address no other test uses ("rcpt-<n>@dest.test"). The server refuses every
// recipient whose address starts with "refused-".
std::string UniqueRecipient();

}  // namespace nimbra::testing
