/*
 * Opens a connection to an account's mail server. ConnectAccount fetches the credential and wraps
 * each failure with its step and the suffix. NewClientRefreshingToken connects and, when the
 * server refuses an xoauth2 token, refreshes it once and retries. The connected client is handed
 * to ConnectedClient, which disconnects it when it is destroyed.
 */
#include "backend/services/account_connection.h"

#include <string>

#include "backend/services/credential.h"

namespace nimbra {

Result<std::unique_ptr<MailClient>> NewClientRefreshingToken(const Context& ctx,
                                                             const Account& account,
                                                             Credential& credential,
                                                             OAuthTokenSource* oauth,
                                                             MailClientFactory& factory) {
  auto client = factory.NewClient(ctx, account, credential);
  // Only this one failure leads to a retry. Any other error, a non-xoauth2 method or a null token
  // source returns the first result unchanged.
  if (!client && oauth != nullptr && credential.auth_method == "xoauth2" &&
      is(client.error(), ErrAuthenticationFailed)) {
    // If the refresh fails, the original authentication error is returned, not the refresh error.
    if (auto fresh = oauth->RefreshAccessToken(ctx, account.email_address)) {
      credential.access_token = *fresh;
      client = factory.NewClient(ctx, account, credential);
    }
  }
  return client;
}

Result<ConnectedClient> ConnectAccount(const Context& ctx, const Account& account,
                                       const Keychain& keychain, OAuthTokenSource* oauth,
                                       MailClientFactory& factory, std::string_view suffix) {
  auto credential = GetCredential(ctx, account, keychain, oauth);
  if (!credential) {
    return FailWrap("get credential" + std::string(suffix), credential.error());
  }
  auto client = NewClientRefreshingToken(ctx, account, *credential, oauth, factory);
  if (!client) return FailWrap("connect" + std::string(suffix), client.error());
  return ConnectedClient(std::move(*client));
}

}  // namespace nimbra
