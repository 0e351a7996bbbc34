// Connection tests: log in to an IMAP, POP3 or SMTP server with given settings, or with a stored
// account's, and say whether it worked and, if not, why in a few words. Never fails as a call.
// Each test opens a fresh client, is bounded by one time limit for the whole test (a server that
// accepts and never answers cannot hold it longer) and closes its connection on every way out.
// Thread safety: may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/mailclient/net/connection.h"

namespace nimbra {

class AccountRepository;
class ConnectionPolicySource;
class Keychain;
class OAuthTokenSource;

struct ConnectionTestParams {
  std::string host{};
  int port{0};
  std::string security{};
  std::string protocol{};  // "imap", "pop3" or "smtp"
  std::string username{};
  std::string password{};
  std::string auth_method{};  // empty or "password"; "xoauth2" or "oauthbearer" for a token
  std::string access_token{};
  // The certificate the user accepted for this server (hex SHA-256), before the account exists.
  std::string trusted_cert_sha256{};
  bool require_tls{true};
};

struct ConnectionTestOutcome {
  bool success{false};
  std::string message{};
  std::string error_detail{};
  // A short code of the cause for the page to translate: "auth_failed", "refused", "timeout",
  // "host_not_found", "certificate_untrusted", "certificate_expired", "hostname_mismatch",
  // "tls_required", "unsupported_protocol", "not_configured", "account_not_found",
  // "credential_not_found" or "error". Empty on success.
  std::string reason{};
  // The server's certificate when it was refused: what the user needs to decide to trust it.
  std::optional<net::PeerCertificate> certificate{};
};

class ConnectionService {
 public:
  // `policy` may be null (TLS required, no trusted certificates). `timeout` bounds each test
  // (15 seconds by default; tests use a shorter one).
  ConnectionService(AccountRepository& accounts, Keychain& keychain,
                    const ConnectionPolicySource* policy, std::shared_ptr<Logger> logger,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));
  void SetOAuthService(OAuthTokenSource* oauth) { oauth_.store(oauth); }

  ConnectionTestOutcome TestConnection(const Context& ctx, const ConnectionTestParams& params);
  // The incoming server first; when it works, the SMTP server's result.
  ConnectionTestOutcome TestAccountConnection(const Context& ctx, int64_t account_id);

 private:
  ConnectionTestOutcome TestSmtp(const Context& ctx, const ConnectionTestParams& params);

  AccountRepository& accounts_;
  Keychain& keychain_;
  const ConnectionPolicySource* policy_;
  std::shared_ptr<Logger> logger_;
  const std::chrono::milliseconds timeout_;
  std::atomic<OAuthTokenSource*> oauth_{nullptr};
};

// The short code of a connect failure's cause (see ConnectionTestOutcome::reason).
std::string FailureReason(const Error& err);

}  // namespace nimbra
