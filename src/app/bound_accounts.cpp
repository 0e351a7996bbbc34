// Accounts and their settings, connection tests and OAuth.
// FIXME: AccountService, AccountSettingsService, ConnectionService and OAuthService are not built
// yet; each method forwards to its service once it lands.
#include "app/app.h"

namespace nimbra {

Result<AccountDTO> App::AddAccount(const CreateAccountRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteAccount(int64_t /*account_id*/) { return Fail(ErrServiceNotInitialized); }

Result<AccountDTO> App::GetAccount(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::map<std::string, std::string>> App::GetAccountSettings(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<AccountDTO>> App::ListAccounts() { return Fail(ErrServiceNotInitialized); }

Result<AccountDTO> App::UpdateAccount(int64_t /*account_id*/,
                                      const UpdateAccountRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::UpdateAccountSettings(int64_t /*account_id*/,
                                  const std::map<std::string, std::string>& /*settings*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ProviderDetectionResult> App::DetectEmailProvider(const std::string& /*email*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<CpanelEmailAccountDTO>> App::FetchCpanelEmailAccounts(
    const FetchCpanelAccountsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ConnectionTestResult> App::TestAccountConnection(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ConnectionTestResult> App::TestConnection(const ConnectionTestRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::GetOAuthAccessToken(const std::string& /*email*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<OAuthFlowResult> App::ReauthorizeOAuth(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<OAuthFlowResult> App::StartOAuthFlow(const std::string& /*provider*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::StoreOAuthTokens(const std::string& /*email*/, const std::string& /*token_json*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::WaitForOAuthCallback(const std::string& /*state*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
