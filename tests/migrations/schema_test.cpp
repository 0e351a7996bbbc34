/*
 * Checks the fully migrated schema against a checked-in text description, and checks the group the
 * migrator records and logs for each run. Each test starts from the fixture's empty database file.
 * Some tests open extra databases in their own temporary directories, so that each gets a log of
 * its own. Several paths to the newest schema are compared with the same file: one run, one run
 * per migration, and a run over a populated older database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "migration_fixture.h"
#include "support/build_paths.h"
#include "support/test_database.h"

namespace nimbra::testing {
namespace {

const std::filesystem::path kExpectedSchema = SourceDir() / "tests/migrations/expected_schema.txt";

// If the file cannot be opened, the result is empty, so the comparison fails and shows the whole
// schema as the difference.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Set NIMBRA_UPDATE_EXPECTED_SCHEMA=1 to rewrite the file after a deliberate schema change, then
// review the diff line by line.
TEST_F(MigrationTest, FreshSchemaMatchesTheCheckedInDescription) {
  MigrateAll();
  const std::string schema = Schema();
  // The file is written before the comparison, so the test also passes in the run that rewrites
  // it.
  if (std::getenv("NIMBRA_UPDATE_EXPECTED_SCHEMA") != nullptr) {
    std::ofstream(kExpectedSchema) << schema;
  }
  EXPECT_EQ(schema, ReadFile(kExpectedSchema));
}

TEST_F(MigrationTest, FreshStartAppliesAllInOneGroupAndSecondStartNothing) {
  MigrateAll();
  auto applied = log_.Find("migrations applied");
  ASSERT_FALSE(applied.is_null());
  EXPECT_EQ(applied["group"], "group #1 (38 migrations (001 ... 038))");
  EXPECT_EQ(One("SELECT count(*) FROM schema_migrations WHERE group_id = 1"), "38");
  auto names = AppliedMigrations(*db_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, RegisteredMigrations());
  EXPECT_EQ(names->front(), "001");
  EXPECT_EQ(names->back(), "038");

  // A second run on the migrated database must add exactly one log message and apply nothing.
  MigrateAll();
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{"database opened", "migrations applied",
                                                       "no new migrations to apply"}));
}

TEST_F(MigrationTest, GroupTextListsUpToFiveMigrationsByNameAndComment) {
  struct Case {
    const char* stop_at;
    const char* group;
  };
  // Up to five pending migrations are listed by name; more are summarized by count and by first
  // and last name. For example, stopping at 031 leaves 7 migrations, which appear as "7 migrations
  // (032 ... 038)".
  const Case cases[] = {
      {"036", "group #2 (037_add_list_order_version, 038_add_event_exdates)"},
      {"033",
       "group #2 (034_add_pending_changes, 035_add_folder_message_counts, "
       "036_add_pending_change_payload, 037_add_list_order_version, 038_add_event_exdates)"},
      {"031", "group #2 (7 migrations (032 ... 038))"},
  };
  // A fresh directory and log per case make lines.back() this run's last line. The group is #2
  // because MigrateTo already recorded group #1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    TempDir dir;
    CapturedLog log;
    auto db = Database::Open(dir / "nimbramail.db", *log);
    ASSERT_TRUE(db);
    ASSERT_TRUE(nimbra::MigrateTo(**db, *log, c.stop_at));
    ASSERT_TRUE(RunMigrations(**db, *log));
    auto lines = log.Lines();
    ASSERT_EQ(lines.back()["msg"], "migrations applied");
    EXPECT_EQ(lines.back()["group"], c.group);
  }
}

TEST_F(MigrationTest, OneMigrationPerStartEndsWithTheFreshSchema) {
  // Each MigrateTo is its own run and its own group, so 38 migrations give a highest group_id of
  // 38.
  for (const std::string& name : RegisteredMigrations()) MigrateTo(name.c_str());
  EXPECT_EQ(One("SELECT max(group_id) FROM schema_migrations"), "38");
  EXPECT_EQ(Schema(), ReadFile(kExpectedSchema));
}

// Older databases reach the newest schema with rows in every table that existed; 013 in
// particular must not leave a populated messages table with a different declared default.
TEST_F(MigrationTest, PopulatedOldDatabaseEndsWithTheFreshSchema) {
  // Stopping at 012 puts rows in messages before 013 rebuilds that table.
  MigrateTo("012");
  const int64_t inbox = AddFolder("inbox", "INBOX");
  Exec("INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, " +
       std::to_string(inbox) + ", 1, 'hello'), (1, " + std::to_string(inbox) + ", 2, 'again')");
  MigrateAll();
  EXPECT_EQ(Schema(), ReadFile(kExpectedSchema));
  // The default is an expression again: a new row gets the time of its insert.
  Exec("INSERT INTO messages (account_id, folder_id, uid) VALUES (1, " + std::to_string(inbox) +
       ", 3)");
  // A new row with no moved_at given must get a non-empty value from the column default.
  EXPECT_EQ(One("SELECT count(*) FROM messages WHERE moved_at IS NULL OR moved_at = ''"), "0");
  EXPECT_EQ(One("PRAGMA integrity_check"), "ok");
}

TEST_F(MigrationTest, UnknownTargetIsRefused) {
  auto done = nimbra::MigrateTo(*db_, *log_, "999");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(), "unknown migration \"999\"");
}

TEST(TestDatabaseTest, OpensAFileWithTheNewestSchemaAndForeignKeysOn) {
  TempDir dir;
  // Creates nimbramail.db in the given directory and applies every registered migration.
  auto db = OpenMigratedDatabase(dir.Path());
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_TRUE(std::filesystem::exists(dir / "nimbramail.db"));
  auto applied = AppliedMigrations(**db);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->size(), RegisteredMigrations().size());
}

}  // namespace
}  // namespace nimbra::testing
