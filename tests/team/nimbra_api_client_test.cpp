// The service client against the suite's service over verified TLS: request signing per window,
// the failure texts of the team endpoints, time-outs, AI usage figures and what reaches the log.
#include <ctime>

#include "team_fixture.h"

namespace nimbra::testing {
namespace {

// The header of the last recorded request whose path contains `part`.
std::string LastHeader(const NimbraService& service, const std::string& part,
                       const std::string& header) {
  // Later matches overwrite earlier ones, so the last request wins. The result is empty when no
  // path matches or the header is missing.
  std::string value;
  for (const auto& request : service.Requests()) {
    if (request["path"].get<std::string>().find(part) != std::string::npos)
      value = request["headers"].value(header, "");
  }
  return value;
}

class NimbraAPIClientTest : public TeamServiceTest {};

TEST_F(NimbraAPIClientTest, SignedRequestsCarryOneKeyPerWindowAndAnOldWindowIsRefused) {
  const int64_t now = std::time(nullptr);
  int64_t clock = now;
  // The lambda captures clock by reference, so changing clock below moves the time the client
  // signs with.
  auto client = NewClient({.unix_now = [&clock] { return clock; }});

  ASSERT_TRUE(client->CheckForUpdates(ctx_, "linux", "amd64", "0.1.9"));
  const std::string first = LastHeader(service_, "/updates/check", "x-api-key");
  ASSERT_TRUE(client->CheckForUpdates(ctx_, "linux", "amd64", "0.1.9"));
  // A second request at the same time carries the same key: the key follows the time window, not
  // the individual request.
  EXPECT_EQ(LastHeader(service_, "/updates/check", "x-api-key"), first);
  EXPECT_EQ(first.size(), 64u);

  // One id per installation, kept in the credential store, sent with every signed request.
  const auto stored = keychain_.Get("__nimbra_client_id__");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 36u);
  EXPECT_EQ(LastHeader(service_, "/updates/check", "x-client-id"), *stored);

  // Moves the clock back 10800 seconds. The key changes and the service answers 401, which comes
  // back as the update-check failure text.
  clock = now - 10800;  // signed in the previous window
  auto refused = client->CheckForUpdates(ctx_, "linux", "amd64", "0.1.9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "update check failed with status 401");
  EXPECT_NE(LastHeader(service_, "/updates/check", "x-api-key"), first);
}

TEST_F(NimbraAPIClientTest, AnotherInstallationsSecretIsRefused) {
  // Built directly with a wrong secret but the real salt and URL, so only the secret is wrong.
  auto client = std::make_unique<NimbraAPIClient>(keychain_, "not-the-secret", ServiceKeySalt(),
                                                  service_.BaseURL(), log_.logger());
  auto refused = client->CheckForUpdates(ctx_, "linux", "amd64", "0.1.9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "update check failed with status 401");
}

TEST_F(NimbraAPIClientTest, ACredentialStoreFailureIsNotMistakenForAMissingID) {
  // Reading the stored id fails. The error must surface instead of being treated as "no id yet".
  keychain_.FailGet(Error("keychain: locked"));
  auto client = NewClient();
  auto failed = client->CheckForUpdates(ctx_, "linux", "amd64", "0.1.9");
  ASSERT_FALSE(failed);
  // The store's own error is wrapped twice, once per layer it passes through.
  EXPECT_EQ(failed.error().Text(), "get client ID: keychain get client ID: keychain: locked");
  EXPECT_TRUE(keychain_.Entries().empty()) << "no new id may replace one that could not be read";
}

TEST_F(NimbraAPIClientTest, TeamEndpointFailuresCarryTheirMessageAndTheAnswer) {
  // The short time-out makes the "stall" case end quickly as a transport failure.
  auto client = NewClient({.timeout = std::chrono::milliseconds(500)});
  struct Case {
    const char* mode;
    const char* want_prefix;
  } cases[] = {
      {"fail", "list boards failed: internal trouble"},
      {"stall", "API request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    service_.Fault("/tickets/boards", c.mode, 1, 3);
    auto listed = client->ListTicketBoards(ctx_, kTokenA);
    ASSERT_FALSE(listed);
    // "fail" carries the service's message after "list boards failed: ". A stall gives only the
    // transport prefix "API request failed: ".
    EXPECT_TRUE(listed.error().Text().starts_with(c.want_prefix)) << listed.error().Text();
  }
  // A wrong token is the service's refusal, with its answer.
  auto refused = client->ListTicketBoards(ctx_, "stolen");
  ASSERT_FALSE(refused);
  // The refusal's answer body is quoted verbatim in the error.
  EXPECT_EQ(refused.error().Text(), "list boards failed: {\"error\": \"invalid token\"}");
}

TEST_F(NimbraAPIClientTest, AIUsageFollowsTheHeadersEvenOfARefusal) {
  auto client = NewClient();
  // Before any AI answer has been seen, the limit is 0.
  EXPECT_EQ(client->GetAIUsageInfo().limit, 0);
  // One of two uses is spent, so the first call passes and the second is refused.
  service_.Control("ai-limit", {{"limit", 2}, {"used", 1}});

  auto options = client->SuggestReplyOptions(ctx_, "Hello", "Body");
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->size(), 3u);
  auto refused = client->SuggestReply(ctx_, "Hello", "Body", "Thank them");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrAIUsageLimit));
  EXPECT_EQ(refused.error().Text(), "AI usage limit reached");
  // Figures come from the refusal's headers: current rose from 1 to 2.
  AIUsageInfo usage = client->GetAIUsageInfo();
  EXPECT_EQ(usage.current, 2);
  EXPECT_EQ(usage.limit, 2);
  EXPECT_EQ(usage.plan, "team");

  // An answer without the headers (and not JSON) keeps the figures and names the decoding.
  service_.Control("ai-limit", {{"limit", 100}, {"used", 0}});
  // The garbled answer is not JSON and carries no usage headers, so the figures stay at 2.
  service_.Fault("/ai/generate-card-content", "garbage");
  auto garbled = client->GenerateCardContent(ctx_, "Hello", "Body");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Text().starts_with("unmarshal response: ")) << garbled.error().Text();
  EXPECT_EQ(client->GetAIUsageInfo().current, 2);

  service_.Fault("/ai/generate-reply", "fail");
  auto failed = client->GenerateReply(ctx_, "Hello", "Body", "shorter", "", {});
  ASSERT_FALSE(failed);
  // At this level a 500 is reported bare; AIAssistant adds the "AI query failed: " prefix on top.
  EXPECT_EQ(failed.error().Text(), "API returned status 500");
  EXPECT_TRUE(log_.Has("AI generate-reply error"));
}

TEST_F(NimbraAPIClientTest, NoSecretKeyOrTokenReachesTheLog) {
  auto client = NewClient({.timeout = std::chrono::milliseconds(500)});
  // Failing AI calls and stalled board calls make sure the log holds error lines to search.
  service_.Fault("/ai/", "fail", 2);
  (void)client->SuggestReplyOptions(ctx_, "s", "b");
  (void)client->SuggestReply(ctx_, "s", "b", "o");
  service_.Fault("/tickets/boards", "stall", 1, 2);
  (void)client->ListTicketBoards(ctx_, kTokenA);
  (void)client->ListTicketBoards(ctx_, kTokenA);
  // The key the service actually received must not appear in any log line.
  const std::string key = LastHeader(service_, "/ai/", "x-api-key");
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(log_.Lines().empty());
  for (const auto& line : log_.Lines()) {
    // Each log entry is dumped to text, so its message and every field are searched.
    const std::string text = line.dump();
    EXPECT_EQ(text.find(service_.Secret()), std::string::npos) << text;
    EXPECT_EQ(text.find(kTokenA), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace nimbra::testing
