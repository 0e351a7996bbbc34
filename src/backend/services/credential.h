// The one way to obtain an account's credential for a server connection, and the test for
// failures that mean an OAuth token is no longer accepted.
#pragma once

#include <string>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/account.h"

namespace nimbra {

class Keychain;

// What account handling needs of the OAuth service; OAuthService implements it.
class OAuthTokenSource {
 public:
  virtual ~OAuthTokenSource() = default;
  // A valid access token for the address, refreshed when it is about to expire.
  virtual Result<std::string> GetAccessToken(const Context& ctx, const std::string& email) = 0;
  // Revokes the address's tokens at the provider and removes the stored token.
  virtual Status RevokeTokens(const Context& ctx, const std::string& email) = 0;
  // A new access token whatever the stored one's expiry says: a server refused the current one.
  virtual Result<std::string> RefreshAccessToken(const Context& ctx, const std::string& email) {
    return GetAccessToken(ctx, email);
  }
};

// The keychain key of the account's password: the address, prefixed with "__ticket_inbox__"
// for a shared inbox.
std::string PasswordKey(const Account& account);

// OAuth accounts (with a token source): {"xoauth2", access token}, else "get OAuth access token:
// <cause>". Otherwise the password from the keychain under the address ("__ticket_inbox__" +
// address for shared inboxes): {"password", password}, else "get password: <cause>".
// `oauth` may be null.
Result<Credential> GetCredential(const Context& ctx, const Account& account,
                                 const Keychain& keychain, OAuthTokenSource* oauth);

// True when the failure says the account's OAuth token was refused or revoked.
bool IsOAuthTokenError(const Error& err);

}  // namespace nimbra
