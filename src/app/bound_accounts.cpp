// Accounts and their settings, connection tests and OAuth.
// FIXME: ConnectionService and OAuthService are not built yet; their methods forward to them once
// they land.
#include "app/app.h"

#include "backend/services/account_service.h"
#include "backend/services/account_settings_service.h"
#include "backend/services/auto_sync_manager.h"
#include "backend/services/body_prefetcher.h"

namespace nimbra {

Result<AccountDTO> App::AddAccount(const CreateAccountRequest& request) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(auto account, account_service_->CreateAccount(AppContext(), request));
  if (auto_sync_) auto_sync_->AddAccount(account.id);
  // FIXME: hosting-panel detection for accounts without an OAuth provider starts here once the
  // ConnectionService lands.
  return account;
}

Status App::DeleteAccount(int64_t account_id) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  // The watcher or timer goes first, so that no sync starts on an account being deleted.
  if (auto_sync_) auto_sync_->RemoveAccount(account_id);
  if (body_prefetcher_) body_prefetcher_->StopAccount(account_id);
  return account_service_->DeleteAccount(AppContext(), account_id);
}

Result<AccountDTO> App::GetAccount(int64_t account_id) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  return account_service_->GetAccount(AppContext(), account_id);
}

Result<std::map<std::string, std::string>> App::GetAccountSettings(int64_t account_id) {
  if (!account_settings_service_) return Fail(ErrServiceNotInitialized);
  return account_settings_service_->GetAccountSettings(AppContext(), account_id);
}

Result<std::vector<AccountDTO>> App::ListAccounts() {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  return account_service_->ListAccounts(AppContext());
}

Result<AccountDTO> App::UpdateAccount(int64_t account_id, const UpdateAccountRequest& request) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  return account_service_->UpdateAccount(AppContext(), account_id, request);
}

Status App::UpdateAccountSettings(int64_t account_id,
                                  const std::map<std::string, std::string>& settings) {
  if (!account_settings_service_) return Fail(ErrServiceNotInitialized);
  NIMBRA_TRY(account_settings_service_->UpdateAccountSettings(AppContext(), account_id, settings));
  if (auto_sync_ && (settings.contains("sync_frequency") || settings.contains("imap_idle"))) {
    auto_sync_->ReconfigureAccount(account_id);
  }
  return {};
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
