/*
 * Builds connected mail clients. MakeConnectionConfig fills a ConnectionConfig from one server's
 * settings and a credential, with a 15-second timeout and TLS required. NewClient picks an IMAP or
 * POP3 client from the account type and requires host, port and security to all be set. It then
 * overrides the timeout and applies the connection policy, in that order, before connecting. The
 * account-model and POP3 code compile only when their headers exist.
 */
#include "backend/mailclient/mail_client_factory.h"

#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/quote.h"

#if __has_include("backend/models/account.h")
#include "backend/models/account.h"
#define NIMBRA_HAVE_ACCOUNT_MODEL 1
#endif
#if __has_include("backend/mailclient/pop3_client.h")
#include "backend/mailclient/pop3_client.h"
#define NIMBRA_HAVE_POP3_CLIENT 1
#endif

namespace nimbra {

ConnectionConfig MakeConnectionConfig(const std::string& host, int port,
                                      const std::string& security, const std::string& username,
                                      const Credential& credential) {
  ConnectionConfig config;
  config.host = host;
  config.port = port;
  config.security = security;
  config.username = username;
  config.password = credential.password;
  config.timeout = std::chrono::seconds(15);
  config.credential = credential;
  config.require_tls = true;
  return config;
}

#ifdef NIMBRA_HAVE_ACCOUNT_MODEL
Result<std::unique_ptr<MailClient>> DefaultMailClientFactory::NewClient(
    const Context& ctx, const Account& account, const Credential& credential) {
  std::unique_ptr<MailClient> client;
  ConnectionConfig config;
  // Only "imap" and, in builds with the POP3 header, "pop3" yield a client; any other type fails
  // before a client is created.
  if (account.account_type == "imap") {
    if (!account.imap_host || !account.imap_port || !account.imap_security)
      return Fail("IMAP settings not configured");
    config = MakeConnectionConfig(*account.imap_host, *account.imap_port, *account.imap_security,
                                  account.username, credential);
    client = std::make_unique<IMAPClient>();
#ifdef NIMBRA_HAVE_POP3_CLIENT
  } else if (account.account_type == "pop3") {
    if (!account.pop3_host || !account.pop3_port || !account.pop3_security)
      return Fail("POP3 settings not configured");
    config = MakeConnectionConfig(*account.pop3_host, *account.pop3_port, *account.pop3_security,
                                  account.username, credential);
    client = std::make_unique<POP3Client>();
#endif
  } else {
    return Fail("unsupported account type: " + Quoted(account.account_type));
  }
  // A zero or negative factory timeout keeps the 15 seconds set by MakeConnectionConfig.
  if (timeout_.count() > 0) config.timeout = timeout_;
  // The policy pointer is loaded once per call, so a concurrent SetPolicySource affects only later
  // calls; it is applied after the defaults and timeout above.
  if (const ConnectionPolicySource* policy = policy_.load())
    ApplyPolicy(config, policy->PolicyFor(ctx, account, account.account_type));
  NIMBRA_TRY(client->Connect(ctx, config));
  return client;
}
#endif

}  // namespace nimbra
