// Mail accounts: their records, validation and passwords. Passwords live only in the keychain,
// under the account's address; no result of this service ever carries one.
// Thread safety: may be called from any thread at once; SetOAuthService before first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/account_dto.h"
#include "backend/models/account.h"

namespace nimbra {

class AccountRepository;
class Keychain;
class OAuthTokenSource;

class AccountService {
 public:
  // `accounts` and `keychain` are owned by App and outlive this.
  AccountService(AccountRepository& accounts, Keychain& keychain, std::shared_ptr<Logger> logger);

  // Optional: revokes the tokens of deleted OAuth accounts. Not owned; may be null.
  void SetOAuthService(OAuthTokenSource* oauth) { oauth_.store(oauth); }

  // Validates, inserts and stores the password. When the password cannot be stored the account
  // is removed again ("store credential: <cause>"): no account exists without its password.
  Result<AccountDTO> CreateAccount(const Context& ctx, const CreateAccountRequest& request);
  // ErrNotFound ("account not found") when there is no such account.
  Result<AccountDTO> GetAccount(const Context& ctx, int64_t id) const;
  // Every account (every purpose) by sort order, then id.
  Result<std::vector<AccountDTO>> ListAccounts(const Context& ctx) const;
  // Applies the fields the request carries. A changed address takes the stored password along;
  // keychain failures after the write are logged, not returned.
  Result<AccountDTO> UpdateAccount(const Context& ctx, int64_t id,
                                   const UpdateAccountRequest& request);
  // Deletes the account with everything that belongs to it, then (logged, never failing) its
  // password and its OAuth tokens.
  Status DeleteAccount(const Context& ctx, int64_t id);
  Status SetHostingPanel(const Context& ctx, int64_t id, const std::string& panel);
  // Accounts whose hosting panel is not detected yet and that have no OAuth provider.
  Result<std::vector<Account>> ListPendingHostingPanelDetection(const Context& ctx) const;

 private:
  void MoveSecret(const std::string& old_key, const std::string& new_key, std::string_view what);

  AccountRepository& accounts_;
  Keychain& keychain_;
  const std::shared_ptr<Logger> logger_;
  std::atomic<OAuthTokenSource*> oauth_{nullptr};
};

}  // namespace nimbra
