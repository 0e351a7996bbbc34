// Searches whose word is in a large part of the store: the exact total, relevance over the
// newest matches only, every match on exactly one page, and folder searches in date order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

class ManyMatchesTest : public MessageStoreTest {
 protected:
  // `count` messages in the folder; every one holds "common", every 3rd "rare" too. Dates run
  // in groups of five equal minutes; the ids follow the uids.
  void Fill(int64_t folder, int first_uid, int count) {
    std::vector<Message> batch;
    for (int i = 0; i < count; ++i) {
      Message m = Make(folder, first_uid + i, (first_uid + i) / 5, "Report");
      m.body_text = (i % 3 == 0) ? "common rare words" : "common words";
      // Older mail stored later: the id order is not the date order.
      if (i % 11 == 0) m.date = At(-1000 - i);
      batch.push_back(std::move(m));
    }
    ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  }

  std::vector<int64_t> Query(const std::string& sql, int64_t bind) {
    std::vector<int64_t> ids;
    auto done = db_->With([&](SQLite::Database& c) {
      SQLite::Statement st(c, sql);
      st.bind(1, bind);
      while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
    });
    EXPECT_TRUE(done);
    return ids;
  }
};

TEST_F(ManyMatchesTest, CommonWordRanksTheNewestAndListsTheRestNewestFirst) {
  Fill(inbox_, 1, 20500);
  std::vector<int64_t> all_ids = Query("SELECT id FROM messages WHERE ? ORDER BY id DESC", 1);
  ASSERT_EQ(all_ids.size(), 20500u);
  const std::set<int64_t> newest(all_ids.begin(), all_ids.begin() + 20000);

  std::vector<int64_t> seen;
  for (int offset = 0; offset < 20500; offset += 1000) {
    auto page = repo_->Search(ctx_, {.query = "common", .limit = 1000, .offset = offset});
    ASSERT_TRUE(page) << page.error().Text();
    EXPECT_EQ(page->total, 20500);
    ASSERT_EQ(page->messages.size(), std::min<size_t>(1000, 20500 - offset)) << offset;
    EXPECT_EQ(page->snippets.size(), page->messages.size());
    for (const Message& m : page->messages) seen.push_back(m.id);
  }
  // The first 20,000 are the newest matches (in relevance order), then the rest newest first.
  for (size_t i = 0; i < 20000; ++i) EXPECT_TRUE(newest.contains(seen[i])) << i;
  EXPECT_EQ(std::vector<int64_t>(seen.begin() + 20000, seen.end()),
            std::vector<int64_t>(all_ids.begin() + 20000, all_ids.end()));
  // A page across the boundary joins both parts.
  auto across = repo_->Search(ctx_, {.query = "common", .limit = 100, .offset = 19950});
  ASSERT_TRUE(across);
  EXPECT_EQ(IDs(across->messages),
            std::vector<int64_t>(seen.begin() + 19950, seen.begin() + 20050));
}

TEST_F(ManyMatchesTest, FolderSearchesFollowTheDatesLikeTheDatabaseOrder) {
  const int64_t other = AddFolder(account_, "Other", "archive");
  Fill(inbox_, 1, 3000);
  Fill(other, 5001, 1000);
  for (const std::string word : {"common", "rare"}) {
    const std::vector<int64_t> expected = Query(
        "SELECT id FROM messages WHERE folder_id = ? AND id IN (SELECT rowid FROM messages_fts "
        "WHERE messages_fts MATCH '" +
            word + "') ORDER BY date DESC, id DESC",
        inbox_);
    const std::vector<std::pair<int, int>> pages = {{50, 0}, {50, 975}, {200, 1900}, {50, 2990}};
    for (auto [limit, offset] : pages) {
      auto page = repo_->Search(
          ctx_, {.query = word, .folder_id = inbox_, .limit = limit, .offset = offset});
      ASSERT_TRUE(page) << page.error().Text();
      EXPECT_EQ(page->total, static_cast<int64_t>(expected.size())) << word;
      const size_t from = std::min<size_t>(offset, expected.size());
      const size_t to = std::min<size_t>(offset + limit, expected.size());
      EXPECT_EQ(IDs(page->messages),
                std::vector<int64_t>(expected.begin() + from, expected.begin() + to))
          << word << " at " << offset;
    }
    auto by_account = repo_->Search(ctx_, {.query = word, .account_id = account_, .limit = 10});
    ASSERT_TRUE(by_account);
    EXPECT_EQ(by_account->total, word == "common" ? 4000 : 1334);
  }
}

}  // namespace
}  // namespace nimbra::testing
