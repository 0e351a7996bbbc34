// The full-text index kept by triggers, and the cascades that other code relies on.
#include <gtest/gtest.h>

#include "migration_fixture.h"

namespace nimbra::testing {
namespace {

// The index's own storage, so that "left alone" means not one block written.
constexpr const char* kFtsStorage =
    "SELECT coalesce(group_concat(id || ':' || hex(block), ','), '') "
    "FROM (SELECT id, block FROM messages_fts_data ORDER BY id)";

// Every message added here goes into folder_ under account id 1, so a test must call AddFolder
// first; it assumes the account AddFolder creates in an empty database gets id 1.
class FtsTest : public MigrationTest {
 protected:
  void AddMessage(int uid, const std::string& subject) {
    // The body text is the same for every message, so every message added this way matches the
    // folded term "cafe".
    Exec(
        "INSERT INTO messages (account_id, folder_id, uid, subject, body_text, from_address) "
        "VALUES (1, " +
        std::to_string(folder_) + ", " + std::to_string(uid) + ", '" + subject +
        "', 'Body text with Café', 'sender@example.org')");
  }
  // Returns the matching FTS rowids in ascending order, joined with commas (for example "1,2"), or
  // "" when nothing matches; the tests compare these with messages.id.
  std::string Matching(const std::string& query) {
    Rows rows = Query("SELECT rowid FROM messages_fts WHERE messages_fts MATCH '" + query +
                      "' ORDER BY rowid");
    std::string ids;
    for (const auto& row : rows) ids += (ids.empty() ? "" : ",") + row[0];
    return ids;
  }
  int64_t folder_ = 0;
};

// Each version gets a separate database in its own directory. It is swapped into db_ so that the
// fixture helpers act on it, and swapped back at the end of the pass so the fixture's own database
// is in place again.
TEST_F(FtsTest, FlagUpdatesLeaveTheIndexAloneSinceTheTriggerNamesItsColumns) {
  struct Case {
    const char* version;
    bool reindexes_on_flag_change;
  };
  // Before 014 every update re-indexed; the case shows the probe can see it.
  for (const Case c : {Case{"013", true}, Case{"033", false}}) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    auto db = Database::Open(dir / "nimbramail.db", *log_);
    ASSERT_TRUE(db);
    std::swap(db_, *db);
    MigrateTo(c.version);
    folder_ = AddFolder("inbox", "INBOX");
    AddMessage(1, "Quarterly report");
    // The index's data blocks as id:hex pairs; any block written by the update changes this text.
    const std::string before = One(kFtsStorage);
    Exec("UPDATE messages SET is_read = 1, is_starred = 1 WHERE uid = 1");
    EXPECT_EQ(One(kFtsStorage) != before, c.reindexes_on_flag_change);
    // Whether or not the update re-indexed, the message must still be found by its subject.
    EXPECT_EQ(Matching("quarterly"), One("SELECT id FROM messages WHERE uid = 1"));
    std::swap(db_, *db);
  }
}

TEST_F(FtsTest, SubjectUpdateReplacesTheTermsAndDiacriticsAreFolded) {
  MigrateAll();
  folder_ = AddFolder("inbox", "INBOX");
  AddMessage(1, "Quarterly report");
  AddMessage(2, "Lunch plans");
  const std::string first = One("SELECT id FROM messages WHERE uid = 1");
  // Both bodies contain the accented word, so the unaccented query matches both, in id order.
  EXPECT_EQ(Matching("cafe"), first + "," + One("SELECT id FROM messages WHERE uid = 2"));

  // The old subject's terms must be removed from the index, not only the new ones added.
  Exec("UPDATE messages SET subject = 'Annual summary' WHERE uid = 1");
  EXPECT_EQ(Matching("quarterly"), "");
  EXPECT_EQ(Matching("annual"), first);
  // The "subject:" prefix limits the match to the subject column, so the body text cannot cause
  // this hit.
  EXPECT_EQ(Matching("subject:lunch"), One("SELECT id FROM messages WHERE uid = 2"));
}

TEST_F(FtsTest, StoredMessagesAreIndexedWhenTheIndexIsCreated) {
  MigrateTo("003");
  folder_ = AddFolder("inbox", "INBOX");
  // This row is inserted at 003, before the index exists, and has no body_text; MigrateAll must
  // then index it from the stored row.
  Exec("INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, " +
       std::to_string(folder_) + ", 1, 'Older invoice')");
  MigrateAll();
  EXPECT_EQ(Matching("invoice"), One("SELECT id FROM messages WHERE uid = 1"));
}

TEST_F(FtsTest, DeletingAFolderDeletesItsMessagesAttachmentsAndTheirTerms) {
  MigrateAll();
  folder_ = AddFolder("inbox", "INBOX");
  const int64_t other = AddFolder("normal", "Other");
  AddMessage(1, "Quarterly report");
  Exec("INSERT INTO attachments (message_id, filename) SELECT id, 'report.pdf' FROM messages");
  // Same uid and same subject word in another folder; this row must survive and stay searchable.
  Exec("INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, " +
       std::to_string(other) + ", 1, 'Quarterly numbers')");
  Exec("DELETE FROM folders WHERE id = " + std::to_string(folder_));
  EXPECT_EQ(One("SELECT count(*) FROM messages"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM attachments"), "0");
  EXPECT_EQ(Matching("quarterly"), One("SELECT id FROM messages"));
  // One document left in the index shows that the deleted message's entry was removed, not only
  // its terms hidden.
  EXPECT_EQ(One("SELECT count(*) FROM messages_fts_docsize"), "1");
}

TEST_F(MigrationTest, DeletingAnAccountRemovesEverythingThatBelongsToIt) {
  MigrateAll();
  const int64_t inbox = AddFolder("inbox", "INBOX");
  Exec("INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, " +
       std::to_string(inbox) + ", 1, 'hello')");
  Exec(
      "INSERT INTO attachments (message_id) SELECT id FROM messages; "
      "INSERT INTO account_settings (account_id, setting_key) VALUES (1, 'sync_frequency'); "
      "INSERT INTO filter_rules (account_id) VALUES (1); "
      "INSERT INTO calendars (account_id) VALUES (1); "
      "INSERT INTO events (calendar_id, start_time, end_time, source_message_id) "
      "  SELECT (SELECT id FROM calendars), '2025-01-01', '2025-01-02', id FROM messages; "
      "INSERT INTO event_reminders (event_id, fire_at) SELECT id, '2025-01-01' FROM events; "
      "INSERT INTO boards (name) VALUES ('b'); "
      "INSERT INTO board_columns (board_id) VALUES (1); "
      "INSERT INTO cards (column_id, message_id) SELECT 1, id FROM messages");
  Exec("DELETE FROM accounts WHERE id = 1");
  for (const char* table : {"folders", "messages", "attachments", "account_settings",
                            "filter_rules", "calendars", "events", "event_reminders"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(One(std::string("SELECT count(*) FROM ") + table), "0");
  }
  // A card outlives the mail it pointed at.
  EXPECT_EQ(Query("SELECT count(*), count(message_id) FROM cards"), (Rows{{"1", "0"}}));
}

}  // namespace
}  // namespace nimbra::testing
