// AccountService and AccountSettingsService over the real store, with an in-memory keychain.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/account_dto_json.h"
#include "backend/platform/keychain.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/services/account_service.h"
#include "backend/services/account_settings_service.h"
#include "backend/services/credential.h"
#include "support/captured_log.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {
namespace {

// The OAuth service cannot run here without Google; this stands in for its two operations.
class FakeOAuth : public OAuthTokenSource {
 public:
  // Returns a token built from the address, so a test can tell which account it was issued for;
  // with fail set it returns the error text that IsOAuthTokenError recognises.
  Result<std::string> GetAccessToken(const Context&, const std::string& email) override {
    if (fail) return Fail("invalid_grant: token revoked");
    return "token-for-" + email;
  }
  // Records the address before checking fail, so a revocation that fails is still seen as
  // attempted.
  Status RevokeTokens(const Context&, const std::string& email) override {
    revoked.push_back(email);
    if (fail) return Fail("revocation endpoint unreachable");
    return {};
  }
  bool fail = false;
  std::vector<std::string> revoked;
};

class AccountServiceTest : public ::testing::Test {
 protected:
  // Each test gets a new migrated database in its own temporary directory. AccountService writes
  // secrets to the in-memory keychain, which the tests can inspect and make fail.
  void SetUp() override {
    auto opened = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    settings_repo_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    service_ = std::make_unique<AccountService>(*accounts_, keychain_, log_.logger());
    settings_ = std::make_unique<AccountSettingsService>(*settings_repo_, log_.logger());
  }

  // The password is "pw-" followed by the address. This makes each account's secret unique and
  // easy to look for in keychain entries, log lines and error texts.
  static CreateAccountRequest Request(const std::string& email) {
    return CreateAccountRequest{
        .display_name = "Ada",
        .email_address = email,
        .account_type = "imap",
        .auth_method = "password",
        .imap_settings = ServerSettings{.host = "imap.example.com", .port = 993, .security = "ssl"},
        .smtp_settings = {.host = "smtp.example.com", .port = 465, .security = "ssl"},
        .username = email,
        .password = "pw-" + email,
    };
  }

  // EXPECT rather than ASSERT, because this helper returns a value; on failure the test goes on
  // with an empty DTO whose id is 0.
  AccountDTO Create(CreateAccountRequest request) {
    auto created = service_->CreateAccount(ctx_, request);
    EXPECT_TRUE(created) << created.error().Text();
    return created.value_or(AccountDTO{});
  }

  // Checks the JSON dump of every captured log line, so the secret cannot hide in any field.
  void ExpectNoSecretLogged(const std::string& secret) {
    for (const auto& line : log_.Lines()) {
      EXPECT_EQ(line.dump().find(secret), std::string::npos) << line.dump();
    }
  }

  TempDir dir_;
  CapturedLog log_;
  Context ctx_;
  MemoryKeychain keychain_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlAccountSettingsRepository> settings_repo_;
  std::unique_ptr<AccountService> service_;
  std::unique_ptr<AccountSettingsService> settings_;
};

TEST_F(AccountServiceTest, CreateStoresTheRecordAndThePasswordApart) {
  AccountDTO dto = Create(Request("ada@example.com"));
  EXPECT_GT(dto.id, 0);
  EXPECT_EQ(dto.account_purpose, "personal");
  EXPECT_TRUE(dto.is_enabled);
  ASSERT_TRUE(dto.imap_settings);
  EXPECT_EQ(dto.imap_settings->port, 993);
  EXPECT_FALSE(dto.pop3_settings);
  // The keychain entry is keyed by the bare email address and holds the password; the account
  // record is checked separately.
  EXPECT_EQ(keychain_.Entries(), (std::map<std::string, std::string>{
                                     {"ada@example.com", "pw-ada@example.com"}}));
  auto logged = log_.Find("account created");
  ASSERT_FALSE(logged.is_null());
  EXPECT_EQ(logged["email"], "ada@example.com");
  ExpectNoSecretLogged("pw-ada@example.com");

  // The JSON form leaves out the password and any optional settings that are unset.
  nlohmann::json j = dto;
  EXPECT_FALSE(j.contains("password"));
  EXPECT_FALSE(j.contains("pop3Settings"));
  EXPECT_FALSE(j.contains("oauthProvider"));
  EXPECT_FALSE(j.contains("teamId"));
  EXPECT_EQ(j["imapSettings"]["security"], "ssl");
  EXPECT_EQ(j["accountPurpose"], "personal");
}

TEST_F(AccountServiceTest, CreateVariantsOAuthWithoutPasswordAndPop3WithImap) {
  CreateAccountRequest oauth = Request("g@gmail.com");
  oauth.auth_method = "oauth2";
  oauth.oauth_provider = "gmail";
  // An OAuth account with an empty password is created without writing anything to the keychain.
  oauth.password.clear();
  AccountDTO created = Create(oauth);
  EXPECT_EQ(created.oauth_provider, "gmail");
  EXPECT_TRUE(keychain_.Entries().empty());

  CreateAccountRequest pop = Request("pop@example.com");
  pop.account_type = "pop3";
  // A pop3 account keeps the IMAP settings of the request as well, so both are present on the
  // result.
  pop.pop3_settings = ServerSettings{.host = "pop.example.com", .port = 995, .security = "ssl"};
  pop.sort_order = 4;
  pop.is_enabled = false;
  AccountDTO both = Create(pop);
  EXPECT_FALSE(both.is_enabled);
  ASSERT_TRUE(both.imap_settings && both.pop3_settings);
  EXPECT_EQ(both.pop3_settings->host, "pop.example.com");
  EXPECT_EQ(both.sort_order, 4);
}

TEST_F(AccountServiceTest, InvalidOrDuplicateRequestsWriteNothing) {
  Create(Request("ada@example.com"));
  CreateAccountRequest duplicate = Request("ada@example.com");
  duplicate.password = "another";
  auto dup = service_->CreateAccount(ctx_, duplicate);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "create account: account with this email already exists");
  // The refused duplicate did not overwrite the stored password with "another".
  EXPECT_EQ(keychain_.Get("ada@example.com").value_or(""), "pw-ada@example.com");

  CreateAccountRequest invalid = Request("bob@example.com");
  // Only the case differs from the accepted "ssl", and it is rejected.
  invalid.smtp_settings.security = "SSL";
  auto bad = service_->CreateAccount(ctx_, invalid);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(invalid SMTP settings: invalid security type: "SSL")");
  // Only the first account exists, and only its secret is in the keychain.
  EXPECT_EQ(service_->ListAccounts(ctx_)->size(), 1u);
  EXPECT_EQ(keychain_.Entries().size(), 1u);
}

TEST_F(AccountServiceTest, AccountIsRemovedWhenItsPasswordCannotBeStored) {
  // Every keychain write from here on fails with ErrKeychainUnavailable.
  keychain_.FailSet(Error::With(ErrKeychainUnavailable, "no session bus"));
  auto created = service_->CreateAccount(ctx_, Request("ada@example.com"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(),
            "store credential: keychain: no credential store is reachable: no session bus");
  // The account row written before the keychain write is gone again, so a failed create leaves no
  // account behind.
  EXPECT_TRUE(service_->ListAccounts(ctx_)->empty());
  auto logged = log_.Find("failed to store password in keychain");
  ASSERT_FALSE(logged.is_null());
  EXPECT_EQ(logged["level"], "ERROR");
  ExpectNoSecretLogged("pw-ada@example.com");
  // Neither the error text nor the log contains the password.
  EXPECT_EQ(created.error().Text().find("pw-"), std::string::npos);
}

TEST_F(AccountServiceTest, UpdateAppliesOnlyGivenFieldsAndServerRules) {
  AccountDTO dto = Create(Request("ada@example.com"));
  // The IMAP settings have an empty host and the SMTP settings are complete, to show the two being
  // treated differently. Fields left out, such as username, stay as they are.
  UpdateAccountRequest update{
      .display_name = "Ada L.",
      .imap_settings = ServerSettings{.host = "", .port = 1, .security = "none"},
      .smtp_settings = ServerSettings{.host = "", .port = 587, .security = "starttls"},
      .signature_text = "-- Ada",
  };
  auto updated = service_->UpdateAccount(ctx_, dto.id, update);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->display_name, "Ada L.");
  EXPECT_EQ(updated->username, "ada@example.com");
  ASSERT_TRUE(updated->imap_settings);
  // An empty IMAP host keeps the stored host.
  EXPECT_EQ(updated->imap_settings->host, "imap.example.com");  // empty host: unchanged
  EXPECT_EQ(updated->smtp_settings.host, "");                   // SMTP always replaced
  EXPECT_EQ(updated->smtp_settings.port, 587);
  EXPECT_EQ(updated->signature_text, "-- Ada");
  auto reread = service_->GetAccount(ctx_, dto.id);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->smtp_settings.security, "starttls");
  // updated_at never moves backwards; it may be equal when the update happens within the same
  // clock tick.
  EXPECT_GE(reread->updated_at, dto.updated_at);

  // An invalid address is rejected before anything is written, so the display name "Nope" sent in
  // the same request is not stored.
  auto invalid = service_->UpdateAccount(ctx_, dto.id,
                                         {.display_name = "Nope", .email_address = "not an email"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "invalid email: mail: no angle-addr");
  EXPECT_EQ(service_->GetAccount(ctx_, dto.id)->display_name, "Ada L.");

  auto missing = service_->UpdateAccount(ctx_, dto.id + 100, update);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "account not found");
}

TEST_F(AccountServiceTest, AddressChangesCarryThePasswordAlong) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::string want_secret;
  };
  // Without a password, the new address takes over the old secret; with one, it gets the new
  // secret.
  const Case cases[] = {
      {"address only", std::nullopt, "pw-old@example.com"},
      {"address and password", std::string("brand-new"), "brand-new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountDTO dto = Create(Request("old@example.com"));
    auto updated = service_->UpdateAccount(
        ctx_, dto.id, {.email_address = "new@example.com", .password = c.password});
    ASSERT_TRUE(updated) << updated.error().Text();
    EXPECT_EQ(updated->email_address, "new@example.com");
    // The keychain holds exactly one entry under the new address; the old key is gone.
    EXPECT_EQ(keychain_.Entries(),
              (std::map<std::string, std::string>{{"new@example.com", c.want_secret}}));
    ASSERT_TRUE(service_->DeleteAccount(ctx_, dto.id));
    EXPECT_TRUE(keychain_.Entries().empty());
  }
}

TEST_F(AccountServiceTest, AddressChangesCarryTheOAuthTokenAlong) {
  AccountDTO dto = Create(Request("old@example.com"));
  // Adds an OAuth token entry by hand, under the "oauth:" prefix followed by the address.
  ASSERT_TRUE(keychain_.Set("oauth:old@example.com", R"({"access_token":"a1"})"));
  auto updated = service_->UpdateAccount(ctx_, dto.id, {.email_address = "new@example.com"});
  ASSERT_TRUE(updated) << updated.error().Text();
  // Both the password and the "oauth:" entry move to the new address with their values unchanged.
  EXPECT_EQ(keychain_.Entries(), (std::map<std::string, std::string>{
                                     {"new@example.com", "pw-old@example.com"},
                                     {"oauth:new@example.com", R"({"access_token":"a1"})"}}));
}

TEST_F(AccountServiceTest, KeychainFailuresAfterTheWriteAreLoggedNotReturned) {
  AccountDTO dto = Create(Request("ada@example.com"));
  // From here on, keychain writes fail, but only after the account row has been updated.
  keychain_.FailSet(Error::With(ErrKeychainUnavailable, "gone"));
  auto updated = service_->UpdateAccount(
      ctx_, dto.id, {.email_address = "ada2@example.com", .password = "s3cret-update"});
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(service_->GetAccount(ctx_, dto.id)->email_address, "ada2@example.com");
  EXPECT_TRUE(log_.Has("failed to update password in keychain"));
  // The old entry stays while the new one could not be written: the password is not lost.
  EXPECT_EQ(keychain_.Entries().count("ada@example.com"), 1u);
  ExpectNoSecretLogged("s3cret-update");

  // Keychain deletes fail too; DeleteAccount still succeeds and logs a warning that carries the
  // error text.
  keychain_.FailDelete(Error("store locked"));
  ASSERT_TRUE(service_->DeleteAccount(ctx_, dto.id));
  auto warned = log_.Find("failed to delete credential from keychain");
  ASSERT_FALSE(warned.is_null());
  EXPECT_EQ(warned["level"], "WARN");
  EXPECT_EQ(warned["error"], "store locked");
  EXPECT_EQ(service_->GetAccount(ctx_, dto.id).error().Text(), "account not found");
}

TEST_F(AccountServiceTest, DeleteRemovesEverythingAndRevokesOAuthTokens) {
  FakeOAuth oauth;
  service_->SetOAuthService(&oauth);
  CreateAccountRequest request = Request("g@gmail.com");
  request.auth_method = "oauth2";
  request.oauth_provider = "gmail";
  AccountDTO dto = Create(request);
  ASSERT_TRUE(settings_->UpdateAccountSettings(ctx_, dto.id, {{"sync_frequency", "5"}}));
  // Revocation fails from here on, yet the delete goes ahead. The attempt is recorded, the failure
  // is logged, and the account's settings are removed with it.
  oauth.fail = true;
  ASSERT_TRUE(service_->DeleteAccount(ctx_, dto.id));
  EXPECT_EQ(oauth.revoked, std::vector<std::string>{"g@gmail.com"});
  EXPECT_TRUE(log_.Has("failed to revoke OAuth tokens"));
  EXPECT_TRUE(log_.Has("account deleted"));
  EXPECT_TRUE(settings_->GetAccountSettings(ctx_, dto.id)->empty());

  AccountDTO plain = Create(Request("p@example.com"));
  ASSERT_TRUE(service_->DeleteAccount(ctx_, plain.id));
  // Deleting the password account does not call RevokeTokens, so only the earlier OAuth address is
  // recorded.
  EXPECT_EQ(oauth.revoked.size(), 1u);  // password accounts have no tokens to revoke
  // A second delete of the same id reports ErrNotFound.
  auto again = service_->DeleteAccount(ctx_, plain.id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), ErrNotFound));
}

TEST_F(AccountServiceTest, ListingOrdersBySortOrderThenID) {
  CreateAccountRequest late = Request("late@example.com");
  late.sort_order = 2;
  const int64_t late_id = Create(late).id;
  const int64_t first = Create(Request("first@example.com")).id;
  const int64_t second = Create(Request("second@example.com")).id;
  auto list = service_->ListAccounts(ctx_);
  ASSERT_TRUE(list);
  std::vector<int64_t> ids;
  for (const auto& a : *list) ids.push_back(a.id);
  // late was created first but has sort order 2. The other two use the default, which sorts before
  // it, and tie-break by id.
  EXPECT_EQ(ids, (std::vector<int64_t>{first, second, late_id}));
}

TEST_F(AccountServiceTest, HostingPanelDetectionBookkeeping) {
  const int64_t plain = Create(Request("p@example.com")).id;
  CreateAccountRequest oauth = Request("g@gmail.com");
  oauth.auth_method = "oauth2";
  oauth.oauth_provider = "gmail";
  Create(oauth);
  // Only the password account is listed as waiting for detection; the OAuth account is not.
  auto pending = service_->ListPendingHostingPanelDetection(ctx_);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().id, plain);
  ASSERT_TRUE(service_->SetHostingPanel(ctx_, plain, "cpanel"));
  EXPECT_EQ(service_->GetAccount(ctx_, plain)->hosting_panel, "cpanel");
  // Once a panel is set, the account leaves the pending list.
  EXPECT_TRUE(service_->ListPendingHostingPanelDetection(ctx_)->empty());
  auto missing = service_->SetHostingPanel(ctx_, 999, "none");
  ASSERT_FALSE(missing);
  // The not-found error carries the account id in its prefix.
  EXPECT_EQ(missing.error().Text(), "get account 999: account not found");
}

TEST_F(AccountServiceTest, SettingsMapWritesGivenKeysOnly) {
  const int64_t id = Create(Request("ada@example.com")).id;
  EXPECT_TRUE(settings_->GetAccountSettings(ctx_, id)->empty());
  ASSERT_TRUE(settings_->UpdateAccountSettings(ctx_, id, {{"sync_frequency", "5"},
                                                         {"imap_idle", "false"}}));
  // The second update touches only imap_idle, so sync_frequency keeps "5" from the first.
  ASSERT_TRUE(settings_->UpdateAccountSettings(ctx_, id, {{"imap_idle", "true"}}));
  EXPECT_EQ(*settings_->GetAccountSettings(ctx_, id),
            (std::map<std::string, std::string>{{"imap_idle", "true"}, {"sync_frequency", "5"}}));
  auto logged = log_.Find("account settings updated");
  ASSERT_FALSE(logged.is_null());
  EXPECT_EQ(logged["count"], 2);

  // An account id 50 past the new one does not exist. The failure names the key with its quote
  // escaped.
  auto orphan = settings_->UpdateAccountSettings(ctx_, id + 50, {{"odd\"key", "1"}});
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Text().starts_with(R"(set setting "odd\"key": )"))
      << orphan.error().Text();
}

TEST_F(AccountServiceTest, CredentialsComeFromTheKeychainOrTheOAuthService) {
  const int64_t id = Create(Request("ada@example.com")).id;
  auto account = accounts_->GetByID(ctx_, id);
  ASSERT_TRUE(account);
  // For a password account the credential comes straight from the keychain entry under its
  // address, with no access token.
  auto credential = GetCredential(ctx_, *account, keychain_, nullptr);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->auth_method, "password");
  EXPECT_EQ(credential->password, "pw-ada@example.com");
  EXPECT_EQ(credential->access_token, "");

  Account shared = *account;
  // A shared_inbox account reads its password from a separate key, made from a "__ticket_inbox__"
  // prefix and the address.
  shared.account_purpose = "shared_inbox";
  ASSERT_TRUE(keychain_.Set("__ticket_inbox__ada@example.com", "team-secret"));
  EXPECT_EQ(GetCredential(ctx_, shared, keychain_, nullptr)->password, "team-secret");

  Account unknown = *account;
  unknown.email_address = "nobody@example.com";
  // An address with no keychain entry fails with the not-found text wrapped in "get password: ".
  auto missing = GetCredential(ctx_, unknown, keychain_, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "get password: keychain: credential not found");

  FakeOAuth oauth;
  Account google = *account;
  google.auth_method = "oauth2";
  // With an OAuth service, an oauth2 account gets an xoauth2 credential carrying the service's
  // token and an empty password.
  auto token = GetCredential(ctx_, google, keychain_, &oauth);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->auth_method, "xoauth2");
  EXPECT_EQ(token->access_token, "token-for-ada@example.com");
  EXPECT_EQ(token->password, "");
  oauth.fail = true;
  auto refused = GetCredential(ctx_, google, keychain_, &oauth);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "get OAuth access token: invalid_grant: token revoked");
  // The service's refusal is wrapped in "get OAuth access token: " and is still recognised as a
  // token error through the wrapping.
  EXPECT_TRUE(IsOAuthTokenError(refused.error()));
  // Without an OAuth service an OAuth account falls back to the keychain.
  EXPECT_EQ(GetCredential(ctx_, google, keychain_, nullptr)->auth_method, "password");
}

TEST(IsOAuthTokenError, RecognisesRefusedTokens) {
  // "invalid_grant", "Token has been expired or revoked" and "[AUTHENTICATIONFAILED]" all count as
  // refused tokens.
  EXPECT_TRUE(IsOAuthTokenError(Error("refresh token: oauth2: \"invalid_grant\"")));
  EXPECT_TRUE(IsOAuthTokenError(Error("Token has been expired or revoked.")));
  EXPECT_TRUE(IsOAuthTokenError(Error("login: NO [AUTHENTICATIONFAILED] Invalid credentials")));
  EXPECT_FALSE(IsOAuthTokenError(Error("connection failed: timeout")));
  // The bare lowercase word without the bracketed form is not enough to match.
  EXPECT_FALSE(IsOAuthTokenError(Error("authenticationfailed")));
}

TEST(AccountRequestJSON, AbsentKeysMeanUnchangedAndWrongTypesAreErrors) {
  auto update = nlohmann::json::parse(
                    R"({"displayName":"X","imapSettings":{"host":"h","port":99999999999,
                        "security":"ssl"},"sortOrder":null})")
                    .get<UpdateAccountRequest>();
  EXPECT_EQ(update.display_name, "X");
  EXPECT_FALSE(update.email_address.has_value());
  // A JSON null for sortOrder is treated as absent.
  EXPECT_FALSE(update.sort_order.has_value());
  ASSERT_TRUE(update.imap_settings);
  // A port out of range does not throw; it becomes INT32_MAX, which the server-settings checks
  // then reject.
  EXPECT_EQ(update.imap_settings->port, INT32_MAX);  // clamped, then refused by validation
  auto create = nlohmann::json::parse(
                    R"({"displayName":"A","emailAddress":"a@b.c","accountType":"imap",
                        "authMethod":"password","password":"p","smtpSettings":{"host":"s",
                        "port":25,"security":"none"},"isEnabled":false})")
                    .get<CreateAccountRequest>();
  EXPECT_EQ(create.password, "p");
  EXPECT_EQ(create.smtp_settings.port, 25);
  EXPECT_EQ(create.is_enabled, false);
  // imapSettings was not sent, so it stays empty in the create request.
  EXPECT_FALSE(create.imap_settings.has_value());
  // A value of the wrong JSON type throws nlohmann::json::type_error rather than being converted
  // or ignored.
  EXPECT_THROW(nlohmann::json::parse(R"({"displayName":5})").get<CreateAccountRequest>(),
               nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json::parse(R"({"smtpSettings":"x"})").get<CreateAccountRequest>(),
               nlohmann::json::type_error);
}

}  // namespace
}  // namespace nimbra::testing
