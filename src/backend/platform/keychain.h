// Secrets in the operating system's credential store: account passwords, OAuth tokens, the
// installation's client id. Secrets never go to the database, a log line or an error text; when no
// credential store can be reached the operations fail and nothing falls back to anywhere else.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

// Get or Delete of a key that the store does not hold.
inline const Sentinel ErrCredentialNotFound{"keychain: credential not found"};
// No credential store answers (no session bus, no Secret Service, no credential manager).
inline const Sentinel ErrKeychainUnavailable{"keychain: no credential store is reachable"};

// Keys within the service (the e-mail address itself is the key of a personal account's password).
inline constexpr std::string_view kTicketInboxKeyPrefix = "__ticket_inbox__";
inline constexpr std::string_view kOAuthTokenKeyPrefix = "oauth:";
inline constexpr std::string_view kClientIdKey = "__nimbra_client_id__";

// The password of a shared-inbox account.
std::string TicketInboxKey(std::string_view email);
// The OAuth token (JSON) of an account.
std::string OAuthTokenKey(std::string_view email);

// "nimbramail", or "nimbramail-dev" in a development build.
std::string_view KeychainServiceName();

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Stores (or replaces) the secret under the key.
  virtual Status Set(std::string_view key, std::string_view secret) = 0;
  // The secret under the key; fails with ErrCredentialNotFound when there is none.
  virtual Result<std::string> Get(std::string_view key) const = 0;
  // Removes the secret; fails with ErrCredentialNotFound when there was none.
  virtual Status Delete(std::string_view key) = 0;
};

// The operating system's store: Secret Service (libsecret) on Linux, the Credential Manager on
// Windows. Every secret lives under one service name. Set and Delete log at debug level with the
// key (never the secret) as attribute "email".
class OSKeychain : public Keychain {
 public:
  explicit OSKeychain(std::shared_ptr<Logger> logger,
                      std::string service_name = std::string(KeychainServiceName()));

  Status Set(std::string_view key, std::string_view secret) override;
  Result<std::string> Get(std::string_view key) const override;
  Status Delete(std::string_view key) override;

  const std::string& ServiceName() const { return service_name_; }

 private:
  const std::shared_ptr<Logger> logger_;
  const std::string service_name_;
};

}  // namespace nimbra
