// SMTP submission: SMTPClient implements the SMTPSender contract over one connection (implicit
// TLS, STARTTLS or plain), authenticating with PLAIN (LOGIN when the server offers only that),
// XOAUTH2 or OAUTHBEARER; DefaultSMTPSenderFactory opens one for an account.
// Thread safety: one client serves one connection; its lock runs Connect, SendMail and Disconnect
// one at a time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/transport_policy.h"

namespace nimbra {

namespace net {
class Connection;
}  // namespace net

class SMTPClient : public SMTPSender {
 public:
  SMTPClient();
  ~SMTPClient() override;

  // "ssl"/"tls": implicit TLS; "starttls": plain, upgraded (a server without STARTTLS fails the
  // connect); anything else: plain. Dial, greeting, EHLO and upgrade failures are
  // "connection failed: <cause>"; with a non-empty user name the client authenticates, and any
  // refusal (or credentials that would cross an unencrypted link to another host) is
  // "authentication failed: <cause>" with the connection closed.
  Status Connect(const Context& ctx, const ConnectionConfig& config) override;
  // MAIL FROM, RCPT TO for each recipient, DATA (dot-stuffed, CR LF line ends). Failures are
  // "send failed: <cause>"; addresses holding line breaks or angle brackets are refused before
  // anything is sent. ErrNotConnected without a connection.
  Status SendMail(const Context& ctx, std::string_view from,
                  const std::vector<std::string>& recipients, std::string_view message) override;
  // Closes the connection without QUIT; succeeds when not connected.
  Status Disconnect() override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<net::Connection> conn_;
  bool eight_bit_mime_{false};  // the server announced 8BITMIME
};

class DefaultSMTPSenderFactory : public SMTPSenderFactory {
 public:
  // The account's SMTP host, port and security, its user name, the credential's password, a
  // 15-second time-out; returns the connected client or the connect error.
  Result<std::unique_ptr<SMTPSender>> NewSMTPSender(const Context& ctx, const Account& account,
                                                    const Credential& credential) override;
  // The account's TLS requirement and trusted certificate; null (the default) keeps TLS
  // required and ordinary verification. The source must outlive the factory's use.
  void SetPolicySource(const ConnectionPolicySource* policy) { policy_.store(policy); }

 private:
  std::atomic<const ConnectionPolicySource*> policy_{nullptr};
};

}  // namespace nimbra
