// Full-text search over the real FTS5 index: literal terms, orders, paging, accents, snippets,
// hostile input; and SyncService.SearchMessages with its JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/search_dto_json.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/sync_service.h"
#include "support/memory_keychain.h"
#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

// Discards every event so that SyncService can be built in a test without an event receiver.
class NullEmitter : public EventEmitter {
 public:
  void Emit(std::string_view, const nlohmann::json&) override {}
};

class SearchTest : public MessageStoreTest {
 protected:
  // Returns the stored id, so tests can compare search results against specific messages.
  int64_t Mail(int64_t folder, int64_t uid, int minutes, const std::string& subject,
               const std::string& body, int64_t account = 0) {
    Message m = Make(folder, uid, minutes, subject, account);
    m.body_text = body;
    return Put(m);
  }
  // A failed search is recorded, and an empty page is returned in its place.
  SearchPage Find(SearchOptions options) {
    auto page = repo_->Search(ctx_, options);
    EXPECT_TRUE(page) << page.error().Text();
    return page.value_or(SearchPage{});
  }
};

// Every word of the query must appear. A stray double quote neither opens a phrase nor causes an
// error, and a query made only of a quote matches nothing.
TEST_F(SearchTest, EveryWordMustMatchAsALiteralTerm) {
  const int64_t both = Mail(inbox_, 1, 0, "Quarterly report", "numbers for Q3 attached");
  Mail(inbox_, 2, 1, "Report only", "nothing else");
  Mail(inbox_, 3, 2, "Q3 planning", "no match for the other word");

  auto page = Find({.query = "report \" Q3"});
  EXPECT_EQ(page.total, 1);
  EXPECT_EQ(IDs(page.messages), std::vector<int64_t>{both});

  auto nothing = Find({.query = "\""});
  EXPECT_EQ(nothing.total, 0);
  EXPECT_TRUE(nothing.messages.empty());
}

TEST_F(SearchTest, TypedOperatorsHaveNoOperatorEffect) {
  const int64_t all_three =
      Mail(inbox_, 1, 0, "Subject invoice", "or a draft follows; subject invoice again");
  // "draftsman" does not match, which shows that draft* is not a prefix search.
  Mail(inbox_, 2, 1, "invoice", "draftsman");                  // no prefix match on draft*
  Mail(inbox_, 3, 2, "subject", "invoice or draft elsewhere");  // not the phrase
  Mail(inbox_, 4, 3, "lonely", "OR");

  // Only the first message has "subject invoice" as adjacent words in one field, plus "or" and
  // "draft" as words; message 4 shows that OR is a word to find, not an operator.
  auto page = Find({.query = "subject:invoice OR draft*"});
  EXPECT_EQ(IDs(page.messages), std::vector<int64_t>{all_three});

  // Column filters, NEAR groups, negation and parentheses are searched as words, not obeyed.
  for (const char* hostile :
       {"subject:lonely", "NEAR(lonely or)", "-lonely", "lonely AND NOT or", "(lonely", "^lonely",
        "{subject}: lonely", "lonely\"\" OR \"\"x", "*", "\"*\"", ":", "AND", "NOT NOT NOT"}) {
    SCOPED_TRACE(hostile);
    auto result = repo_->Search(ctx_, {.query = hostile});
    ASSERT_TRUE(result) << result.error().Text();
    // Each query must run without an error and match no more than the one message holding "lonely"
    // and "OR".
    EXPECT_LE(result->total, 1);
  }
}

// Accented and plain spellings, in any case, find each other; ascending date order puts the
// accented message (minute 0) first.
TEST_F(SearchTest, AccentsAndLetterCaseAreIgnoredBothWays) {
  const int64_t accented = Mail(inbox_, 1, 0, "Crème brûlée recipe", "Café au lait");
  const int64_t plain = Mail(inbox_, 2, 1, "Creme brulee again", "CAFE");
  for (const char* query : {"creme", "CRÈME", "brûlée", "BRULEE", "café", "cafe"}) {
    SCOPED_TRACE(query);
    auto page = Find({.query = query, .sort_by = "date", .sort_order = "asc"});
    EXPECT_EQ(IDs(page.messages), (std::vector<int64_t>{accented, plain}));
  }
}

TEST_F(SearchTest, SnippetsMarkMatchesInTheStoredText) {
  Mail(inbox_, 1, 0, "Lunch", "Let us meet for Café au lait at noon, then talk about the budget.");
  auto page = Find({.query = "cafe budget"});
  ASSERT_EQ(page.snippets.size(), 1u);
  // Marks wrap the stored accented "Café" even though the query was "cafe".
  EXPECT_NE(page.snippets[0].find("<mark>Café</mark>"), std::string::npos) << page.snippets[0];
  EXPECT_NE(page.snippets[0].find("<mark>budget</mark>"), std::string::npos) << page.snippets[0];
  // Search rows carry the list columns, not the bodies.
  EXPECT_EQ(page.messages[0].body_text, "");
  EXPECT_EQ(page.messages[0].subject, "Lunch");
}

TEST_F(SearchTest, OrdersWithAndWithoutRestrictions) {
  const int64_t archive = AddFolder(account_, "Archive", "archive");
  // "alpha" three times makes the oldest message the best match.
  const int64_t best_old = Mail(inbox_, 1, 0, "alpha", "alpha alpha");
  const int64_t mid = Mail(inbox_, 2, 10, "alpha", "beta gamma delta epsilon zeta eta theta");
  const int64_t newest = Mail(inbox_, 3, 20, "alpha", "beta gamma delta epsilon zeta eta theta");
  const int64_t elsewhere = Mail(archive, 1, 30, "alpha", "in another folder");

  // The default sort is relevance, so three occurrences of "alpha" put the oldest message first.
  EXPECT_EQ(Find({.query = "alpha"}).messages.front().id, best_old);
  // sort_by "date" alone lists newest first, across both folders.
  EXPECT_EQ(IDs(Find({.query = "alpha", .sort_by = "date"}).messages),
            (std::vector<int64_t>{elsewhere, newest, mid, best_old}));
  EXPECT_EQ(IDs(Find({.query = "alpha", .sort_by = "date", .sort_order = "asc"}).messages),
            (std::vector<int64_t>{best_old, mid, newest, elsewhere}));
  // With sort_order "desc" and no sort_by, the best match comes last.
  EXPECT_EQ(Find({.query = "alpha", .sort_order = "desc"}).messages.back().id, best_old);

  // Restricted searches have no rank: relevance becomes newest first.
  auto in_inbox = Find({.query = "alpha", .folder_id = inbox_});
  EXPECT_EQ(in_inbox.total, 3);
  EXPECT_EQ(IDs(in_inbox.messages), (std::vector<int64_t>{newest, mid, best_old}));
  auto in_inbox_asc =
      Find({.query = "alpha", .folder_id = inbox_, .sort_by = "date", .sort_order = "asc"});
  EXPECT_EQ(IDs(in_inbox_asc.messages), (std::vector<int64_t>{best_old, mid, newest}));

  const int64_t other = AddAccount("bob@example.com");
  const int64_t other_inbox = AddFolder(other, "INBOX", "inbox");
  Mail(other_inbox, 1, 40, "alpha", "", other);
  // The account filter counts the three inbox messages plus the one in Archive, and leaves out
  // bob's message.
  EXPECT_EQ(Find({.query = "alpha", .account_id = account_}).total, 4);
  EXPECT_EQ(Find({.query = "alpha", .folder_id = other_inbox, .account_id = other}).total, 1);
  // A folder that is not under the given account matches nothing.
  EXPECT_EQ(Find({.query = "alpha", .folder_id = inbox_, .account_id = other}).total, 0);
}

// A limit of 0 falls back to 50. The total stays 60 on every page, including an offset past the
// end, where the page is empty.
TEST_F(SearchTest, PagingKeepsTheTotalAndDefaultsToFifty) {
  std::vector<Message> batch;
  for (int uid = 1; uid <= 60; ++uid) {
    Message m = Make(inbox_, uid, uid, "weekly digest");
    batch.push_back(m);
  }
  ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  auto first = Find({.query = "digest", .limit = 0});
  EXPECT_EQ(first.total, 60);
  EXPECT_EQ(first.messages.size(), 50u);
  EXPECT_EQ(first.snippets.size(), 50u);
  auto last = Find({.query = "digest", .limit = 50, .offset = 50});
  EXPECT_EQ(last.messages.size(), 10u);
  auto past = Find({.query = "digest", .limit = 10, .offset = 1000});
  EXPECT_EQ(past.total, 60);
  EXPECT_TRUE(past.messages.empty());

  // Out-of-range numbers are clamped, never an error.
  auto huge = Find({.query = "digest", .limit = INT32_MAX, .offset = -5});
  EXPECT_EQ(huge.messages.size(), 60u);
  // Negative folder and account ids act as no filter (total 60), and a limit of -1 falls back to
  // 50.
  auto negative = Find({.query = "digest", .folder_id = -3, .account_id = -9, .limit = -1});
  EXPECT_EQ(negative.total, 60);
  EXPECT_EQ(negative.messages.size(), 50u);
}

// SyncService.SearchMessages turns search rows into list items with a sender, recipients parsed
// from the stored JSON, an ISO date and a marked snippet, and serialises them with camelCase keys.
TEST_F(SearchTest, SyncServiceMapsRowsToListItemsWithSnippets) {
  Message m = Make(inbox_, 1, 0, "Invoice 42");
  m.body_text = "Please pay the invoice.";
  m.to_addresses = R"([{"name":"Bob","address":"bob@example.com"}])";
  m.snoozed_until = At(5);  // search rows leave the organisation timestamps out
  Put(m);
  SqlAccountRepository accounts(*db_, log_.logger());
  SqlFolderRepository folders(*db_, log_.logger());
  SqlAttachmentRepository attachments(*db_, log_.logger());
  MemoryKeychain keychain;
  DefaultMailClientFactory factory;
  NullEmitter emitter;
  SyncService sync(accounts, folders, *repo_, attachments, keychain, factory, log_.logger(),
                   emitter);

  // An empty query succeeds with no results and a total of 0.
  auto empty = sync.SearchMessages(ctx_, {.query = ""});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->results.empty());
  EXPECT_EQ(empty->total_count, 0);

  auto found = sync.SearchMessages(ctx_, {.query = "invoice"});
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->results.size(), 1u);
  nlohmann::json j = *found;
  EXPECT_EQ(j["totalCount"], 1);
  const auto& item = j["results"][0];
  EXPECT_EQ(item["subject"], "Invoice 42");
  EXPECT_EQ(item["folderId"], inbox_);
  EXPECT_EQ(item["from"]["address"], "sender@example.com");
  EXPECT_EQ(item["to"][0]["name"], "Bob");
  EXPECT_EQ(item["date"], "2024-03-01T12:00:00Z");
  EXPECT_FALSE(item.contains("snoozedUntil"));
  EXPECT_NE(item["snippet"].get<std::string>().find("<mark>"), std::string::npos);
}

// Decoding clamps numbers to the 32-bit range: 1e30 and the largest uint64 become INT32_MAX, and
// -1e30 becomes INT32_MIN. A non-number or a non-object throws type_error, and encoding leaves out
// folderId and accountId when they keep their defaults.
TEST(SearchRequestJSON, DecodesCamelCaseKeysAndClampsNumbers) {
  auto request = nlohmann::json::parse(
      R"({"query":"x","folderId":3,"accountId":-2,"limit":1e30,"offset":-1e30,"sortBy":"date"})")
                     .get<SearchRequest>();
  EXPECT_EQ(request.query, "x");
  EXPECT_EQ(request.folder_id, 3);
  EXPECT_EQ(request.account_id, -2);
  EXPECT_EQ(request.limit, INT32_MAX);
  EXPECT_EQ(request.offset, INT32_MIN);
  EXPECT_EQ(request.sort_by, "date");
  auto huge = nlohmann::json::parse(R"({"limit":18446744073709551615})").get<SearchRequest>();
  EXPECT_EQ(huge.limit, INT32_MAX);
  EXPECT_THROW(nlohmann::json::parse(R"({"limit":"ten"})").get<SearchRequest>(),
               nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json::parse(R"([1])").get<SearchRequest>(), nlohmann::json::type_error);
  nlohmann::json out = SearchRequest{.query = "q"};
  EXPECT_FALSE(out.contains("folderId"));
  EXPECT_FALSE(out.contains("accountId"));
}

}  // namespace
}  // namespace nimbra::testing
