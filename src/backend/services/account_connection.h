// A connection of its own to an account's incoming server, for the short tasks that read a body
// or push a change: credential, connect, and a logout on every way out.
#pragma once

#include <memory>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/account.h"

namespace nimbra {

class Keychain;
class OAuthTokenSource;

// Owns a connected client and disconnects it when it goes.
class ConnectedClient {
 public:
  explicit ConnectedClient(std::unique_ptr<MailClient> client) : client_(std::move(client)) {}
  ConnectedClient(ConnectedClient&&) = default;
  ConnectedClient& operator=(ConnectedClient&&) = delete;
  ~ConnectedClient() {
    if (client_) (void)client_->Disconnect();  // the work is done; a failed logout changes nothing
  }
  MailClient& operator*() const { return *client_; }
  MailClient* operator->() const { return client_.get(); }

 private:
  std::unique_ptr<MailClient> client_;
};

// A client connected with `credential`. An OAuth token the server refuses may have been revoked
// or have expired early: with a token source, one more try follows with a fresh token (which
// then replaces the one in `credential`).
Result<std::unique_ptr<MailClient>> NewClientRefreshingToken(const Context& ctx,
                                                             const Account& account,
                                                             Credential& credential,
                                                             OAuthTokenSource* oauth,
                                                             MailClientFactory& factory);

// Fails with "get credential<suffix>: %w" or "connect<suffix>: %w" (suffix such as
// " for re-fetch", or empty). `oauth` may be null.
Result<ConnectedClient> ConnectAccount(const Context& ctx, const Account& account,
                                       const Keychain& keychain, OAuthTokenSource* oauth,
                                       MailClientFactory& factory, std::string_view suffix = "");

}  // namespace nimbra
