// Down steps, and what a failing migration leaves behind.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "migration_fixture.h"

namespace nimbra::testing {
namespace {

// Which tables, indexes (with their columns) and triggers exist: the part of the schema that
// every down step restores. Columns added by a migration stay after its down step by design.
std::string Objects(const std::string& schema) {
  std::istringstream in(schema);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(" ")) continue;
    // Migration 010 dropped the date index for good; its down step does not bring it back.
    if (line.starts_with("index idx_messages_date ")) continue;
    out += line + "\n";
  }
  return out;
}

// The schema without the runner's own tables, which the first run creates even when it fails.
std::string WithoutBookkeeping(const std::string& schema) {
  std::istringstream in(schema);
  std::string out;
  bool skipping = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(" ")) {
      skipping = line.find("schema_migration") != std::string::npos ||
                 line.find("sqlite_sequence") != std::string::npos;
    }
    if (!skipping) out += line + "\n";
  }
  return out;
}

TEST_F(MigrationTest, EachDownStepRestoresTheObjectsOfThePreviousVersion) {
  std::map<std::string, std::string> objects_at;
  for (const std::string& name : RegisteredMigrations()) {
    MigrateTo(name.c_str());
    objects_at[name] = Objects(Schema());
  }
  auto names = RegisteredMigrations();
  for (size_t i = names.size(); i-- > 0;) {
    const std::string previous = i == 0 ? "000" : names[i - 1];
    SCOPED_TRACE("rolling back " + names[i]);
    RollbackTo(previous.c_str());
    if (i > 0) {
      EXPECT_EQ(Objects(Schema()), objects_at[previous]);
    }
  }
  EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{{"schema_migration_locks"}, {"schema_migrations"}, {"sqlite_sequence"}}));
  EXPECT_EQ(One("SELECT count(*) FROM schema_migrations"), "0");

  // After the last down step only the bookkeeping is left, and nothing stands in the way of a
  // fresh start. stands in the way of a fresh start.
  MigrateAll();
  EXPECT_EQ(One("SELECT count(*) FROM schema_migrations"), "38");
}

TEST_F(MigrationTest, RollingBackTheSplitUnificationBringsEmptyListsBack) {
  MigrateTo("023");
  Exec(R"(INSERT INTO inbox_splits (name, filters) VALUES ('kept', '[{"conditions":[]}]'))");
  RollbackTo("022");
  EXPECT_EQ(Query("SELECT senders, domains, filters FROM inbox_splits"),
            (Rows{{"[]", "[]", R"([{"conditions":[]}])"}}));
}

TEST_F(MigrationTest, FailingDownStepReportsItsMessageAndKeepsItsRecord) {
  MigrateTo("003");
  Exec("CREATE INDEX idx_pinned ON messages(is_pinned)");
  auto done = nimbra::RollbackTo(*db_, *log_, "000");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Text().starts_with("rollback: drop is_pinned column: "))
      << done.error().Text();
  auto applied = AppliedMigrations(*db_);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (std::vector<std::string>{"001", "002", "003"}));
}

struct FailureCase {
  const char* name;
  const char* stop_at;     // migrated before the sabotage
  const char* sabotage;    // SQL that makes the next migration fail
  const char* want_error;  // the whole text RunMigrations returns
  const char* undo;        // SQL after which a second run succeeds
};

class FailingMigrationTest : public MigrationTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingMigrationTest, ReportsItsMessageAndLeavesNothingHalfApplied) {
  const FailureCase& c = GetParam();
  if (std::string(c.stop_at) != "000") MigrateTo(c.stop_at);
  Exec(c.sabotage);
  const std::string sabotaged = WithoutBookkeeping(Schema());

  auto done = RunMigrations(*db_, *log_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(), c.want_error);
  // The failed migration ran in one transaction with its record: neither is there.
  EXPECT_EQ(WithoutBookkeeping(Schema()), sabotaged);
  auto applied = AppliedMigrations(*db_);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->empty() ? std::string("000") : applied->back(), c.stop_at);

  // Once the cause is gone, the next start applies it and the rest.
  Exec(c.undo);
  ASSERT_TRUE(RunMigrations(*db_, *log_));
  EXPECT_EQ(AppliedMigrations(*db_)->size(), RegisteredMigrations().size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingMigrationTest,
    ::testing::Values(
        FailureCase{
            "first_statement_quoted", "000", "CREATE TABLE accounts (id INTEGER)",
            R"(migrate: exec "CREATE TABLE accounts (\n  id INTEGER PRI": table accounts already exists)",
            "DROP TABLE accounts"},
        FailureCase{
            "data_statement_quoted_to_60", "012", "DROP TABLE account_settings",
            R"(migrate: exec "DELETE FROM account_settings WHERE setting_key = 'auto_delet": no such table: account_settings)",
            "CREATE TABLE account_settings (id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
            "setting_key TEXT NOT NULL, setting_value TEXT NOT NULL DEFAULT '', "
            "UNIQUE (account_id, setting_key))"},
        FailureCase{"split_list_unreadable", "020", "ALTER TABLE inbox_splits RENAME TO splits_old",
                    "migrate: migration 021: list splits: no such table: inbox_splits",
                    "ALTER TABLE splits_old RENAME TO inbox_splits"},
        FailureCase{"ticket_index_exists", "032",
                    "CREATE INDEX idx_messages_ticket_ingested ON accounts(id)",
                    "migrate: migration 033: index idx_messages_ticket_ingested already exists",
                    "DROP INDEX idx_messages_ticket_ingested"},
        FailureCase{"last_migration", "033", "CREATE TABLE pending_changes (id INTEGER)",
                    "migrate: migration 034: table pending_changes already exists",
                    "DROP TABLE pending_changes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MigrationTest, UnreadableBookkeepingFailsAsInitMigrator) {
  Exec("CREATE VIEW schema_migrations AS SELECT 1 AS unrelated");
  auto done = RunMigrations(*db_, *log_);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Text().starts_with("init migrator: ")) << done.error().Text();
}

TEST_F(MigrationTest, RetriedMigrationLogsItsOwnGroup) {
  MigrateTo("032");
  Exec("CREATE INDEX idx_messages_ticket_ingested ON accounts(id)");
  ASSERT_FALSE(RunMigrations(*db_, *log_));
  Exec("DROP INDEX idx_messages_ticket_ingested");
  MigrateAll();
  EXPECT_EQ(log_.Lines().back()["group"], "group #2 (6 migrations (033 ... 038))");
}

}  // namespace
}  // namespace nimbra::testing
