// Accounts and their settings, connection tests and OAuth.
#include "app/app.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/core/invalid_argument.h"
#include "backend/services/account_service.h"
#include "backend/services/account_settings_service.h"
#include "backend/services/auto_sync_manager.h"
#include "backend/services/body_prefetcher.h"
#include "backend/services/connection_service.h"
#include "backend/services/hosting_panel.h"
#include "backend/services/oauth_service.h"
#include "backend/services/provider_detection.h"

namespace nimbra {
namespace {

// The request's text under `key` ("" when absent or null), or an error naming the key.
Result<std::string> TextField(const nlohmann::json& j, const char* key) {
  // Absent and null keys both read as an empty string, so callers cannot tell a missing field from
  // "". Any other non-string type fails, e.g. {"host": 993} gives "host must be a string".
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(InvalidArgument(std::string(key) + " must be a string"));
  return it->get<std::string>();
}

// Builds connection-test parameters from a request object. The string fields come from a
// key-to-member table, and the first field of the wrong type aborts the whole parse with its
// error.
Result<ConnectionTestParams> TestParamsFromJson(const nlohmann::json& j) {
  ConnectionTestParams params;
  const std::pair<const char*, std::string*> fields[] = {
      {"host", &params.host},
      {"security", &params.security},
      {"protocol", &params.protocol},
      {"username", &params.username},
      {"password", &params.password},
      {"authMethod", &params.auth_method},
      {"accessToken", &params.access_token},
      {"trustedCertSha256", &params.trusted_cert_sha256}};
  // Each row writes through its member pointer, so the key and the member must match; a new string
  // parameter needs only a new row in the table.
  for (const auto& [key, out] : fields) {
    NIMBRA_ASSIGN_OR_RETURN(*out, TextField(j, key));
  }
  // The port is optional: absent or null leaves the struct's default in place, and a non-integer
  // such as "993" or 993.5 is rejected.
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail(InvalidArgument("port must be an integer"));
    // Clamped as int64 before the narrowing cast so that a JSON integer outside int's range cannot
    // overflow; e.g. -5 becomes 0.
    params.port = static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), 0, 65536));
  }
  return params;
}

// success and message are always present, errorDetail and reason are added only when non-empty,
// and certificate only when the outcome carries one.
nlohmann::json TestOutcomeJson(const ConnectionTestOutcome& outcome) {
  nlohmann::json j = {{"success", outcome.success}, {"message", outcome.message}};
  if (!outcome.error_detail.empty()) j["errorDetail"] = outcome.error_detail;
  if (!outcome.reason.empty()) j["reason"] = outcome.reason;
  if (outcome.certificate) {
    j["certificate"] = {{"sha256", outcome.certificate->sha256},
                        {"subject", outcome.certificate->subject},
                        {"issuer", outcome.certificate->issuer},
                        {"notBefore", outcome.certificate->not_before},
                        {"notAfter", outcome.certificate->not_after}};
  }
  return j;
}

}  // namespace

// A creation failure returns before any follow-up. On success the account joins auto-sync, and
// hosting-panel detection starts only for accounts whose OAuth provider is absent or empty.
Result<AccountDTO> App::AddAccount(const CreateAccountRequest& request) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(auto account, account_service_->CreateAccount(AppContext(), request));
  if (auto_sync_) auto_sync_->AddAccount(account.id);
  if (!account.oauth_provider || account.oauth_provider->empty())
    StartHostingPanelDetection(account.id, account.email_address);
  return account;
}

Status App::DeleteAccount(int64_t account_id) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  // The watcher or timer goes first, so that no sync starts on an account being deleted.
  if (auto_sync_) auto_sync_->RemoveAccount(account_id);
  // The prefetcher is stopped at the same point; if the delete then fails, neither sync nor
  // prefetch is restarted here.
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
  // Runs only after the save succeeded, and only when a sync-related key was sent. E.g.
  // {"signature": "..."} alone leaves auto-sync as it is, while {"imap_idle": "true"} reconfigures
  // the account.
  if (auto_sync_ && (settings.contains("sync_frequency") || settings.contains("imap_idle"))) {
    auto_sync_->ReconfigureAccount(account_id);
  }
  return {};
}

Result<ProviderDetectionResult> App::DetectEmailProvider(const std::string& email) {
  if (!provider_detector_) return Fail(ErrServiceNotInitialized);
  auto found = provider_detector_->Detect(AppContext(), email);
  // No matching provider gives a JSON null result, not an error.
  if (!found) return nlohmann::json(nullptr);
  return nlohmann::json{{"name", found->name},
                        {"oauthSupported", found->oauth_supported},
                        {"oauthProvider", found->oauth_provider},
                        {"passwordAllowed", found->password_allowed},
                        {"incomingType", found->incoming_type},
                        {"incomingHost", found->incoming_host},
                        {"incomingPort", found->incoming_port},
                        {"incomingSecurity", found->incoming_security},
                        {"smtpHost", found->smtp_host},
                        {"smtpPort", found->smtp_port},
                        {"smtpSecurity", found->smtp_security},
                        {"blocked", found->blocked},
                        {"blockedReason", found->blocked_reason}};
}

Result<std::vector<CpanelEmailAccountDTO>> App::FetchCpanelEmailAccounts(
    const FetchCpanelAccountsRequest& request) {
  if (!account_service_) return Fail(ErrServiceNotInitialized);
  // A non-object would make every lookup miss, so it is rejected up front; missing or null fields
  // go on as empty strings.
  if (!request.is_object()) return Fail(InvalidArgument("request must be an object"));
  NIMBRA_ASSIGN_OR_RETURN(std::string url, TextField(request, "cpanelUrl"));
  NIMBRA_ASSIGN_OR_RETURN(std::string user, TextField(request, "username"));
  NIMBRA_ASSIGN_OR_RETURN(std::string password, TextField(request, "password"));
  // Qualified with the namespace because the unqualified name inside this member would find
  // App::FetchCpanelEmailAccounts itself.
  NIMBRA_ASSIGN_OR_RETURN(auto mailboxes,
                          ::nimbra::FetchCpanelEmailAccounts(AppContext(), url, user, password));
  std::vector<CpanelEmailAccountDTO> out;
  // Only the email and domain of each mailbox reach the caller.
  for (const auto& m : mailboxes) out.push_back({{"email", m.email}, {"domain", m.domain}});
  return out;
}

// A failed connection attempt comes back inside the JSON with success false; the Result itself
// fails only when the service is absent.
Result<ConnectionTestResult> App::TestAccountConnection(int64_t account_id) {
  if (!connection_service_) return Fail(ErrServiceNotInitialized);
  return TestOutcomeJson(connection_service_->TestAccountConnection(AppContext(), account_id));
}

Result<ConnectionTestResult> App::TestConnection(const ConnectionTestRequest& request) {
  if (!connection_service_) return Fail(ErrServiceNotInitialized);
  // Checked here because TestParamsFromJson on a non-object would find no keys and run the test
  // with all-empty parameters.
  if (!request.is_object())
    return Fail(InvalidArgument("connection test request must be an object"));
  NIMBRA_ASSIGN_OR_RETURN(ConnectionTestParams params, TestParamsFromJson(request));
  return TestOutcomeJson(connection_service_->TestConnection(AppContext(), params));
}

Result<std::string> App::GetOAuthAccessToken(const std::string& email) {
  if (!oauth_service_) return Fail(ErrServiceNotInitialized);
  return oauth_service_->GetAccessToken(AppContext(), email);
}

// Reads the account only to get its provider, then starts the same flow as a first sign-in; an
// account without a provider is refused.
Result<OAuthFlowResult> App::ReauthorizeOAuth(int64_t account_id) {
  if (!oauth_service_ || !account_service_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(AccountDTO account,
                          account_service_->GetAccount(AppContext(), account_id));
  if (!account.oauth_provider || account.oauth_provider->empty())
    return Fail("account is not an OAuth account");
  return StartOAuthFlow(*account.oauth_provider);
}

Result<OAuthFlowResult> App::StartOAuthFlow(const std::string& provider) {
  if (!oauth_service_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(OAuthFlowStart start, oauth_service_->StartAuth(provider));
  // The state returned here is the value WaitForOAuthCallback takes to wait for this flow.
  return nlohmann::json{{"authUrl", start.auth_url}, {"state", start.state}};
}

// The tokens arrive as raw JSON text and go to the OAuth service unparsed, keyed by the email
// address.
Status App::StoreOAuthTokens(const std::string& email, const std::string& token_json) {
  if (!oauth_service_) return Fail(ErrServiceNotInitialized);
  return oauth_service_->StoreTokens(email, token_json);
}

// Takes the state from StartOAuthFlow's result and passes through whatever the wait yields.
Result<std::string> App::WaitForOAuthCallback(const std::string& state) {
  if (!oauth_service_) return Fail(ErrServiceNotInitialized);
  return oauth_service_->WaitForCallback(AppContext(), state);
}

}  // namespace nimbra
