// Deep pages of the folder, split and folder-type lists: the same rows as LIMIT/OFFSET over the
// list order, with many equal dates, pinned and snoozed rows, and after every kind of change.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

// Fixture that fills two inboxes with 1500 rows and then compares every list, page by page, with a
// hand-written LIMIT/OFFSET query over the same order.
class DeepPagesTest : public MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    other_account_ = AddAccount("bob@example.com");
    other_inbox_ = AddFolder(other_account_, "INBOX", "inbox");
    // Dates in runs of seven equal minutes, so that the id alone orders most neighbours.
    std::vector<Message> batch;
    // Two of every three rows go to inbox_. For example, i = 1 becomes uid 2 in inbox_ at minute
    // 0, while i = 0 becomes uid 1 in other_inbox_ and is also split 3, pinned and snoozed. This
    // leaves 1000 rows in inbox_ and 500 in other_inbox_.
    for (int i = 0; i < 1500; ++i) {
      const bool first = i % 3 != 0;
      Message m = Make(first ? inbox_ : other_inbox_, i + 1, i / 7, "Hello",
                       first ? account_ : other_account_);
      m.split_id = i % 4 == 0 ? 3 : 0;
      m.is_pinned = i % 97 == 0;
      // Any non-null snoozed_until hides a row from Expected. These 30 rows (i = 0, 50, ...,
      // 1450), 20 of them in inbox_, must be missing from every list.
      if (i % 50 == 0) m.snoozed_until = At(100000);
      batch.push_back(std::move(m));
    }
    ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  }

  // The plain query the lists must match.
  std::vector<int64_t> Expected(const std::vector<int64_t>& folders, std::optional<int64_t> split,
                                Page page) {
    std::vector<int64_t> ids;
    auto done = db_->With([&](SQLite::Database& c) {
      // The trailing id DESC makes the order total even inside a run of equal dates, so each
      // offset names exactly one row.
      SQLite::Statement st(
          c, fmt::format("SELECT id FROM messages WHERE folder_id IN ({}) {} AND snoozed_until "
                         "IS NULL ORDER BY is_pinned DESC, date DESC, id DESC LIMIT ? OFFSET ?",
                         fmt::join(folders, ","), split ? "AND split_id = ?" : ""));
      // The split clause adds a parameter, so the binds shift: with a split they go split = 1,
      // limit = 2, offset = 3; without one they go limit = 1, offset = 2.
      int index = 1;
      if (split) st.bind(index++, *split);
      st.bind(index++, page.limit);
      st.bind(index, page.offset);
      while (st.executeStep()) ids.push_back(st.getColumn(0).getInt64());
    });
    EXPECT_TRUE(done);
    return ids;
  }

  struct Listing {
    const char* name;
    std::function<Result<std::vector<Message>>(Page)> list;
    std::vector<int64_t> folders;
    std::optional<int64_t> split;
  };

  // The lambdas capture this by reference, so a listing is valid only while the fixture lives.
  // Both folder-type listings span inbox_ and other_inbox_ because both folders have type inbox.
  std::vector<Listing> Listings() {
    return {
        {"folder", [&](Page p) { return repo_->ListByFolder(ctx_, inbox_, p); }, {inbox_}, {}},
        {"folder split",
         [&](Page p) { return repo_->ListByFolderSplit(ctx_, inbox_, 3, p, {}); },
         {inbox_},
         3},
        {"folder type",
         [&](Page p) { return repo_->ListByFolderType(ctx_, "inbox", p); },
         {inbox_, other_inbox_},
         {}},
        {"folder type split",
         [&](Page p) { return repo_->ListByFolderTypeSplit(ctx_, "inbox", 0, p, {}); },
         {inbox_, other_inbox_},
         0},
    };
  }

  // The offsets pass the end in different places. The folder list holds 980 visible rows, so it is
  // empty at 999 and 1100. The unsplit type list holds 1470, so it is empty only from 1480 on. At
  // 5000 every list is empty. ASSERT_TRUE returns from this helper only.
  void ExpectSameAsPlainOffset(const std::string& when) {
    for (const Listing& listing : Listings()) {
      for (int offset : {0, 200, 255, 256, 257, 511, 700, 999, 1100, 1480, 5000}) {
        const Page page{.limit = 40, .offset = offset};
        auto rows = listing.list(page);
        ASSERT_TRUE(rows) << rows.error().Text();
        EXPECT_EQ(IDs(*rows), Expected(listing.folders, listing.split, page))
            << when << ": " << listing.name << " at " << offset;
      }
    }
  }

  int64_t other_account_ = 0, other_inbox_ = 0;
};

// The changes run in order and build on one another, so each check sees the rows left by every
// earlier change, not a fresh fixture.
TEST_F(DeepPagesTest, DeepPagesMatchPlainOffsetThroughChanges) {
  ExpectSameAsPlainOffset("first look");
  ExpectSameAsPlainOffset("second look");  // from the remembered boundaries

  // Every kind of change that moves rows within or out of a list.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"pin", [&] { Sql("UPDATE messages SET is_pinned = 1 WHERE uid IN (900, 1200)"); }},
      {"date",
       [&] { Sql("UPDATE messages SET date = '2030-01-01 00:00:00+00:00' WHERE uid = 1300"); }},
      {"snooze",
       [&] {
         // Because uid is i + 1 across the whole batch, uid ranges reach rows in both inboxes.
         Sql("UPDATE messages SET snoozed_until = '2030-01-01 00:00:00+00:00' "
             "WHERE uid BETWEEN 100 AND 180");
       }},
      {"split", [&] { Sql("UPDATE messages SET split_id = 3 WHERE uid BETWEEN 400 AND 460"); }},
      {"delete", [&] { Sql("DELETE FROM messages WHERE uid BETWEEN 20 AND 60"); }},
      {"insert",
       [&] {
         std::vector<Message> more;
         // Minute 3 is the date of the run i = 21 to 27, so the 30 new rows tie on date with
         // existing ones and only their higher ids place them.
         for (int i = 0; i < 30; ++i) more.push_back(Make(inbox_, 5000 + i, 3));
         ASSERT_TRUE(repo_->BulkCreate(ctx_, more));
       }},
      {"move",
       [&] {
         // Moved rows leave the folder listings but stay in the folder-type ones, which cover both
         // inboxes.
         Sql("UPDATE messages SET folder_id = ? WHERE uid BETWEEN 600 AND 700", other_inbox_);
       }},
  };
  for (const auto& [name, change] : changes) {
    change();
    ExpectSameAsPlainOffset(name);
  }
}

TEST_F(DeepPagesTest, UndatedRowsKeepTheirPlaceAfterTheDatedOnes) {
  // SQLite sorts NULL below every value, so with date DESC these rows fall after all dated rows
  // that share their pin state.
  Sql("UPDATE messages SET date = NULL WHERE uid IN (2, 3, 5, 8, 13, 21, 34)");
  ExpectSameAsPlainOffset("undated");
  Sql("UPDATE messages SET date = '2020-01-01 00:00:00+00:00' WHERE date IS NULL");
  ExpectSameAsPlainOffset("dated again");
}

}  // namespace
}  // namespace nimbra::testing
