// The production MailClientFactory: a connected IMAPClient or POP3Client for an account.
// Thread safety: stateless; may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/transport_policy.h"

namespace nimbra {

class DefaultMailClientFactory : public MailClientFactory {
 public:
  // `timeout` replaces the 15-second inactivity time-out of the configurations it builds (tests
  // use a short one); zero keeps the default.
  explicit DefaultMailClientFactory(std::chrono::milliseconds timeout = {}) : timeout_(timeout) {}
  Result<std::unique_ptr<MailClient>> NewClient(const Context& ctx, const Account& account,
                                                const Credential& credential) override;
  // The account's TLS requirement and trusted certificate; null (the default) keeps TLS
  // required and ordinary verification. The source must outlive the factory's use.
  void SetPolicySource(const ConnectionPolicySource* policy) { policy_.store(policy); }

 private:
  const std::chrono::milliseconds timeout_;
  std::atomic<const ConnectionPolicySource*> policy_{nullptr};
};

// The connection settings the factories build: host, port and security of one server, the
// account's user name, the credential's password, a 15-second time-out and the credential; TLS
// required (plain text only to loopback servers) until a policy says otherwise.
ConnectionConfig MakeConnectionConfig(const std::string& host, int port,
                                      const std::string& security, const std::string& username,
                                      const Credential& credential);

}  // namespace nimbra
