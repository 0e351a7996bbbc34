/*
 * Runs connection tests against mail servers and turns each result into a ConnectionTestOutcome
 * holding a user message, the raw error text and a short reason code. TestConnection picks the
 * client class by protocol and hands it to RunTest, which builds the client config, connects under
 * one deadline and classifies any failure with FailureReason. TestAccountConnection loads a stored
 * account and its credential, tests the incoming server, and tests SMTP only when the incoming
 * test passed.
 */
#include "backend/services/connection_service.h"

#include <fmt/format.h>

#include "backend/core/excerpt.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/pop3_client.h"
#include "backend/mailclient/quote.h"
#include "backend/mailclient/smtp_client.h"
#include "backend/mailclient/transport_policy.h"
#include "backend/models/account.h"
#include "backend/repository/account_repository.h"
#include "backend/services/credential.h"

namespace nimbra {
namespace {

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The texts of one protocol family's results.
struct Wording {
  std::string_view auth_failed, connect_failed, other, success, log_failed, log_succeeded;
};
// IMAP and POP3 share this wording, so their outcomes read the same; only SMTP results name the
// protocol.
constexpr Wording kIncoming{"Authentication failed",  "Connection failed",
                            "Connection error",       "Connection successful",
                            "connection test failed", "connection test succeeded"};
constexpr Wording kSmtp{"SMTP authentication failed",  "SMTP connection failed",
                        "SMTP connection error",       "SMTP connection successful",
                        "SMTP connection test failed", "SMTP connection test succeeded"};

ConnectionTestOutcome Failure(std::string message, std::string detail, std::string reason) {
  return {.success = false,
          .message = std::move(message),
          .error_detail = std::move(detail),
          .reason = std::move(reason)};
}

}  // namespace

// Checks run in a fixed order and the first match wins. Apart from the authentication and deadline
// error kinds, causes are recognised only by phrases in the error text. Example: "certificate
// verify failed: certificate has expired" gives "certificate_expired", and a verify failure that
// names neither a mismatch nor expiry gives "certificate_untrusted".
std::string FailureReason(const Error& err) {
  const std::string& text = err.Text();
  if (is(err, ErrAuthenticationFailed)) return "auth_failed";
  if (Contains(text, "TLS required:")) return "tls_required";
  if (Contains(text, "certificate verify failed")) {
    if (Contains(text, "hostname mismatch") || Contains(text, "IP address mismatch"))
      return "hostname_mismatch";
    if (Contains(text, "certificate has expired") || Contains(text, "not yet valid"))
      return "certificate_expired";
    return "certificate_untrusted";
  }
  if (Contains(text, "Connection refused")) return "refused";
  // A timeout is matched as an error kind and also by the texts of the network timeout and
  // deadline errors, so an error that arrives here only as text still counts.
  if (is(err, ErrDeadlineExceeded) || Contains(text, net::ErrTimeout.text) ||
      Contains(text, ErrDeadlineExceeded.text))
    return "timeout";
  if (Contains(text, "resolve ")) return "host_not_found";
  return "error";
}

// accounts and keychain are held by reference and must outlive the service. With a null policy,
// account tests keep the ConnectionTestParams defaults: require_tls true and no trusted
// certificate.
ConnectionService::ConnectionService(AccountRepository& accounts, Keychain& keychain,
                                     const ConnectionPolicySource* policy,
                                     std::shared_ptr<Logger> logger,
                                     std::chrono::milliseconds timeout)
    : accounts_(accounts),
      keychain_(keychain),
      policy_(policy),
      logger_(std::move(logger)),
      timeout_(timeout) {}

namespace {

// Only "xoauth2" and "oauthbearer" send a token. Any other auth_method, empty included, becomes a
// password login, and the password is then set both in the credential and in config.password.
ConnectionConfig ConfigFor(const ConnectionTestParams& params, std::chrono::milliseconds timeout) {
  ConnectionConfig config;
  config.host = params.host;
  config.port = params.port;
  config.security = params.security;
  config.username = params.username;
  config.timeout = timeout;
  config.trusted_cert_sha256 = params.trusted_cert_sha256;
  config.require_tls = params.require_tls;
  if (params.auth_method == "xoauth2" || params.auth_method == "oauthbearer") {
    config.credential = {.auth_method = params.auth_method, .access_token = params.access_token};
  } else {
    config.credential = {.auth_method = "password", .password = params.password};
    config.password = params.password;
  }
  return config;
}

// Client must offer Connect(ctx, config) returning a Status, and Disconnect. The deadline covers
// Connect only and is cancelled right after it on both outcomes; the same timeout is also passed
// in the config.
template <typename Client>
ConnectionTestOutcome RunTest(const Context& parent, const ConnectionTestParams& params,
                              std::chrono::milliseconds timeout, const Wording& words,
                              Logger& logger) {
  // One limit for the whole test: a server that trickles bytes cannot stretch it.
  auto [ctx, cancel] = Context::WithTimeout(parent, timeout);
  Client client;
  Status connected = client.Connect(ctx, ConfigFor(params, timeout));
  cancel();
  if (!connected) {
    const Error& err = connected.error();
    // The user message follows the error kind and the reason code follows the error text, so a
    // connection error can read "Connection failed" with reason "refused".
    std::string message(is(err, ErrAuthenticationFailed) ? words.auth_failed
                        : is(err, ErrConnectionFailed)   ? words.connect_failed
                                                         : words.other);
    logger.Warn(words.log_failed, {{"host", params.host}, {"port", params.port}, {"error", err}});
    ConnectionTestOutcome outcome = Failure(std::move(message), err.Text(), FailureReason(err));
    // Only an untrusted certificate is sent back, read out of the error text, so the user can
    // accept it and test again with trusted_cert_sha256 set.
    if (outcome.reason == "certificate_untrusted")
      outcome.certificate = net::RefusedCertificateIn(err.Text());
    return outcome;
  }
  (void)client.Disconnect();
  logger.Info(words.log_succeeded, {{"host", params.host}, {"port", params.port}});
  return {.success = true, .message = std::string(words.success)};
}

}  // namespace

ConnectionTestOutcome ConnectionService::TestConnection(const Context& ctx,
                                                        const ConnectionTestParams& params) {
  if (params.protocol == "smtp") return TestSmtp(ctx, params);
  if (params.protocol == "imap")
    return RunTest<IMAPClient>(ctx, params, timeout_, kIncoming, *logger_);
  if (params.protocol == "pop3")
    return RunTest<POP3Client>(ctx, params, timeout_, kIncoming, *logger_);
  return Failure("Unsupported protocol",
                 fmt::format("protocol {} is not supported", Quoted(Excerpt(params.protocol))),
                 "unsupported_protocol");
}

ConnectionTestOutcome ConnectionService::TestSmtp(const Context& ctx,
                                                  const ConnectionTestParams& params) {
  return RunTest<SMTPClient>(ctx, params, timeout_, kSmtp, *logger_);
}

// The OAuth source is read atomically because SetOAuthService may run on another thread; while it
// is null, OAuth accounts fall back to the keychain password.
ConnectionTestOutcome ConnectionService::TestAccountConnection(const Context& ctx,
                                                               int64_t account_id) {
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) return Failure("Account not found", account.error().Text(), "account_not_found");
  auto credential = GetCredential(ctx, *account, keychain_, oauth_.load());
  if (!credential)
    return Failure("Credential not found", credential.error().Text(), "credential_not_found");

  // Both tests use the credential fetched once above. With a policy source, its per-protocol TLS
  // requirement and trusted certificate replace the defaults.
  auto params_for = [&](std::string_view protocol, const std::string& host, int port,
                        const std::string& security) {
    ConnectionTestParams params{.host = host,
                                .port = port,
                                .security = security,
                                .protocol = std::string(protocol),
                                .username = account->username,
                                .password = credential->password,
                                .auth_method = credential->auth_method,
                                .access_token = credential->access_token};
    if (policy_) {
      ServerPolicy policy = policy_->PolicyFor(ctx, *account, protocol);
      params.require_tls = policy.require_tls;
      params.trusted_cert_sha256 = policy.trusted_cert_sha256;
    }
    return params;
  };

  ConnectionTestOutcome incoming;
  // Only imap and pop3 accounts are tested, and host, port and security must all be set, or
  // nothing is connected.
  if (account->account_type == "imap") {
    if (!account->imap_host || !account->imap_port || !account->imap_security)
      return Failure("IMAP settings not configured", "", "not_configured");
    incoming = TestConnection(
        ctx, params_for("imap", *account->imap_host, *account->imap_port, *account->imap_security));
  } else if (account->account_type == "pop3") {
    if (!account->pop3_host || !account->pop3_port || !account->pop3_security)
      return Failure("POP3 settings not configured", "", "not_configured");
    incoming = TestConnection(
        ctx, params_for("pop3", *account->pop3_host, *account->pop3_port, *account->pop3_security));
  } else {
    return Failure(
        "Unsupported protocol",
        fmt::format("protocol {} is not supported", Quoted(Excerpt(account->account_type))),
        "unsupported_protocol");
  }
  // A failed incoming test is returned as is and SMTP is not tried; otherwise the SMTP outcome is
  // the overall result.
  if (!incoming.success) return incoming;
  return TestSmtp(
      ctx, params_for("smtp", account->smtp_host, account->smtp_port, account->smtp_security));
}

}  // namespace nimbra
