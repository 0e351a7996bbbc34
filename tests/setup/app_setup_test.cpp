// The set-up methods as the page calls them through App: provider detection, connection tests
// with their reasons and certificate, the TLS requirement of new accounts, and the OAuth methods'
// refusals.
#include "app/app.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

class AppSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The suite's test CA is set up before the App starts.
    TestCA::Get();
    // Clearing both Gmail variables makes StartOAuthFlow reach its "not configured" refusal
    // whatever environment the tests run in.
    unsetenv("NIMBRA_GMAIL_CLIENT_ID");
    unsetenv("NIMBRA_GMAIL_CLIENT_SECRET");
    // Background managers are off, so nothing runs between calls and each test sees only what its
    // own calls did. A failed startup stops the test here.
    ASSERT_TRUE(app_.ServiceStartup(
        Context(),
        {.start_background_managers = false, .data_dir = dir_.Path(), .keychain = keychain_}));
  }
  void TearDown() override { app_.ServiceShutdown(); }

  // Every method takes its arguments as a JSON array in positional order, the same shape the page
  // sends.
  Result<json> Call(const std::string& method, json args) {
    return app_.Methods().Call(method, args);
  }
  static json Request(const std::string& smtp_host, const std::string& security) {
    return {{"displayName", "A"},
            {"emailAddress", "a@setup.test"},
            {"accountType", "imap"},
            {"authMethod", "password"},
            {"imapSettings", {{"host", "127.0.0.1"}, {"port", 143}, {"security", "none"}}},
            {"smtpSettings", {{"host", smtp_host}, {"port", 25}, {"security", security}}},
            {"username", "a"},
            {"password", "p"}};
  }

  CapturedLog log_{LogLevel::Warn};
  TempDir dir_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  // Declared after log_, dir_ and keychain_ because members are built in declaration order and
  // app_ uses log_'s logger at construction.
  App app_{log_.logger(), WindowState{}, ""};
};

TEST_F(AppSetupTest, NewAccountsNeedTlsExceptOnLoopback) {
  // The account is refused because security "none" is used with a host that is not a loopback
  // address.
  auto refused = Call("AddAccount", json::array({Request("smtp.example.com", "none")}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "TLS required: SMTP server smtp.example.com has security \"none\"; plain-text "
            "connections are allowed only to servers on a loopback address");
  // The refusal comes before any secret is written, so the keychain stays empty.
  EXPECT_TRUE(keychain_->Entries().empty());
  // The same remote host with starttls passes the rule.
  EXPECT_TRUE(Call("AddAccount", json::array({Request("smtp.example.com", "starttls")})));
  // The IPv6 loopback "::1" counts as loopback, so plain text is accepted. The account gets a
  // second address, distinct from the account added just before.
  auto local = Request("::1", "none");
  local["emailAddress"] = "b@setup.test";
  EXPECT_TRUE(Call("AddAccount", json::array({local})));
}

TEST_F(AppSetupTest, ConnectionTestAnswersWithReasonAndCertificate) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  json request = {{"host", "127.0.0.1"},    {"port", DovecotServer::Get().ImapsPort()},
                  {"security", "ssl"},      {"protocol", "imap"},
                  {"username", box.User()}, {"password", box.Password()}};
  // A success answer holds exactly success and message, with no reason or certificate key.
  auto ok = Call("TestConnection", json::array({request}));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, (json{{"success", true}, {"message", "Connection successful"}}));

  json untrusted = {{"host", "127.0.0.1"}, {"port", SmtpServer::Get().UntrustedTlsPort()},
                    {"security", "ssl"},   {"protocol", "smtp"},
                    {"username", "u"},     {"password", "p"}};
  // A certificate refusal is still a successful call. The failure lives inside the answer, as
  // success false plus a reason.
  auto refused = Call("TestConnection", json::array({untrusted}));
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["success"], false);
  EXPECT_EQ((*refused)["reason"], "certificate_untrusted");
  const json& cert = (*refused)["certificate"];
  // The certificate is described by its fingerprint, subject, issuer and validity dates.
  for (const char* key : {"sha256", "subject", "issuer", "notBefore", "notAfter"}) {
    EXPECT_TRUE(cert.contains(key)) << key;
  }
  // Sending the fingerprint back as trustedCertSha256 lets the handshake pass, so the test gets as
  // far as authentication, which the server refuses for u/p.
  untrusted["trustedCertSha256"] = cert["sha256"];
  EXPECT_EQ((*Call("TestConnection", json::array({untrusted})))["message"],
            "SMTP authentication failed");

  // An argument that is not an object fails the call itself rather than producing an answer with
  // success false.
  EXPECT_FALSE(Call("TestConnection", json::array({"not an object"})));
}

TEST_F(AppSetupTest, DetectEmailProviderGivesTheRecordOrNull) {
  // The domain matches regardless of letter case.
  auto gmail = Call("DetectEmailProvider", json::array({"x@GMail.com"}));
  ASSERT_TRUE(gmail) << gmail.error().Text();
  EXPECT_EQ(*gmail, (json{{"name", "Gmail"},
                          {"oauthSupported", false},
                          {"oauthProvider", "gmail"},
                          {"passwordAllowed", false},
                          {"incomingType", "imap"},
                          {"incomingHost", "imap.gmail.com"},
                          {"incomingPort", 993},
                          {"incomingSecurity", "ssl"},
                          {"smtpHost", "smtp.gmail.com"},
                          {"smtpPort", 465},
                          {"smtpSecurity", "ssl"},
                          {"blocked", true},
                          {"blockedReason", "google_not_available"}}));
  // An address without '@' is not an error: the call succeeds and returns JSON null.
  auto none = Call("DetectEmailProvider", json::array({"no at sign"}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

TEST_F(AppSetupTest, OAuthMethodsRefuseWhatTheyCannotDo) {
  EXPECT_EQ(Call("StartOAuthFlow", json::array({"gmail"})).error().Text(),
            "Gmail OAuth credentials not configured (set NIMBRA_GMAIL_CLIENT_ID and "
            "NIMBRA_GMAIL_CLIENT_SECRET)");
  // A password account on loopback stands in as an account that ReauthorizeOAuth must refuse.
  auto added = Call("AddAccount", json::array({Request("127.0.0.1", "none")}));
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(Call("ReauthorizeOAuth", json::array({(*added)["id"]})).error().Text(),
            "account is not an OAuth account");
  // No StartOAuthFlow ran in this App, so any state finds no flow.
  EXPECT_EQ(Call("WaitForOAuthCallback", json::array({"abc"})).error().Text(),
            "no active OAuth flow");
  // Malformed token JSON is refused, and no "oauth:" entry is written for the address.
  EXPECT_FALSE(Call("StoreOAuthTokens", json::array({"a@setup.test", "{broken"})));
  EXPECT_FALSE(keychain_->Get("oauth:a@setup.test"));
}

}  // namespace
}  // namespace nimbra::testing
