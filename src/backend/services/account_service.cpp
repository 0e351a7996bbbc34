/*
 * Creates, reads, updates and deletes mail accounts, keeping the repository row and the keychain
 * secrets in step. CreateAccount validates the request and checks each given server against the
 * TLS rule. It then inserts the row and stores the password, deleting the row again if that store
 * fails. UpdateAccount merges only the fields present in the request. After the row is saved, it
 * moves the password and OAuth token entries whose keys changed. DeleteAccount removes the row
 * first and treats keychain and revocation failures as warnings.
 */
#include "backend/services/account_service.h"

#include <fmt/format.h>

#include "backend/platform/keychain.h"
#include "backend/repository/account_repository.h"
#include "backend/services/account_connection_policy.h"
#include "backend/services/account_service_validation.h"
#include "backend/services/credential.h"

namespace nimbra {

AccountService::AccountService(AccountRepository& accounts, Keychain& keychain,
                               std::shared_ptr<Logger> logger)
    : accounts_(accounts), keychain_(keychain), logger_(std::move(logger)) {}

Result<AccountDTO> AccountService::CreateAccount(const Context& ctx,
                                                 const CreateAccountRequest& request) {
  // Validation failures return before any check or write.
  NIMBRA_TRY(ValidateCreateRequest(request));
  // A new account has no settings yet, so its connections require TLS (the default).
  if (request.imap_settings && !request.imap_settings->host.empty()) {
    NIMBRA_TRY(CheckServerSecurity("imap", request.imap_settings->host,
                                   request.imap_settings->security, true));
  }
  if (request.pop3_settings && !request.pop3_settings->host.empty()) {
    NIMBRA_TRY(CheckServerSecurity("pop3", request.pop3_settings->host,
                                   request.pop3_settings->security, true));
  }
  // The sending server is not optional in the request, so it is always checked.
  NIMBRA_TRY(CheckServerSecurity("smtp", request.smtp_settings.host, request.smtp_settings.security,
                                 true));

  const Timestamp now = Now();
  Account account{
      .display_name = request.display_name,
      .email_address = request.email_address,
      .account_type = request.account_type,
      .auth_method = request.auth_method,
      .username = request.username,
      .oauth_provider = request.oauth_provider,
      .smtp_host = request.smtp_settings.host,
      .smtp_port = request.smtp_settings.port,
      .smtp_security = request.smtp_settings.security,
      .logo_url = request.logo_url,
      .is_enabled = request.is_enabled.value_or(true),
      .sort_order = request.sort_order.value_or(0),
      .created_at = now,
      .updated_at = now,
  };
  // Either triple may be kept whatever the account type: a POP3 account may know its IMAP server.
  if (request.imap_settings && !request.imap_settings->host.empty()) {
    account.imap_host = request.imap_settings->host;
    account.imap_port = request.imap_settings->port;
    account.imap_security = request.imap_settings->security;
  }
  if (request.pop3_settings && !request.pop3_settings->host.empty()) {
    account.pop3_host = request.pop3_settings->host;
    account.pop3_port = request.pop3_settings->port;
    account.pop3_security = request.pop3_settings->security;
  }

  // From here on account.id identifies the new row for the second write, the keychain rollback and
  // the read-back.
  if (auto created = accounts_.Create(ctx, account); !created) {
    return FailWrap("create account", created.error());
  }
  // An insert stores an empty flag as the column's default (enabled), so an account asked for
  // as disabled is written a second time.
  if (!account.is_enabled) {
    // A failure here is only logged; the create still succeeds.
    if (auto disabled = accounts_.Update(ctx, account); !disabled) {
      logger_->Warn("failed to store disabled state of new account",
                    {{"id", account.id}, {"error", disabled.error()}});
    }
  }

  // An empty password stores nothing, and the account is kept.
  if (!request.password.empty()) {
    if (auto stored = keychain_.Set(PasswordKey(account), request.password); !stored) {
      logger_->Error("failed to store password in keychain",
                     {{"email", account.email_address}, {"error", stored.error()}});
      // The row is removed so that no account remains without its password. A failed removal is
      // logged, and the keychain error is still returned.
      if (auto removed = accounts_.Delete(ctx, account.id); !removed) {
        logger_->Error("failed to remove account without password",
                       {{"id", account.id}, {"error", removed.error()}});
      }
      return FailWrap("store credential", stored.error());
    }
  }

  logger_->Info("account created", {{"id", account.id}, {"email", account.email_address}});
  // Read back so the result shows what the store holds (defaults, purpose).
  auto stored = accounts_.GetByID(ctx, account.id);
  // A failed read-back is not an error; the in-memory account is returned instead.
  if (!stored) return AccountToDTO(account);
  return AccountToDTO(*stored);
}

Result<AccountDTO> AccountService::GetAccount(const Context& ctx, int64_t id) const {
  NIMBRA_ASSIGN_OR_RETURN(Account account, accounts_.GetByID(ctx, id));
  return AccountToDTO(account);
}

Result<std::vector<AccountDTO>> AccountService::ListAccounts(const Context& ctx) const {
  NIMBRA_ASSIGN_OR_RETURN(std::vector<Account> accounts, accounts_.List(ctx));
  std::vector<AccountDTO> dtos;
  dtos.reserve(accounts.size());
  for (const Account& account : accounts) dtos.push_back(AccountToDTO(account));
  return dtos;
}

// The secret follows the address. The old entry goes only once the new one is stored, so a
// failing keychain never loses it.
void AccountService::MoveSecret(const std::string& old_key, const std::string& new_key,
                                std::string_view what) {
  // A missing entry is silently skipped since there is nothing to move. Other read errors are
  // logged. Neither case reaches the caller.
  auto secret = keychain_.Get(old_key);
  if (!secret) {
    if (!is(secret.error(), ErrCredentialNotFound)) {
      logger_->Error(fmt::format("failed to read {} from keychain", what),
                     {{"email", old_key}, {"error", secret.error()}});
    }
    return;
  }
  if (auto moved = keychain_.Set(new_key, *secret); !moved) {
    logger_->Error(fmt::format("failed to move {} in keychain", what),
                   {{"email", new_key}, {"error", moved.error()}});
  } else if (auto removed = keychain_.Delete(old_key); !removed) {
    logger_->Warn(fmt::format("failed to delete old {} from keychain", what),
                  {{"email", old_key}, {"error", removed.error()}});
  }
}

Result<AccountDTO> AccountService::UpdateAccount(const Context& ctx, int64_t id,
                                                 const UpdateAccountRequest& r) {
  NIMBRA_ASSIGN_OR_RETURN(Account account, accounts_.GetByID(ctx, id));
  // Taken before the merge, since the key of the edited account may differ.
  const std::string old_key = PasswordKey(account);
  const std::string old_email = account.email_address;

  if (r.display_name) account.display_name = *r.display_name;
  if (r.email_address) {
    // The address must parse as a single address. Otherwise the update fails before anything is
    // written.
    if (auto parsed = ParseSingleAddress(*r.email_address); !parsed) {
      return FailWrap("invalid email", parsed.error());
    }
    account.email_address = *r.email_address;
  }
  if (r.account_type) account.account_type = *r.account_type;
  if (r.auth_method) account.auth_method = *r.auth_method;
  if (r.oauth_provider) account.oauth_provider = *r.oauth_provider;
  if (r.username) account.username = *r.username;
  if (r.logo_url) account.logo_url = *r.logo_url;
  if (r.is_enabled) account.is_enabled = *r.is_enabled;
  if (r.sort_order) account.sort_order = *r.sort_order;
  if (r.signature_html) account.signature_html = *r.signature_html;
  if (r.signature_text) account.signature_text = *r.signature_text;
  // An empty incoming host means "not given" (the form leaves unused servers blank); the
  // sending server is always replaced when sent.
  if (r.imap_settings && !r.imap_settings->host.empty()) {
    account.imap_host = r.imap_settings->host;
    account.imap_port = r.imap_settings->port;
    account.imap_security = r.imap_settings->security;
  }
  if (r.pop3_settings && !r.pop3_settings->host.empty()) {
    account.pop3_host = r.pop3_settings->host;
    account.pop3_port = r.pop3_settings->port;
    account.pop3_security = r.pop3_settings->security;
  }
  // Unlike the incoming servers, given SMTP settings replace the stored ones even when the host is
  // empty.
  if (r.smtp_settings) {
    account.smtp_host = r.smtp_settings->host;
    account.smtp_port = r.smtp_settings->port;
    account.smtp_security = r.smtp_settings->security;
  }
  account.updated_at = Now();

  if (auto updated = accounts_.Update(ctx, account); !updated) {
    return FailWrap("update account", updated.error());
  }

  const std::string new_key = PasswordKey(account);
  // Secrets move only after the row update succeeds, so a failed update leaves the keychain as it
  // was.
  if (new_key != old_key) MoveSecret(old_key, new_key, "password");
  if (account.email_address != old_email) {
    // The token key is the prefix plus the address, so it moves only when the address changed.
    MoveSecret(std::string(kOAuthTokenKeyPrefix) + old_email,
               std::string(kOAuthTokenKeyPrefix) + account.email_address, "OAuth token");
  }
  // Written under new_key after the move, so it replaces any moved password. A failure is logged,
  // and the update still succeeds.
  if (r.password && !r.password->empty()) {
    if (auto stored = keychain_.Set(new_key, *r.password); !stored) {
      logger_->Error("failed to update password in keychain",
                     {{"email", account.email_address}, {"error", stored.error()}});
    }
  }

  logger_->Info("account updated", {{"id", account.id}});
  return AccountToDTO(account);
}

Status AccountService::DeleteAccount(const Context& ctx, int64_t id) {
  NIMBRA_ASSIGN_OR_RETURN(Account account, accounts_.GetByID(ctx, id));
  // The row goes first. Keychain and revocation failures after it are only logged, so the result
  // reflects the row delete alone.
  if (auto deleted = accounts_.Delete(ctx, id); !deleted) {
    return FailWrap("delete account", deleted.error());
  }
  if (auto removed = keychain_.Delete(PasswordKey(account)); !removed) {
    logger_->Warn("failed to delete credential from keychain",
                  {{"email", account.email_address}, {"error", removed.error()}});
  }
  // oauth_ is loaded once. Tokens are revoked only for the auth method "oauth2" and only when a
  // token source is set.
  if (OAuthTokenSource* oauth = oauth_.load(); account.auth_method == "oauth2" && oauth) {
    if (auto revoked = oauth->RevokeTokens(ctx, account.email_address); !revoked) {
      logger_->Warn("failed to revoke OAuth tokens",
                    {{"email", account.email_address}, {"error", revoked.error()}});
    }
  }
  logger_->Info("account deleted", {{"id", id}});
  return {};
}

Status AccountService::SetHostingPanel(const Context& ctx, int64_t id, const std::string& panel) {
  auto account = accounts_.GetByID(ctx, id);
  // Unlike the other getters here, the error is wrapped with the account id.
  if (!account) return FailWrap(fmt::format("get account {}", id), account.error());
  account->hosting_panel = panel;
  account->updated_at = Now();
  if (auto updated = accounts_.Update(ctx, *account); !updated) {
    return FailWrap("update hosting panel", updated.error());
  }
  logger_->Info("hosting panel set", {{"accountID", id}, {"panel", panel}});
  return {};
}

Result<std::vector<Account>> AccountService::ListPendingHostingPanelDetection(
    const Context& ctx) const {
  // Passes straight through to the repository with no filtering.
  return accounts_.ListPendingHostingPanel(ctx);
}

}  // namespace nimbra
