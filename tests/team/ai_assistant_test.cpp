// AI writing assistance over a real store and the suite's service: what leaves the machine, the
// per-account switch, and the errors the page tells apart.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "backend/database/database.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/ai_assistant.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "team_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

TEST(AITextTest, AddressesAreMaskedWordByWordAndBodiesShortened) {
  struct Case {
    const char* name;
    std::string in;
    std::string masked;
  } masks[] = {
      {"plain", "write to ann@example.com today", "write to [email] today"},
      {"attached", "<ann@example.com>, (bob@x.org)", "[email] [email]"},
      {"no_dot_after_at", "me@localhost and @handle and x@.y", "me@localhost and @handle and x@.y"},
      {"keeps_spacing", "a\tb@c.d\ne", "a\t[email]\ne"},
  };
  for (const auto& c : masks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskEmailAddresses(c.in), c.masked);
  }

  // A text of exactly 2000 bytes comes back untouched, so 2000 is the largest length left as it
  // is.
  const std::string exact(2000, 'a');
  EXPECT_EQ(TruncateForAI(exact), exact);
  // The text is 1990 w's, one space and 10 z's, one byte over the limit. The cut falls at that
  // last space, which drops the space and the z's and appends "...".
  const std::string words = std::string(1990, 'w') + " " + std::string(10, 'z');  // 2001 bytes
  EXPECT_EQ(TruncateForAI(words), std::string(1990, 'w') + "...");
  // With no space anywhere, the text is cut hard at 2000 bytes before "..." is added.
  EXPECT_EQ(TruncateForAI(std::string(3000, 'x')), std::string(2000, 'x') + "...");
}

// Builds a migrated SQLite store in a temporary directory, the SQL repositories on it and a client
// to the suite's service, then hands them all to the AIAssistant under test. ai_ is declared last,
// so it is destroyed first, before the repositories and client it was given.
class AIAssistantTest : public TeamServiceTest {
 protected:
  AIAssistantTest() {
    auto db = OpenMigratedDatabase(dir_.Path());
    EXPECT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    folders_ = std::make_unique<SqlFolderRepository>(*db_, log_.logger());
    messages_ = std::make_unique<SqlMessageRepository>(*db_, log_.logger());
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    client_ = NewClient();
    ai_ = std::make_unique<AIAssistant>(client_.get(), messages_.get(), *accounts_, *settings_,
                                        log_.logger());
  }

  // A stored message of a new account; returns the message id.
  int64_t StoredMessage(const std::string& subject, const std::string& body,
                        const std::string& auth_method = "password",
                        std::optional<std::string> provider = std::nullopt) {
    Account account{.display_name = "Ann",
                    .email_address = fmt::format("ann{}@ex.test", ++n_),
                    .account_type = "imap",
                    .auth_method = auth_method,
                    .username = "ann",
                    .oauth_provider = provider,
                    .imap_host = "127.0.0.1",
                    .imap_port = 1,
                    .imap_security = "none",
                    .smtp_host = "127.0.0.1",
                    .smtp_port = 1,
                    .smtp_security = "none"};
    // account.id is read after Create, because the folder and the message row below refer to it.
    EXPECT_TRUE(accounts_->Create(ctx_, account));
    Folder folder{
        .account_id = account.id, .name = "INBOX", .full_path = "INBOX", .folder_type = "inbox"};
    EXPECT_TRUE(folders_->Create(ctx_, folder));
    // Raw SQL stores a body_html that differs from body_text, so a test can tell which of the two
    // reached the service. The date is fixed.
    auto id = db_->With([&](SQLite::Database& conn) {
      SQLite::Statement st(conn,
                           "INSERT INTO messages (account_id, folder_id, uid, subject, body_text, "
                           "body_html, date) VALUES (?, ?, 1, ?, ?, '<p>html only</p>', "
                           "'2025-03-04 05:06:07+00:00')");
      st.bind(1, account.id);
      st.bind(2, folder.id);
      st.bind(3, subject);
      st.bind(4, body);
      st.exec();
      // The new row's id becomes the result of db_->With, which is checked below.
      return conn.getLastInsertRowid();
    });
    EXPECT_TRUE(id) << id.error().Text();
    // Remembers the account just created so a test can change that account's settings.
    last_account_ = account.id;
    // Yields 0 when the insert failed; the expectation above has already recorded the error.
    return id.value_or(0);
  }

  // The JSON bodies the service received on this AI path.
  std::vector<json> Sent(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : service_.Requests()) {
      if (r["path"] == path) out.push_back(json::parse(r["body"].get<std::string>()));
    }
    return out;
  }

  // Declared before db_, so the store is destroyed before the temporary directory holding it.
  TempDir dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlFolderRepository> folders_;
  std::unique_ptr<SqlMessageRepository> messages_;
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  std::unique_ptr<NimbraAPIClient> client_;
  std::unique_ptr<AIAssistant> ai_;
  int64_t last_account_ = 0;
  int n_ = 0;
};

TEST_F(AIAssistantTest, NoAddressLeavesTheMachineAndTheBodyIsShortened) {
  // An address on the first line, then a newline and 2500 b's, well past the 2000-byte limit.
  const std::string body = "From: carol@cust.example wrote\n" + std::string(2500, 'b');
  const int64_t id = StoredMessage("Re: <dave@cust.example> order", body);
  // Four calls on four AI paths, all about the same stored message. Each should send exactly one
  // request.
  ASSERT_TRUE(ai_->SuggestReplyOptions(ctx_, {id}));
  ASSERT_TRUE(ai_->SuggestReply(ctx_, {id, "Thank them"}));
  auto generated =
      ai_->GenerateReply(ctx_, {.message_id = id,
                                .user_instruction = "reply to eve@x.example",
                                .style = "formal",
                                .history = {{"user", "shorter"}, {"assistant", "<p>ok</p>"}}});
  ASSERT_TRUE(generated) << generated.error().Text();
  EXPECT_EQ(generated->reply_html, "<p>Here is the reply you asked for.</p>");
  auto card = ai_->GenerateCardContent(ctx_, id);
  ASSERT_TRUE(card) << card.error().Text();
  EXPECT_EQ(card->title, "Follow up");

  // Every request under /v1/client/ai/ is checked, whatever the endpoint. The b's follow a
  // newline, so the last space within the limit is the one before "wrote".
  size_t checked = 0;
  for (const auto& r : service_.Requests()) {
    if (r["path"].get<std::string>().find("/v1/client/ai/") == std::string::npos) continue;
    const json sent = json::parse(r["body"].get<std::string>());
    EXPECT_EQ(sent["subject"], "Re: [email] order");
    // Cut at the last space within 2000 bytes (a line break is not one), never the HTML body.
    EXPECT_EQ(sent["body_text"], "From: [email]...");
    ++checked;
  }
  // Four requests, one per call above; a call that sent nothing, or sent twice, changes this
  // count.
  EXPECT_EQ(checked, 4u);
  const auto replies = Sent("/v1/client/ai/generate-reply");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["style"], "formal");
  // History entries go out as role/content objects, in the order given.
  EXPECT_EQ(replies[0]["history"], json::parse(R"([{"role":"user","content":"shorter"},
                                                   {"role":"assistant","content":"<p>ok</p>"}])"));
  // The user's own instruction is theirs to send.
  EXPECT_EQ(replies[0]["user_instruction"], "reply to eve@x.example");
}

TEST_F(AIAssistantTest, TheAccountSwitchAndGmailDecideWhetherAIMayBeUsed) {
  // An OAuth account with provider "gmail" and no ai_enabled setting; AI is refused for it.
  const int64_t gmail = StoredMessage("s", "b", "oauth2", "gmail");
  auto refused = ai_->SuggestReplyOptions(ctx_, {gmail});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "AI features are disabled for this account");
  // GenerateCardContent refuses the same account with different wording from SuggestReplyOptions,
  // so both texts are pinned.
  auto card = ai_->GenerateCardContent(ctx_, gmail);
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().Text(), "AI is not enabled for this account");

  const int64_t own = StoredMessage("s", "b");
  // "False" with a capital letter does not switch AI off, and the call still succeeds; only the
  // lowercase "false" below refuses.
  ASSERT_TRUE(settings_->Set(ctx_, last_account_, "ai_enabled", "False"));
  EXPECT_TRUE(ai_->SuggestReplyOptions(ctx_, {own}));
  ASSERT_TRUE(settings_->Set(ctx_, last_account_, "ai_enabled", "false"));
  EXPECT_FALSE(ai_->SuggestReplyOptions(ctx_, {own}));
  // Only the call made under "False" reached the service; the Gmail and "false" refusals sent
  // nothing.
  EXPECT_TRUE(Sent("/v1/client/ai/suggest-reply-options").size() == 1u) << "refusals send nothing";

  // own + 100 is not a stored message, so the lookup error comes back prefixed "get message: ".
  auto missing = ai_->SuggestReply(ctx_, {own + 100, "x"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("get message: ")) << missing.error().Text();
}

TEST_F(AIAssistantTest, TheUsageLimitPassesUnchangedAndOtherFailuresAreWrapped) {
  const int64_t id = StoredMessage("s", "b");
  // used equals limit, so the service refuses the next AI call.
  service_.Control("ai-limit", {{"limit", 5}, {"used", 5}});
  auto limited = ai_->GenerateReply(ctx_, {.message_id = id, .user_instruction = "x"});
  ASSERT_FALSE(limited);
  // The usage-limit text reaches the caller unwrapped, unlike the 500 below.
  EXPECT_EQ(limited.error().Text(), "AI usage limit reached");
  // The refused answer still updated the usage figures kept on the client.
  AIUsageInfo usage = ai_->UsageInfo();
  EXPECT_EQ(usage.current, 5);
  EXPECT_EQ(usage.limit, 5);
  // Lifts the limit again so the fault below is not hidden by a usage refusal.
  service_.Control("ai-limit", {{"limit", 100}, {"used", 0}});

  service_.Fault("/ai/suggest-reply", "fail");
  auto failed = ai_->SuggestReply(ctx_, {id, "x"});
  ASSERT_FALSE(failed);
  // Other failures are prefixed "AI query failed: " around the client's own text.
  EXPECT_EQ(failed.error().Text(), "AI query failed: API returned status 500");

  // With no client, each method reports its own text, and UsageInfo returns a zero limit.
  AIAssistant without(nullptr, messages_.get(), *accounts_, *settings_, log_.logger());
  EXPECT_EQ(without.SuggestReply(ctx_, {id, "x"}).error().Text(), "AI features not configured");
  EXPECT_EQ(without.GenerateCardContent(ctx_, id).error().Text(), "AI not available");
  EXPECT_EQ(without.UsageInfo().limit, 0);
}

}  // namespace
}  // namespace nimbra::testing
