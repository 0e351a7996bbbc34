// Listing and counting: orders, filters, splits, paging, snoozed messages, folder types.
#include <gtest/gtest.h>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

using ListsTest = MessageStoreTest;

// Dates are in minutes: old_msg at 10, two ties at 20 and the pinned row at 0. Pinning outranks
// the date, and the tie is broken by the later insert's higher id.
TEST_F(ListsTest, FolderOrderIsPinnedThenNewestThenHigherID) {
  const int64_t old_msg = Put(Make(inbox_, 1, 10));
  const int64_t tie_low = Put(Make(inbox_, 2, 20));
  const int64_t tie_high = Put(Make(inbox_, 3, 20));
  Message pinned = Make(inbox_, 4, 0);
  pinned.is_pinned = true;
  const int64_t pinned_id = Put(pinned);

  auto rows = repo_->ListByFolder(ctx_, inbox_, {});
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ(IDs(*rows), (std::vector<int64_t>{pinned_id, tie_high, tie_low, old_msg}));

  // Offset 1 skips the pinned row, and limit 2 stops before old_msg.
  auto page = repo_->ListByFolder(ctx_, inbox_, {.limit = 2, .offset = 1});
  ASSERT_TRUE(page);
  EXPECT_EQ(IDs(*page), (std::vector<int64_t>{tie_high, tie_low}));
  // A zero limit still applies the offset and returns every row after it: offset 3 leaves only
  // old_msg.
  auto offset_only = repo_->ListByFolder(ctx_, inbox_, {.limit = 0, .offset = 3});
  ASSERT_TRUE(offset_only);
  EXPECT_EQ(IDs(*offset_only), std::vector<int64_t>{old_msg});
}

// ListByFolder returns whole rows, while the filtered list fills subject but leaves the three
// large text columns empty.
TEST_F(ListsTest, ListsLeaveLargeColumnsOutExceptWholeRowListing) {
  Message m = Make(inbox_, 1, 0);
  m.body_text = "large text";
  m.body_html = "<p>large</p>";
  m.raw_headers = "X-Large: yes";
  Put(m);
  auto whole = repo_->ListByFolder(ctx_, inbox_, {});
  ASSERT_TRUE(whole && whole->size() == 1);
  EXPECT_EQ(whole->front().body_text, "large text");
  auto projected = repo_->ListByFolderFiltered(ctx_, inbox_, {}, {});
  ASSERT_TRUE(projected && projected->size() == 1);
  EXPECT_EQ(projected->front().body_text, "");
  EXPECT_EQ(projected->front().body_html, "");
  EXPECT_EQ(projected->front().raw_headers, "");
  EXPECT_EQ(projected->front().subject, "Hello");
}

// The snoozed row also has split -1, so the split and bulk calls show that snoozing hides it there
// too, not just in the plain folder list.
TEST_F(ListsTest, SnoozedMessagesAreHiddenFromListsAndCountsButMarkedRead) {
  Put(Make(inbox_, 1, 0));
  Message snoozed = Make(inbox_, 2, 5);
  snoozed.snoozed_until = At(10000);
  snoozed.split_id = -1;
  const int64_t snoozed_id = Put(snoozed);

  EXPECT_EQ(repo_->ListByFolder(ctx_, inbox_, {})->size(), 1u);
  EXPECT_EQ(repo_->ListByFolderFiltered(ctx_, inbox_, {}, {})->size(), 1u);
  EXPECT_EQ(repo_->ListByFolderSplit(ctx_, inbox_, -1, {}, {})->size(), 0u);
  EXPECT_EQ(repo_->ListByFolderType(ctx_, "inbox", {})->size(), 1u);
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 1);
  EXPECT_EQ(repo_->CountUnreadByFolder(ctx_, inbox_).value_or(-1), 1);
  EXPECT_EQ(repo_->CountByFolderSplit(ctx_, inbox_, -1, {}).value_or(-1), 0);
  // A bulk total of 0 shows the split -1 row is dropped because it is snoozed; split -1 rows are
  // counted as bulk elsewhere.
  EXPECT_EQ(repo_->CountBulkByFolder(ctx_, inbox_)->total, 0);
  EXPECT_EQ(repo_->CountsByFolderType(ctx_)->at("inbox").total, 1);
  EXPECT_EQ(repo_->CountSnoozed(ctx_).value_or(-1), 1);

  // Marking all read reaches the snoozed row as well, giving 2. The repeat call finds nothing
  // unread and returns 0.
  EXPECT_EQ(repo_->MarkAllReadByFolder(ctx_, inbox_).value_or(-1), 2);
  EXPECT_TRUE(repo_->GetByID(ctx_, snoozed_id)->is_read);
  EXPECT_EQ(repo_->MarkAllReadByFolder(ctx_, inbox_).value_or(-1), 0);
}

// Each row's minute offset equals its uid, so a higher uid means newer and the expected lists read
// from the highest uid down.
TEST_F(ListsTest, FiltersNarrowListsAndCountsAlike) {
  // uid: split, read, attachments
  struct Row {
    int64_t uid, split;
    bool read, attachments;
  };
  for (Row r : {Row{1, 0, false, false}, Row{2, 0, true, true}, Row{3, -1, false, true},
                Row{4, 7, true, false}, Row{5, 7, false, false}}) {
    Message m = Make(inbox_, r.uid, static_cast<int>(r.uid));
    m.split_id = r.split;
    m.is_read = r.read;
    m.has_attachments = r.attachments;
    Put(m);
  }
  struct Case {
    const char* name;
    MessageFilter filter;
    std::vector<int64_t> want_uids;  // newest (highest uid) first
  };
  // Trace "bulk": rows with a non-zero split (uid 3 at -1, uids 4 and 5 at 7) match, and the two
  // split-0 rows are "personal". Values the code does not know, such as "Bulk" or "all", apply no
  // filter at all.
  const Case cases[] = {
      {"no filter", {}, {5, 4, 3, 2, 1}},
      {"bulk", {.category_filter = "bulk"}, {5, 4, 3}},
      {"personal", {.category_filter = "personal"}, {2, 1}},
      {"Bulk in capitals adds nothing", {.category_filter = "Bulk"}, {5, 4, 3, 2, 1}},
      {"read", {.read_filter = "read"}, {4, 2}},
      {"unread", {.read_filter = "unread"}, {5, 3, 1}},
      {"unknown read filter adds nothing", {.read_filter = "all"}, {5, 4, 3, 2, 1}},
      {"attachments", {.attachments_only = true}, {3, 2}},
      {"bulk unread with attachments",
       {.category_filter = "bulk", .read_filter = "unread", .attachments_only = true},
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = repo_->ListByFolderFiltered(ctx_, inbox_, {}, c.filter);
    ASSERT_TRUE(rows) << rows.error().Text();
    std::vector<int64_t> uids;
    for (const auto& m : *rows) uids.push_back(m.uid);
    EXPECT_EQ(uids, c.want_uids);
    // The folder count and the folder-type count are checked against the list length, so all three
    // must use the same filter rules.
    EXPECT_EQ(repo_->CountByFolderFiltered(ctx_, inbox_, c.filter).value_or(-1),
              static_cast<int64_t>(c.want_uids.size()));
    EXPECT_EQ(repo_->CountByFolderTypeFiltered(ctx_, "inbox", c.filter).value_or(-1),
              static_cast<int64_t>(c.want_uids.size()));
  }

  // Splits take the read and attachment filters but never the category filter.
  auto split = repo_->ListByFolderSplit(ctx_, inbox_, 7, {}, {.category_filter = "personal"});
  // Split 7 holds uids 4 and 5. The "personal" category would exclude both, yet two rows come
  // back.
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size(), 2u);
  // In split 7, uid 4 is read and uid 5 is unread, which gives 1 for the read filter and 1 for
  // each unread count.
  EXPECT_EQ(repo_->CountByFolderSplit(ctx_, inbox_, 7, {.read_filter = "read"}).value_or(-1), 1);
  EXPECT_EQ(repo_->CountUnreadByFolderSplit(ctx_, inbox_, 7).value_or(-1), 1);
  EXPECT_EQ(repo_->CountUnreadByFolderTypeSplit(ctx_, "inbox", 7).value_or(-1), 1);
  // The result holds uids, not row ids: 5 is the uid of the one unread row in split 7.
  EXPECT_EQ(repo_->ListUnreadUIDsByFolderSplit(ctx_, inbox_, 7).value_or(std::vector<int64_t>{}),
            std::vector<int64_t>{5});
  // Bulk rows are uids 3, 4 and 5, which makes a total of 3. Uids 3 and 5 are unread, which makes
  // unread 2.
  auto bulk = repo_->CountBulkByFolder(ctx_, inbox_);
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->total, 3);
  EXPECT_EQ(bulk->unread, 2);
  EXPECT_EQ(repo_->MarkAllReadByFolderSplit(ctx_, inbox_, 7).value_or(-1), 1);
  EXPECT_EQ(repo_->CountUnreadByFolderSplit(ctx_, inbox_, 7).value_or(-1), 0);
}

// Fixture with three folders of type inbox. The second account owns a visible one and a hidden one
// whose rows are newer than all others.
class FolderTypeTest : public MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    second_account_ = AddAccount("bob@example.com");
    second_inbox_ = AddFolder(second_account_, "INBOX", "inbox");
    hidden_inbox_ = AddFolder(second_account_, "Old", "inbox", /*visible=*/false);
    // 30 messages in each visible inbox, interleaved in time; a hidden one never shows.
    std::vector<Message> batch;
    // inbox_ takes even minutes 0 to 58 and second_inbox_ odd minutes 1 to 59, so their merged
    // order alternates and no two dates tie.
    for (int i = 0; i < 30; ++i) {
      batch.push_back(Make(inbox_, i + 1, 2 * i));
      batch.push_back(Make(second_inbox_, i + 1, 2 * i + 1, "Hello", second_account_));
      batch.push_back(Make(hidden_inbox_, i + 1, 1000 + i, "Hidden", second_account_));
    }
    ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  }
  int64_t second_account_ = 0, second_inbox_ = 0, hidden_inbox_ = 0;
};

TEST_F(FolderTypeTest, MergedPagesFollowTheFolderOrderAcrossFolders) {
  auto all = repo_->ListByFolderType(ctx_, "inbox", {.limit = 100});
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 60u);
  // Hidden rows are the newest (minute 1000 on), so any leak would break the count of 60 and this
  // strictly falling order.
  for (size_t i = 1; i < all->size(); ++i) EXPECT_GT((*all)[i - 1].date, (*all)[i].date);

  auto page = repo_->ListByFolderType(ctx_, "inbox", {.limit = 20, .offset = 20});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 20u);
  const std::vector<int64_t> all_ids = IDs(*all);
  EXPECT_EQ(IDs(*page), std::vector<int64_t>(all_ids.begin() + 20, all_ids.begin() + 40));
  EXPECT_EQ(page->front().body_text, "");  // projection

  auto past_end = repo_->ListByFolderType(ctx_, "inbox", {.limit = 20, .offset = 100});
  ASSERT_TRUE(past_end);
  EXPECT_TRUE(past_end->empty());
  auto none = repo_->ListByFolderType(ctx_, "archive", {.limit = 20});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto filtered = repo_->ListByFolderTypeFiltered(ctx_, "inbox", {.limit = 5, .offset = 0}, {});
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->size(), 5u);
  // 60 visible split-0 rows minus offset 55 leave 5, fewer than the limit of 10.
  auto split = repo_->ListByFolderTypeSplit(ctx_, "inbox", 0, {.limit = 10, .offset = 55}, {});
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size(), 5u);
}

// Rows start unread, so the type's unread count equals its total of 60.
TEST_F(FolderTypeTest, CountsOverATypeAddUpVisibleFoldersOnly) {
  EXPECT_EQ(repo_->CountByFolderType(ctx_, "inbox").value_or(-1), 60);
  EXPECT_EQ(repo_->CountByFolderTypeSplit(ctx_, "inbox", 0, {}).value_or(-1), 60);
  EXPECT_EQ(repo_->CountByFolderType(ctx_, "junk").value_or(-1), 0);
  auto grouped = repo_->CountsByFolderType(ctx_);
  ASSERT_TRUE(grouped);
  // One group only: "inbox" is the only type with rows.
  EXPECT_EQ(grouped->size(), 1u);
  EXPECT_EQ(grouped->at("inbox").total, 60);
  EXPECT_EQ(grouped->at("inbox").unread, 60);
  auto per_folder = repo_->CountsByAccountFolders(ctx_, second_account_);
  ASSERT_TRUE(per_folder);
  EXPECT_EQ(per_folder->at(second_inbox_).total, 30);
  EXPECT_EQ(per_folder->at(hidden_inbox_).total, 30);  // hidden folders count per account

  // Marking read by type reaches only the 60 visible rows, so the hidden folder keeps all 30
  // unread.
  EXPECT_EQ(repo_->MarkAllReadByFolderType(ctx_, "inbox").value_or(-1), 60);
  EXPECT_EQ(repo_->CountUnreadByFolder(ctx_, hidden_inbox_).value_or(-1), 30);
}

// The counts shown beside lists are kept by triggers; after every kind of change they must
// equal a scan of the rows.
TEST_F(FolderTypeTest, KeptCountsFollowEveryChangeOfTheRows) {
  // The archive folder belongs to the first account and receives the rows moved by the "move"
  // change.
  const int64_t archive = AddFolder(account_, "Archive", "archive");
  auto scan = [&](int64_t folder) {
    int64_t total = 0, unread = 0;
    EXPECT_TRUE(db_->With([&](SQLite::Database& c) {
      // COALESCE turns the NULL that SUM gives over zero rows into 0, so an empty folder scans as
      // (0, 0).
      SQLite::Statement st(c,
                           "SELECT COUNT(*), COALESCE(SUM(is_read = 0), 0) FROM messages "
                           "WHERE folder_id = ? AND snoozed_until IS NULL");
      st.bind(1, folder);
      st.executeStep();
      total = st.getColumn(0).getInt64();
      unread = st.getColumn(1).getInt64();
    }));
    return std::pair{total, unread};
  };
  // Each statement binds inbox_ to its one placeholder. The "move" statement therefore writes the
  // archive id into its text.
  const struct {
    const char* change;
    std::string sql;
  } changes[] = {
      {"mark read", "UPDATE messages SET is_read = 1 WHERE folder_id = ? AND uid <= 10"},
      {"mark unread", "UPDATE messages SET is_read = 0 WHERE folder_id = ? AND uid <= 4"},
      {"snooze",
       "UPDATE messages SET snoozed_until = '2099-01-01' WHERE folder_id = ? AND uid > 25"},
      {"snooze again",
       "UPDATE messages SET snoozed_until = '2099-02-01' WHERE folder_id = ? AND uid > 27"},
      {"read while snoozed", "UPDATE messages SET is_read = 1 WHERE folder_id = ? AND uid > 26"},
      {"unsnooze", "UPDATE messages SET snoozed_until = NULL WHERE folder_id = ? AND uid > 28"},
      {"move", "UPDATE messages SET folder_id = " + std::to_string(archive) +
                   " WHERE folder_id = ? AND uid BETWEEN 3 AND 12"},
      {"delete", "DELETE FROM messages WHERE folder_id = ? AND uid BETWEEN 13 AND 15"},
      {"other column", "UPDATE messages SET is_starred = 1 WHERE folder_id = ?"},
  };
  // Changes build on one another. After each one, the kept counts of the source, the target and an
  // untouched folder must equal the scan.
  for (const auto& c : changes) {
    Sql(c.sql, inbox_);
    for (int64_t folder : {inbox_, archive, second_inbox_}) {
      const auto [total, unread] = scan(folder);
      EXPECT_EQ(repo_->CountByFolder(ctx_, folder).value_or(-1), total) << c.change;
      EXPECT_EQ(repo_->CountUnreadByFolder(ctx_, folder).value_or(-1), unread) << c.change;
    }
  }
  // The move took uids 3 to 12, ten rows, and none of them was snoozed, since snoozing touched
  // only uids above 25.
  EXPECT_EQ(repo_->CountsByAccountFolders(ctx_, account_)->at(archive).total, 10);
  // The type total is the scan of inbox_ plus the 30 untouched rows of second_inbox_.
  EXPECT_EQ(repo_->CountsByFolderType(ctx_)->at("inbox").total, scan(inbox_).first + 30);

  // A deleted folder takes its messages and its counts with it; a new one starts at zero.
  Sql("DELETE FROM folders WHERE id = ?", archive);
  // The folder is gone, so its count reads 0 instead of failing.
  EXPECT_EQ(repo_->CountByFolder(ctx_, archive).value_or(-1), 0);
  EXPECT_FALSE(repo_->CountsByAccountFolders(ctx_, account_)->contains(archive));
}

TEST_F(FolderTypeTest, BulkCountsUseSplitOrCategoryAsDocumented) {
  // Split -1 with category 0 counts as bulk per folder; category 2 with split 0 only grouped.
  Sql("UPDATE messages SET split_id = -1 WHERE folder_id = ? AND uid <= 3", inbox_);
  Sql("UPDATE messages SET category = 2, is_read = 1 WHERE folder_id = ? AND uid <= 4",
      second_inbox_);
  // Per folder, the three split -1 rows count as bulk, while the category-2 rows in second_inbox_
  // do not.
  auto by_folder = repo_->CountBulkByFolder(ctx_, inbox_);
  ASSERT_TRUE(by_folder);
  EXPECT_EQ(by_folder->total, 3);
  EXPECT_EQ(repo_->CountBulkByFolderType(ctx_, "inbox")->total, 3);
  // All three split -1 rows are still unread. The category-2 rows were set read, so they add no
  // unread either way.
  EXPECT_EQ(repo_->CountBulkAll(ctx_)->unread, 3);
  auto grouped = repo_->CountBulkGroupedByFolderType(ctx_);
  ASSERT_TRUE(grouped);
  // The grouped count goes by category: the four category-2 rows, all read, give total 4 and
  // unread 0.
  EXPECT_EQ(grouped->at("inbox").total, 4);
  EXPECT_EQ(grouped->at("inbox").unread, 0);
  auto by_account = repo_->CountBulkByAccountFolders(ctx_, second_account_);
  ASSERT_TRUE(by_account);
  EXPECT_EQ(by_account->at(second_inbox_).total, 4);
  // The hidden folder has no category-2 rows and gets no map entry rather than a zero entry.
  EXPECT_EQ(by_account->count(hidden_inbox_), 0u);

  // Unread uids are grouped by folder id. Only inbox_ holds split -1 rows, and it has three.
  auto groups = repo_->ListUnreadUIDGroupsByFolderTypeSplit(ctx_, "inbox", -1);
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->at(inbox_).size(), 3u);
  EXPECT_EQ(repo_->MarkAllReadByFolderTypeSplit(ctx_, "inbox", -1).value_or(-1), 3);
}

}  // namespace
}  // namespace nimbra::testing
