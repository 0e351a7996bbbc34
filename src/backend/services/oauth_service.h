// OAuth 2 for "oauth2" accounts (Google): the authorisation-code flow with a one-shot loopback
// listener, a state check and PKCE (S256); the code exchange; tokens kept in the credential store
// under "oauth:" + address; access tokens handed out and refreshed before they expire (or when a
// server refused them); revocation when the account goes.
// Thread safety: may be called from any thread at once. At most one flow is active; starting a
// new one ends the previous one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/safe_task.h"
#include "backend/services/credential.h"

namespace nimbra {

class Keychain;

// One provider's client configuration. Client id and secret are settings, never compiled in.
struct OAuthProviderConfig {
  std::string client_id{};
  std::string client_secret{};
  std::string auth_url{"https://accounts.google.com/o/oauth2/auth"};
  std::string device_url{"https://oauth2.googleapis.com/device/code"};
  std::string token_url{"https://oauth2.googleapis.com/token"};
  std::string revoke_url{"https://oauth2.googleapis.com/revoke"};
  std::vector<std::string> scopes{"https://mail.google.com/", "openid", "email"};
};

// Google's configuration with the client id and secret of NIMBRA_GMAIL_CLIENT_ID and
// NIMBRA_GMAIL_CLIENT_SECRET; fails with "Gmail OAuth credentials not configured (set
// NIMBRA_GMAIL_CLIENT_ID and NIMBRA_GMAIL_CLIENT_SECRET)" while either is empty.
Result<OAuthProviderConfig> GmailConfigFromEnvironment();

struct OAuthFlowStart {
  std::string auth_url{};
  std::string state{};
};

class OAuthService : public OAuthTokenSource {
 public:
  using ConfigSource = std::function<Result<OAuthProviderConfig>()>;

  // `config` builds the "gmail" configuration on each use (tests point it at a local provider);
  // `wait_limit` bounds WaitForCallback (5 minutes by default).
  OAuthService(Keychain& keychain, std::shared_ptr<Logger> logger,
               ConfigSource config = GmailConfigFromEnvironment,
               std::chrono::milliseconds wait_limit = std::chrono::minutes(5));
  ~OAuthService() override;

  Result<OAuthFlowStart> StartAuth(const std::string& provider);
  // The token JSON once the browser came back with a code and the code was exchanged.
  Result<std::string> WaitForCallback(const Context& ctx, const std::string& state);
  // Stores a token JSON (it must carry an access or a refresh token) under "oauth:" + address.
  Status StoreTokens(const std::string& email, const std::string& token_json);
  bool HasTokens(const std::string& email) const;

  Result<std::string> GetAccessToken(const Context& ctx, const std::string& email) override;
  Status RevokeTokens(const Context& ctx, const std::string& email) override;
  Result<std::string> RefreshAccessToken(const Context& ctx, const std::string& email) override;

 private:
  struct Flow;
  void EndFlowLocked();
  Result<std::string> Refresh(const Context& ctx, const std::string& email,
                              const std::string& stored);

  Keychain& keychain_;
  std::shared_ptr<Logger> logger_;
  ConfigSource config_;
  const std::chrono::milliseconds wait_limit_;
  std::mutex mu_;
  std::shared_ptr<Flow> flow_;  // Guarded by mu_.
  TaskGroup listeners_{logger_};
};

}  // namespace nimbra
