/*
 * Resolves the credential for an account's server login. It uses an OAuth access token from the
 * token source when the account's method is oauth2 and a source is given, and otherwise the
 * keychain password stored under PasswordKey. It also recognises, by their text, errors that mean
 * a token was refused.
 */
#include "backend/services/credential.h"

#include "backend/platform/keychain.h"

namespace nimbra {

std::string PasswordKey(const Account& account) {
  return account.account_purpose == "shared_inbox" ? TicketInboxKey(account.email_address)
                                                   : account.email_address;
}

Result<Credential> GetCredential(const Context& ctx, const Account& account,
                                 const Keychain& keychain, OAuthTokenSource* oauth) {
  // Without a token source, an oauth2 account falls through to the keychain lookup.
  if (account.auth_method == "oauth2" && oauth != nullptr) {
    auto token = oauth->GetAccessToken(ctx, account.email_address);
    if (!token) return FailWrap("get OAuth access token", token.error());
    return Credential{.auth_method = "xoauth2", .password = {}, .access_token = std::move(*token)};
  }
  auto password = keychain.Get(PasswordKey(account));
  if (!password) return FailWrap("get password", password.error());
  return Credential{.auth_method = "password", .password = std::move(*password), .access_token = {}};
}

bool IsOAuthTokenError(const Error& err) {
  const std::string& text = err.Text();
  for (const char* marker : {"invalid_grant", "Token has been expired or revoked",
                             "AUTHENTICATIONFAILED"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace nimbra
