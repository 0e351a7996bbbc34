// A migrated database file in a fresh directory, the five core repositories over it, and
// helpers that create the rows a test needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/core/context.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {

// Each test gets its own temporary directory and migrated database, and all five repositories
// share that database and one captured logger. Members are destroyed in reverse order, so the
// repositories go before db_, and db_ goes before the temporary directory.
class CoreRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = OpenMigratedDatabase(tmp_.Path());
    // On failure ASSERT returns from SetUp and leaves every repository null, so subclasses must
    // check HasFatalFailure before using them.
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    folders_ = std::make_unique<SqlFolderRepository>(*db_, log_.logger());
    attachments_ = std::make_unique<SqlAttachmentRepository>(*db_, log_.logger());
    account_settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    app_settings_ = std::make_unique<SqlAppSettingsRepository>(*db_, log_.logger());
  }

  // An IMAP account with only the required fields filled in.
  static Account MinimalAccount(const std::string& email) {
    // Fields not set here stay empty, so tests can see what the repository fills in on create.
    return Account{.display_name = "Ann",
                   .email_address = email,
                   .account_type = "imap",
                   .username = email,
                   .imap_host = "imap.example.org",
                   .imap_port = 993,
                   .imap_security = "ssl",
                   .smtp_host = "smtp.example.org",
                   .smtp_port = 465,
                   .smtp_security = "ssl"};
  }

  // Returns the id that Create writes back. A failure is only recorded, so the test goes on with
  // whatever id the struct held.
  int64_t AddAccount(const std::string& email) {
    Account account = MinimalAccount(email);
    auto created = accounts_->Create(ctx_, account);
    EXPECT_TRUE(created) << created.error().Text();
    return account.id;
  }

  int64_t AddFolder(int64_t account_id, const std::string& path,
                    const std::string& type = "normal") {
    Folder folder{.account_id = account_id, .name = path, .full_path = path, .folder_type = type};
    auto created = folders_->Create(ctx_, folder);
    EXPECT_TRUE(created) << created.error().Text();
    return folder.id;
  }

  // Messages belong to the message repository; a bare row is enough here.
  int64_t AddMessage(int64_t account_id, int64_t folder_id, int64_t uid) {
    // Inserts through the raw connection. The fixed subject hello is what the full-text count
    // queries match. Returns 0 if the insert fails.
    auto id = db_->With([&](SQLite::Database& conn) {
      SQLite::Statement st(conn,
                           "INSERT INTO messages (account_id, folder_id, uid, subject) "
                           "VALUES (?, ?, ?, 'hello')");
      st.bind(1, account_id);
      st.bind(2, folder_id);
      st.bind(3, uid);
      st.exec();
      return conn.getLastInsertRowid();
    });
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or(0);
  }

  // Runs a query and returns the first column of its first row as an integer, or -1 when the query
  // fails.
  int64_t Count(const std::string& sql) {
    auto n = db_->With([&](SQLite::Database& conn) { return conn.execAndGet(sql).getInt64(); });
    EXPECT_TRUE(n) << n.error().Text();
    return n.value_or(-1);
  }

  // The result failed with exactly the repository's not-found sentinel, not a wrapped error.
  template <typename T>
  static ::testing::AssertionResult IsNotFound(const Result<T>& result) {
    if (result) return ::testing::AssertionFailure() << "succeeded";
    // Both the exact text and the sentinel match are required, so an error that wraps ErrNotFound
    // behind a prefix fails this check.
    if (result.error().Text() != "account not found" || !is(result.error(), ErrNotFound)) {
      return ::testing::AssertionFailure() << "failed with \"" << result.error().Text() << "\"";
    }
    return ::testing::AssertionSuccess();
  }

  // Cancels before returning, so any call given this context starts out canceled.
  static Context Canceled() {
    auto [ctx, cancel] = Context::WithCancel(Context());
    cancel();
    return ctx;
  }

  Context ctx_;
  testing::TempDir tmp_;
  testing::CapturedLog log_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<AccountRepository> accounts_;
  std::unique_ptr<FolderRepository> folders_;
  std::unique_ptr<AttachmentRepository> attachments_;
  std::unique_ptr<AccountSettingsRepository> account_settings_;
  std::unique_ptr<AppSettingsRepository> app_settings_;
};

}  // namespace nimbra
