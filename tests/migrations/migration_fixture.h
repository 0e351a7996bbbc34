// A database file in a fresh directory, moved to chosen migrations, with small helpers to put
// rows in and read them back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/database.h"
#include "backend/migrations/migrator.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "schema_description.h"

namespace nimbra::testing {

using Rows = std::vector<std::vector<std::string>>;

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::Open(dir_ / "nimbramail.db", *log_);
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }

  void MigrateTo(const char* target) {
    auto done = nimbra::MigrateTo(*db_, *log_, target);
    ASSERT_TRUE(done) << done.error().Text();
  }
  void MigrateAll() {
    auto done = RunMigrations(*db_, *log_);
    ASSERT_TRUE(done) << done.error().Text();
  }
  void RollbackTo(const char* target) {
    auto done = nimbra::RollbackTo(*db_, *log_, target);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // One or more statements, separated by semicolons, on one connection.
  void Exec(const std::string& sql) {
    auto done = db_->With([&](SQLite::Database& conn) { conn.exec(sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error().Text();
  }
  // Every row as text ("NULL" for NULL).
  Rows Query(const std::string& sql) {
    auto rows = db_->With([&](SQLite::Database& conn) {
      Rows out;
      SQLite::Statement query(conn, sql);
      while (query.executeStep()) {
        std::vector<std::string> row;
        for (int i = 0; i < query.getColumnCount(); ++i) row.push_back(Cell(query, i));
        out.push_back(std::move(row));
      }
      return out;
    });
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Text();
    return rows ? *rows : Rows{};
  }
  // The first column of the first row.
  std::string One(const std::string& sql) {
    Rows rows = Query(sql);
    return rows.empty() ? std::string("<no row>") : rows[0][0];
  }
  std::string Schema() {
    auto text = db_->With([](SQLite::Database& conn) { return DescribeSchema(conn); });
    EXPECT_TRUE(text) << text.error().Text();
    return text ? *text : std::string();
  }

  // An account with one folder of the given type; returns the folder id.
  int64_t AddFolder(const std::string& folder_type, const std::string& path) {
    if (One("SELECT count(*) FROM accounts") == "0") {
      Exec("INSERT INTO accounts (display_name, email_address, account_type, username, smtp_host, "
           "smtp_port, smtp_security) VALUES ('Ann', 'ann@example.org', 'imap', 'ann', "
           "'smtp.example.org', 465, 'ssl')");
    }
    // The CHECK on folder_type would refuse the withdrawn 'auto_delete' type that old
    // databases may still hold; writing such a row needs the checks off.
    // One call, so that the pragma and the insert share a connection.
    Exec("PRAGMA ignore_check_constraints = 1; "
         "INSERT INTO folders (account_id, name, full_path, folder_type) VALUES ((SELECT min(id) "
         "FROM accounts), '" + path + "', '" + path + "', '" + folder_type + "'); "
         "PRAGMA ignore_check_constraints = 0");
    return std::stoll(One("SELECT max(id) FROM folders"));
  }

  TempDir dir_;
  CapturedLog log_;
  std::unique_ptr<Database> db_;
};

}  // namespace nimbra::testing
