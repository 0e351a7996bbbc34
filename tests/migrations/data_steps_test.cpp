// The migrations that move data: what an older database's rows look like afterwards.
#include <gtest/gtest.h>

#include "migration_fixture.h"

namespace nimbra::testing {
namespace {

// Wraps text in single quotes to make an SQL literal, with no escaping. Values must not contain a
// single quote, and none of the cases here do.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST_F(MigrationTest, CategoryBackfillTakesTheFirstMatchingHeaderInItsOrder) {
  struct Case {
    const char* headers;
    const char* want;
  };
  const Case cases[] = {
      {"List-Unsubscribe: <mailto:u@x>\r\nFeedback-ID: 1:x\r\n", "1"},
      {"List-Unsubscribe: <mailto:u@x>\r\nX-Auto-Response-Suppress: All\r\n", "2"},
      {"auto-submitted: auto-replied\r\n", "2"},  // LIKE ignores ASCII case
      {"Feedback-ID: 7\r\nX-Campaign-ID: 9\r\n", "3"},
      {"X-Campaign-ID: 9\r\n", "3"},
      {"Subject: List-Unsubscribe\r\n", "0"},  // a name without its colon is no header
      {"", "0"},
  };
  // Rows are inserted at schema 009, before the category backfill, and read back after 010.
  MigrateTo("009");
  const int64_t inbox = AddFolder("inbox", "INBOX");
  // uid counts up once per case in both loops, so the nth row read back belongs to the nth case.
  int uid = 0;
  for (const Case& c : cases) {
    Exec("INSERT INTO messages (account_id, folder_id, uid, raw_headers) VALUES (1, " +
         std::to_string(inbox) + ", " + std::to_string(++uid) + ", " + Quoted(c.headers) + ")");
  }
  MigrateTo("010");
  uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(One("SELECT category FROM messages WHERE uid = " + std::to_string(++uid)), c.want);
  }
}

TEST_F(MigrationTest, MovedAtAndTheEndOfAutoDeleteFolders) {
  MigrateTo("012");
  const int64_t inbox = AddFolder("inbox", "INBOX");
  const int64_t trash = AddFolder("trash", "Trash");
  // Three folders of different types. In 013 only the auto_delete folder and everything tied to it
  // should vanish.
  const int64_t doomed = AddFolder("auto_delete", "Auto Delete");
  const std::string in_folder =
      "INSERT INTO messages (account_id, folder_id, uid, subject, updated_at) VALUES (1, ";
  Exec(in_folder + std::to_string(inbox) + ", 1, 'kept', '2024-01-02 03:04:05')");
  Exec(in_folder + std::to_string(trash) + ", 2, 'binned', '2024-05-06 07:08:09')");
  Exec(in_folder + std::to_string(doomed) + ", 3, 'expiring', '2024-01-01 00:00:00')");
  Exec(
      "INSERT INTO account_settings (account_id, setting_key, setting_value) VALUES "
      "(1, 'auto_delete_folder_days', '30'), (1, 'sync_frequency', '15')");
  Exec(R"(INSERT INTO filter_rules (account_id, name, conditions, actions) VALUES
       (1, 'old', '[{"field":"from","value":"x"}]', '[{"type":"move_to_auto_delete"},{"type":"mark_read"}]'),
       (1, 'other', '[]', '[{"type":"mark_read"}]'))");
  // datetime('now') has the form YYYY-MM-DD HH:MM:SS, which sorts correctly as text, so plain
  // string comparisons bracket the migration time.
  const std::string before = One("SELECT datetime('now')");

  MigrateTo("013");
  const std::string after = One("SELECT datetime('now')");
  const std::string inbox_moved = One("SELECT moved_at FROM messages WHERE subject = 'kept'");
  EXPECT_GE(inbox_moved, before);  // the time of the migration
  EXPECT_LE(inbox_moved, after);
  // A row in trash takes its updated_at as moved_at.
  EXPECT_EQ(One("SELECT moved_at FROM messages WHERE subject = 'binned'"), "2024-05-06 07:08:09");
  // The auto_delete folder's message is gone, along with the folder itself and the message's
  // search entries.
  EXPECT_EQ(One("SELECT count(*) FROM messages WHERE subject = 'expiring'"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM folders WHERE id = " + std::to_string(doomed)), "0");
  EXPECT_EQ(One("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'expiring'"), "0");
  // Only the auto-delete days setting is removed. Other settings stay.
  EXPECT_EQ(Query("SELECT setting_key FROM account_settings"), (Rows{{"sync_frequency"}}));
  // The rule that had a move_to_auto_delete action ends with no actions at all, its mark_read
  // included. Its conditions and the other rule stay as they were.
  EXPECT_EQ(Query("SELECT name, conditions, actions FROM filter_rules ORDER BY id"),
            (Rows{{"old", R"([{"field":"from","value":"x"}])", "[]"},
                  {"other", "[]", R"([{"type":"mark_read"}])"}}));
}

TEST_F(MigrationTest, SplitBackfillFollowsPositionThenSendersThenDomains) {
  MigrateTo("020");
  // Inserted out of position order, so that id order would give other answers.
  Exec(R"(INSERT INTO inbox_splits (id, name, position, senders, domains) VALUES
       (1, 'late', 2.0, '["news@shop.com"]', '[]'),
       (2, 'early', 1.0, '["news@shop.com"]', '["deals.com"]'),
       (3, 'shops', 3.0, '[]', '["shop.com"]'),
       (4, 'broken', 0.5, 'not json', '[1, 2]'))");
  const int64_t inbox = AddFolder("inbox", "INBOX");
  struct Case {
    const char* from;
    int category;
    const char* want;
  };
  // Each expected split_id is either a split id or -1 for no split. Splits are tried in ascending
  // position, sender lists before domain lists.
  const Case cases[] = {
      {"news@shop.com", 1, "2"},    // both name it: the lower position wins
      {"news@shop.com", 0, "0"},    // personal mail stays in "Important"
      {"sale@deals.com", 3, "2"},   // by domain
      {"info@shop.com", 1, "3"},    // a later split's domain
      {"sale@Deals.com", 1, "-1"},  // comparisons are exact
      {"deals.com", 1, "-1"},       // no at sign, no domain
      {"someone@else.org", 2, "-1"},
  };
  int uid = 0;
  for (const Case& c : cases) {
    Exec("INSERT INTO messages (account_id, folder_id, uid, from_address, category) VALUES (1, " +
         std::to_string(inbox) + ", " + std::to_string(++uid) + ", " + Quoted(c.from) + ", " +
         std::to_string(c.category) + ")");
  }
  MigrateTo("021");
  uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " category " + std::to_string(c.category));
    EXPECT_EQ(One("SELECT split_id FROM messages WHERE uid = " + std::to_string(++uid)), c.want);
  }
}

TEST_F(MigrationTest, SplitFilterUnificationAppendsOneGroupPerSenderAndDomain) {
  MigrateTo("022");
  // The odd spacing proves that a split with no lists keeps its filters text untouched.
  const std::string untouched = R"( [ {"conditions": []} ] )";
  Exec(R"(INSERT INTO inbox_splits (id, name, senders, domains, filters) VALUES
       (1, 'one sender', '["a@x.com"]', '[]', '[]'),
       (2, 'with groups', '[]', '["y.org", "z.org"]',
        '[{"conditions": [{"field": "subject", "operator": "contains", "value": "sale", "extra": 1}], "other": true}]'),
       (3, 'no lists', '[]', '[]', ')" +
       untouched + R"('),
       (4, 'bad filters', '["b@x.com"]', '[]', 'garbage'))");
  MigrateTo("023");
  // Existing groups are rewritten so that each condition keeps only field, operator and value,
  // dropping any other keys. Then one group per sender and per domain is appended in list order,
  // each with a single "is" condition. Filters that do not parse are replaced by the groups built
  // from the lists.
  EXPECT_EQ(Query("SELECT filters FROM inbox_splits ORDER BY id"),
            (Rows{
                {R"([{"conditions":[{"field":"sender","operator":"is","value":"a@x.com"}]}])"},
                {R"([{"conditions":[{"field":"subject","operator":"contains","value":"sale"}]},)"
                 R"({"conditions":[{"field":"domain","operator":"is","value":"y.org"}]},)"
                 R"({"conditions":[{"field":"domain","operator":"is","value":"z.org"}]}])"},
                {untouched},
                {R"([{"conditions":[{"field":"sender","operator":"is","value":"b@x.com"}]}])"},
            }));
  // The senders and domains columns are dropped afterwards.
  EXPECT_EQ(One("SELECT count(*) FROM pragma_table_info('inbox_splits') "
                "WHERE name IN ('senders', 'domains')"),
            "0");
}

TEST_F(MigrationTest, CategoryFiltersMoveOutOfTheSettingsAsTheyStood) {
  MigrateTo("028");
  const std::string domain_group =
      R"([ {"field": "domain", "operator": "is", "value": "news.example"} ])";
  // The key suffix names the target split. The first group has no conditions, and the second value
  // does not parse.
  Exec(R"(INSERT INTO app_settings (key, value) VALUES
       ('category_filters_-1', '[{"conditions": []}, {"conditions": )" +
       domain_group + R"(}]'),
       ('category_filters_0', 'not json'),
       ('notify_enabled', 'true'))");
  MigrateTo("029");
  // Only the group that has conditions becomes a row. Its conditions keep the exact original text,
  // and the target split id comes from the key suffix.
  EXPECT_EQ(Query("SELECT target_split_id, conditions FROM category_filters"),
            (Rows{{"-1", domain_group}}));
  // The moved key is deleted. The unparseable one stays in app_settings, and unrelated settings
  // are left alone.
  EXPECT_EQ(Query("SELECT key, value FROM app_settings WHERE key LIKE 'category%' OR key = "
                  "'notify_enabled' ORDER BY key"),
            (Rows{{"category_filters_0", "not json"}, {"notify_enabled", "true"}}));
}

TEST_F(MigrationTest, FolderCountsStartFromTheRowsAlreadyStored) {
  MigrateTo("034");
  const int64_t inbox = AddFolder("inbox", "INBOX");
  const int64_t empty = AddFolder("archive", "Archive");
  const std::string row =
      "INSERT INTO messages (account_id, folder_id, uid, is_read, snoozed_until) "
      "VALUES (1, " +
      std::to_string(inbox) + ", ";
  Exec(row + "1, 0, NULL)");
  Exec(row + "2, 0, NULL)");
  Exec(row + "3, 1, NULL)");
  // Row 4 is snoozed far into the future, so only rows 1 to 3 count: 3 in total, 2 unread.
  Exec(row + "4, 0, '2099-01-01 00:00:00')");  // snoozed: not listed, not counted

  MigrateTo("035");
  // The empty archive gets no row, not a row of zeros.
  EXPECT_EQ(Query("SELECT folder_id, total, unread FROM folder_message_counts"),
            (Rows{{std::to_string(inbox), "3", "2"}}));
  // A plain UPDATE after the migration moves one unread row between folders, and both folders'
  // counts follow, so the database keeps them current itself.
  Exec("UPDATE messages SET folder_id = " + std::to_string(empty) + " WHERE uid = 1");
  EXPECT_EQ(Query("SELECT folder_id, total, unread FROM folder_message_counts ORDER BY folder_id"),
            (Rows{{std::to_string(inbox), "2", "1"}, {std::to_string(empty), "1", "1"}}));
}

TEST_F(MigrationTest, PlannerSettingsAreSeededWithoutOverwritingExistingOnes) {
  MigrateTo("015");
  // app_settings is created by hand at schema 015, with one planner key already set.
  Exec(
      "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT ''); "
      "INSERT INTO app_settings VALUES ('planner_archived_card_delete_days', '7')");
  MigrateTo("016");
  // The missing key is added with 30, and the existing 7 is kept.
  EXPECT_EQ(Query("SELECT key, value FROM app_settings ORDER BY key"),
            (Rows{{"planner_archived_board_delete_days", "30"},
                  {"planner_archived_card_delete_days", "7"}}));
}

}  // namespace
}  // namespace nimbra::testing
