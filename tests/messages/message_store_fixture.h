// A real, migrated database in a temporary directory with one account and its inbox, and helpers
// to add accounts, folders and messages. Shared by the message and search tests.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <memory>
#include <string>

#include "backend/core/context.h"
#include "backend/database/database.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

// 2024-03-01 12:00:00 UTC plus the given minutes.
inline Timestamp At(int minutes) {
  using namespace std::chrono;
  return Timestamp(sys_days(year{2024} / March / 1) + hours(12) + std::chrono::minutes(minutes));
}

class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    repo_ = std::make_unique<SqlMessageRepository>(*db_, log_.logger());
    account_ = AddAccount("ada@example.com");
    inbox_ = AddFolder(account_, "INBOX", "inbox");
  }

  // Runs one statement with text parameters; returns the last insert rowid.
  template <typename... Args>
  int64_t Sql(const std::string& sql, const Args&... args) {
    auto id = db_->With([&](SQLite::Database& c) {
      SQLite::Statement st(c, sql);
      int index = 0;
      (st.bind(++index, args), ...);
      st.exec();
      return c.getLastInsertRowid();
    });
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or(0);
  }

  int64_t AddAccount(const std::string& email) {
    return Sql("INSERT INTO accounts (display_name, email_address, account_type, username, "
               "smtp_host, smtp_port, smtp_security) VALUES ('Test', ?, 'imap', ?, "
               "'smtp.example.com', 465, 'ssl')",
               email, email);
  }

  int64_t AddFolder(int64_t account_id, const std::string& path, const std::string& type,
                    bool visible = true) {
    return Sql("INSERT INTO folders (account_id, name, full_path, folder_type, is_visible) "
               "VALUES (?, ?, ?, ?, ?)",
               account_id, path, path, type, visible ? 1 : 0);
  }

  // A message in the folder (of the inbox's account unless given) with a date `minutes` after
  // the base time; the caller adjusts the rest before Put.
  Message Make(int64_t folder_id, int64_t uid, int minutes, const std::string& subject = "Hello",
               int64_t account_id = 0) {
    return Message{.account_id = account_id != 0 ? account_id : account_,
                   .folder_id = folder_id,
                   .message_id = "<m" + std::to_string(folder_id) + "." + std::to_string(uid) +
                                 "@example.com>",
                   .uid = uid,
                   .subject = subject,
                   .from_address = "sender@example.com",
                   .from_name = "Sender",
                   .date = At(minutes)};
  }

  int64_t Put(Message m) {
    auto created = repo_->Create(ctx_, m);
    EXPECT_TRUE(created) << created.error().Text();
    return m.id;
  }

  static std::vector<int64_t> IDs(const std::vector<Message>& messages) {
    std::vector<int64_t> ids;
    for (const auto& m : messages) ids.push_back(m.id);
    return ids;
  }

  TempDir dir_;
  CapturedLog log_;
  Context ctx_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlMessageRepository> repo_;
  int64_t account_ = 0;
  int64_t inbox_ = 0;
};

}  // namespace nimbra::testing
