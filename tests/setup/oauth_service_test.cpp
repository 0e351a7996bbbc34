// The OAuth flow end to end: a real HTTP client plays the browser against the loopback listener,
// a local HTTPS server plays Google's endpoints, the tokens land in the keychain, and the access
// token logs in to the suite's Dovecot over XOAUTH2.
#include <gtest/gtest.h>

#include <httplib.h>

#include "backend/mailclient/mail_client_factory.h"
#include "backend/platform/keychain.h"
#include "backend/services/account_connection.h"
#include "backend/services/credential.h"
#include "backend/services/oauth_service.h"
#include "setup/fake_google.h"
#include "setup/setup_fixture.h"
#include "support/dovecot_server.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// '+' becomes a space and "%XX" becomes the byte with that hex value, so "The%20user" decodes to
// "The user".
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  std::string_view rest(url);
  // Parsing starts after the first '?'. Without one, npos + 1 wraps to 0 and the whole string is
  // parsed as the query.
  rest.remove_prefix(rest.find('?') + 1);
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find('&'));
    // std::min keeps the last pair, which has no '&' after it, from stepping past the end.
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    size_t eq = pair.find('=');
    // A key without '=' maps to an empty value. A repeated key keeps its last value.
    out[PercentDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
  }
  return out;
}

int PortOf(const std::string& redirect) {
  // "http://127.0.0.1:<port>/oauth/callback"
  std::string_view rest(redirect);
  rest.remove_prefix(std::string_view("http://127.0.0.1:").size());
  return std::stoi(std::string(rest.substr(0, rest.find('/'))));
}

// The browser coming back to the listener with the given query.
httplib::Result Callback(int port, const std::string& query) {
  httplib::Client browser("127.0.0.1", port);
  return browser.Get("/oauth/callback?" + query);
}

bool PortAccepts(int port) {
  httplib::Client probe("127.0.0.1", port);
  probe.set_connection_timeout(std::chrono::seconds(2));
  // Any HTTP response counts as accepting. Only a connection failure, bounded by the two-second
  // limit, gives false.
  return static_cast<bool>(probe.Get("/"));
}

std::string TokenAnswer(const std::string& access, const std::string& refresh, int expires_in) {
  json j = {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", expires_in}};
  // An empty refresh token is left out, as in a refresh answer that does not issue a new one.
  if (!refresh.empty()) j["refresh_token"] = refresh;
  return j.dump();
}

class OAuthServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestCA::Get(); }

  // The config getter returns the fake provider's settings on each call. wait bounds how long
  // WaitForCallback blocks.
  std::unique_ptr<OAuthService> Service(std::chrono::milliseconds wait = std::chrono::minutes(5)) {
    return std::make_unique<OAuthService>(
        store_.keychain_, store_.log_.logger(),
        [this]() -> Result<OAuthProviderConfig> { return google_.Config(); }, wait);
  }

  SetupStore store_;
  FakeGoogle google_;
};

TEST_F(OAuthServiceTest, BrowserFlowStoresTokensThatLogInToDovecot) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  auto service = Service();
  auto start = service->StartAuth("gmail");
  ASSERT_TRUE(start) << start.error().Text();
  auto query = QueryOf(start->auth_url);
  EXPECT_EQ(query["client_id"], "client-1");
  // The state round-trips through the URL, so the callback must echo it back.
  EXPECT_EQ(query["state"], start->state);
  EXPECT_EQ(start->state.size(), 32u);
  EXPECT_EQ(query["scope"], "https://mail.google.com/ openid email");
  EXPECT_EQ(query["access_type"], "offline");
  EXPECT_EQ(query["prompt"], "consent");
  EXPECT_EQ(query["response_type"], "code");
  EXPECT_EQ(query["code_challenge_method"], "S256");
  // The secret stays out of the browser URL. Only the token exchange carries it.
  EXPECT_EQ(query.count("client_secret"), 0u);
  const int port = PortOf(query["redirect_uri"]);

  // The grant is tied to the challenge from this flow's URL, so the exchange succeeds only if the
  // service sends the matching verifier.
  google_.Grant("code-1", query["code_challenge"], TokenAnswer(box.NewAccessToken(), "r1", 3600));
  // The browser answers before anyone waits, so the listener must hold the result until
  // WaitForCallback collects it.
  auto page = Callback(port, "state=" + start->state + "&code=code-1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Authorization Successful!"), std::string::npos);
  // The listener is one-shot: a second answer changes nothing.
  auto second = Callback(port, "state=" + start->state + "&code=code-2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);

  // The wait returns the token endpoint's JSON text, which StoreTokens then takes as is.
  auto token_json = service->WaitForCallback(Context(), start->state);
  ASSERT_TRUE(token_json) << token_json.error().Text();
  json token = json::parse(*token_json);
  EXPECT_EQ(token["refresh_token"], "r1");
  EXPECT_EQ(token["expires_in"], 3600);
  // Collecting the result closes the listener's port.
  EXPECT_FALSE(PortAccepts(port));

  const std::string email = box.User() + "@gmail.test";
  ASSERT_TRUE(service->StoreTokens(email, *token_json));
  EXPECT_TRUE(service->HasTokens(email));
  // The account is stored with an empty password. Its login secret is the access token kept under
  // the address by StoreTokens.
  Account account = store_.Store({.email_address = email,
                                  .account_type = "imap",
                                  .auth_method = "oauth2",
                                  .username = box.User(),
                                  .oauth_provider = "gmail",
                                  .imap_host = "127.0.0.1",
                                  .imap_port = DovecotServer::Get().ImapsPort(),
                                  .imap_security = "ssl",
                                  .smtp_host = "127.0.0.1",
                                  .smtp_port = 465,
                                  .smtp_security = "ssl"},
                                 "");
  DefaultMailClientFactory factory;
  // This succeeds only if the stored access token is accepted by Dovecot for this user.
  auto connected = ConnectAccount(Context(), account, store_.keychain_, service.get(), factory);
  EXPECT_TRUE(connected) << connected.error().Text();
}

TEST_F(OAuthServiceTest, BadCallbacksFailTheWaitStoreNothingAndFreeThePort) {
  struct Case {
    std::string name;
    std::string query;  // {state} is replaced by the flow's state
    std::string want;
  };
  const std::vector<Case> cases = {
      {"forged state", "state=forged&code=code-1",
       "OAuth callback error: state mismatch: expected \"{state}\", got \"forged\""},
      {"error callback", "error=access_denied&error_description=The%20user%20said%20no&state={state}",
       "OAuth callback error: OAuth error: access_denied - The user said no"},
      {"missing code", "state={state}", "OAuth callback error: no authorization code received"},
      {"malformed token answer", "state={state}&code=malformed",
       "exchange code for tokens: oauth2: malformed token response"},
      {"code the provider refuses", "state={state}&code=unknown",
       "exchange code for tokens: oauth2: invalid_grant: Malformed auth code."},
  };
  auto service = Service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = service->StartAuth("gmail");
    ASSERT_TRUE(start);
    auto query = QueryOf(start->auth_url);
    const int port = PortOf(query["redirect_uri"]);
    // Granted again on each iteration, because each StartAuth makes a new challenge and Grant
    // keeps only the latest one.
    google_.Grant("malformed", query["code_challenge"], "{\"access_token\": ");
    auto fill = [&](std::string text) {
      // 7 is the length of "{state}". Every occurrence is replaced by this flow's state.
      for (size_t at; (at = text.find("{state}")) != std::string::npos;)
        text.replace(at, 7, start->state);
      return text;
    };
    // Only the transport must succeed. The failure itself is reported by the wait.
    ASSERT_TRUE(Callback(port, fill(c.query)));
    auto waited = service->WaitForCallback(Context(), start->state);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().Text(), fill(c.want));
    // A failed flow also frees its port.
    EXPECT_FALSE(PortAccepts(port));
    // The flow is over: waiting again finds none.
    EXPECT_EQ(service->WaitForCallback(Context(), start->state).error().Text(),
              "no active OAuth flow");
  }
  // No failed flow left anything in the keychain.
  EXPECT_TRUE(store_.keychain_.Entries().empty());
}

TEST_F(OAuthServiceTest, FlowEndsWhenNoCallbackComesOrANewFlowStarts) {
  auto service = Service(std::chrono::milliseconds(300));
  auto first = service->StartAuth("gmail");
  ASSERT_TRUE(first);
  const int first_port = PortOf(QueryOf(first->auth_url)["redirect_uri"]);
  // Starting a new flow ends the old one: its port closes, and waiting with its state reports a
  // state mismatch.
  auto second = service->StartAuth("gmail");
  ASSERT_TRUE(second);
  EXPECT_FALSE(PortAccepts(first_port));
  EXPECT_EQ(service->WaitForCallback(Context(), first->state).error().Text(), "state mismatch");

  const int second_port = PortOf(QueryOf(second->auth_url)["redirect_uri"]);
  // No callback arrives within the 300 ms wait, so the flow times out and its port closes.
  EXPECT_EQ(service->WaitForCallback(Context(), second->state).error().Text(),
            "OAuth flow timed out waiting for callback");
  EXPECT_FALSE(PortAccepts(second_port));

  // Only "gmail" is accepted as a provider name.
  EXPECT_EQ(service->StartAuth("outlook").error().Text(),
            R"(unsupported OAuth provider: "outlook")");
  // A config getter that fails makes StartAuth return its error text unchanged.
  OAuthService unconfigured(store_.keychain_, store_.log_.logger(), [] {
    return Result<OAuthProviderConfig>(
        std::unexpected(Error("Gmail OAuth credentials not configured (set "
                              "NIMBRA_GMAIL_CLIENT_ID and NIMBRA_GMAIL_CLIENT_SECRET)")));
  });
  EXPECT_EQ(unconfigured.StartAuth("gmail").error().Text(),
            "Gmail OAuth credentials not configured (set NIMBRA_GMAIL_CLIENT_ID and "
            "NIMBRA_GMAIL_CLIENT_SECRET)");
}

TEST(GmailConfig, ClientIdAndSecretComeFromTheEnvironment) {
  unsetenv("NIMBRA_GMAIL_CLIENT_ID");
  setenv("NIMBRA_GMAIL_CLIENT_SECRET", "s", 1);
  // A secret alone is not enough: the client id must be set too.
  EXPECT_FALSE(GmailConfigFromEnvironment());
  setenv("NIMBRA_GMAIL_CLIENT_ID", "id", 1);
  auto config = GmailConfigFromEnvironment();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->client_id, "id");
  // Both variables are removed so later tests see neither.
  unsetenv("NIMBRA_GMAIL_CLIENT_ID");
  unsetenv("NIMBRA_GMAIL_CLIENT_SECRET");
}

// A stored token with its expiry `minutes` from now.
std::string StoredToken(const std::string& access, const std::string& refresh, int minutes) {
  return json{{"access_token", access},
              {"token_type", "Bearer"},
              {"refresh_token", refresh},
              {"expiry", FormatRFC3339(Now() + std::chrono::minutes(minutes))}}
      .dump();
}

// The refresh margin lies between four and six minutes: the six-minute token is returned without a
// request, while the four-minute one is refreshed.
TEST_F(OAuthServiceTest, AccessTokensAreRefreshedShortlyBeforeExpiry) {
  auto service = Service();
  // The refresh answer carries no refresh_token, which the stored-token check below depends on.
  google_.AcceptRefresh("r1", TokenAnswer("fresh-1", "", 3600));
  ASSERT_TRUE(service->StoreTokens("six@x.test", StoredToken("still-good", "r1", 6)));
  ASSERT_TRUE(service->StoreTokens("four@x.test", StoredToken("nearly-gone", "r1", 4)));

  EXPECT_EQ(service->GetAccessToken(Context(), "six@x.test").value_or(""), "still-good");
  EXPECT_EQ(google_.TokenRequests(), 0u);
  EXPECT_EQ(service->GetAccessToken(Context(), "four@x.test").value_or(""), "fresh-1");
  // Tokens are kept in the keychain under "oauth:" followed by the address.
  json stored = json::parse(*store_.keychain_.Get("oauth:four@x.test"));
  EXPECT_EQ(stored["access_token"], "fresh-1");
  EXPECT_EQ(stored["refresh_token"], "r1");  // kept: the provider sent no new one
  // Now valid for an hour: no second request.
  EXPECT_EQ(service->GetAccessToken(Context(), "four@x.test").value_or(""), "fresh-1");
  EXPECT_EQ(google_.TokenRequests(), 1u);

  // Revoked at the provider: the failure is recognised as a token error.
  google_.AcceptRefresh("another", "");
  auto refused = service->RefreshAccessToken(Context(), "four@x.test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "refresh token: oauth2: invalid_grant: Token has been expired or revoked.");
  EXPECT_TRUE(IsOAuthTokenError(refused.error()));

  // A missing entry reports the keychain's error, wrapped in the lookup step.
  EXPECT_EQ(service->GetAccessToken(Context(), "nobody@x.test").error().Text(),
            "get token from keychain: keychain: credential not found");
  // An entry that is not JSON fails at decoding, with the parser's message after the prefix.
  ASSERT_TRUE(store_.keychain_.Set("oauth:garbled@x.test", "{not json"));
  EXPECT_TRUE(service->GetAccessToken(Context(), "garbled@x.test")
                  .error()
                  .Text()
                  .starts_with("unmarshal token: "));
}

TEST_F(OAuthServiceTest, StoringRefusesWhatIsNotAToken) {
  auto service = Service();
  // Refused inputs are an empty string, non-JSON, a JSON array, an object without access_token,
  // and an expiry that does not parse.
  for (const std::string bad : {"", "{not json", "[]", R"({"token_type":"Bearer"})",
                                R"({"access_token":"a","expiry":"yesterday"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(service->StoreTokens("a@x.test", bad));
  }
  EXPECT_TRUE(store_.keychain_.Entries().empty());
}

TEST_F(OAuthServiceTest, RevokingTellsTheProviderAndForgetsTheToken) {
  auto service = Service();
  // Revoking an address with no stored token succeeds and sends nothing to the provider.
  EXPECT_TRUE(service->RevokeTokens(Context(), "none@x.test"));
  EXPECT_TRUE(google_.Revoked().empty());

  ASSERT_TRUE(service->StoreTokens("a@x.test", StoredToken("a1", "r-to-revoke", 60)));
  EXPECT_TRUE(service->RevokeTokens(Context(), "a@x.test"));
  // The refresh token, not the access token, is what reaches the revoke endpoint.
  EXPECT_EQ(google_.Revoked(), std::vector<std::string>{"r-to-revoke"});
  EXPECT_FALSE(service->HasTokens("a@x.test"));
}

}  // namespace
}  // namespace nimbra::testing
