// A migrated database in a temporary directory with one IMAP account and its usual folders,
// the repositories over it, a FilterService, and helpers to add rules and messages.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/database/database.h"
#include "backend/repository/sql/sql_filter_rule_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/compiled_filter_rule.h"
#include "backend/services/filter_service.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

// 2024-03-01 12:00:00 UTC plus the given minutes.
inline Timestamp FilterTime(int minutes) {
  using namespace std::chrono;
  // Adds the minutes to noon UTC. Make passes the UID, so Make(10, ...) is dated 12:10, and
  // messages sort by date in UID order.
  return Timestamp(sys_days(year{2024} / March / 1) + hours(12) + std::chrono::minutes(minutes));
}

// Each test gets its own database file under dir_. Members are destroyed in reverse order of
// declaration, so service_ goes before the repositories it was built from, those before db_, and
// db_ before dir_ removes the directory.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These steps must run in this order: the database, then the repositories over it, then the
    // service over the repositories, then the account and its folders. An ASSERT failure here ends
    // SetUp and the test is reported as failed.
    auto opened = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    rules_ = std::make_unique<SqlFilterRuleRepository>(*db_, log_.logger());
    messages_ = std::make_unique<SqlMessageRepository>(*db_, log_.logger());
    folders_ = std::make_unique<SqlFolderRepository>(*db_, log_.logger());
    service_ = std::make_unique<FilterService>(*rules_, *messages_, *folders_, log_.logger());
    account_ = AddAccount("ada@example.com");
    // Rules find the junk and trash folders by type, and moves report full_path, so the move cases
    // expect exactly these four types and paths, e.g. "Junk" for mark_spam.
    inbox_ = AddFolder(account_, "INBOX", "inbox", 0);
    archive_ = AddFolder(account_, "Archive", "archive", 1);
    junk_ = AddFolder(account_, "Junk", "junk", 2);
    trash_ = AddFolder(account_, "Trash", "trash", 3);
  }

  // Runs one statement on the database.
  void Exec(const std::string& sql) {
    // Any failure of the statement comes back in done, and the ASSERT below turns it into a test
    // failure showing the error text.
    auto done = db_->With([&](SQLite::Database& c) { c.exec(sql); });
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Returns the new account's rowid. If the insert did not run, the expectation fails and 0 is
  // returned.
  int64_t AddAccount(const std::string& email) {
    int64_t id = 0;
    auto done = db_->With([&](SQLite::Database& c) {
      // Sets only these columns, with the address also used as the username.
      c.exec("INSERT INTO accounts (display_name, email_address, account_type, username, "
             "smtp_host, smtp_port, smtp_security) VALUES ('Test', '" + email + "', 'imap', '" +
             email + "', 'smtp.example.com', 465, 'ssl')");
      id = c.getLastInsertRowid();
    });
    EXPECT_TRUE(done) << done.error().Text();
    return id;
  }

  int64_t AddFolder(int64_t account_id, const std::string& path, const std::string& type,
                    int sort_order) {
    Folder folder{.account_id = account_id, .name = path, .full_path = path,
                  .folder_type = type, .sort_order = sort_order};
    // Create fills folder.id, which is then returned; it stays 0 if the create fails.
    auto created = folders_->Create(ctx_, folder);
    EXPECT_TRUE(created) << created.error().Text();
    return folder.id;
  }

  Message Make(int64_t uid, const std::string& subject, int64_t folder_id = 0) {
    return Message{.account_id = account_,
                   .folder_id = folder_id != 0 ? folder_id : inbox_,
                   .message_id = "<" + std::to_string(uid) + "." + subject + "@example.com>",
                   .uid = uid,
                   .subject = subject,
                   .from_address = "news@shop.example",
                   .from_name = "Shop",
                   .to_addresses = R"([{"name":"Ada","address":"ada@example.com"}])",
                   .date = FilterTime(static_cast<int>(uid)),
                   .size = 1000};
  }

  // Stores the message and returns the stored row (with its id).
  Message Store(Message m) {
    // Create fills in m's id, and the created_at that moved_at is later compared with; m is then
    // returned by value.
    auto created = messages_->Create(ctx_, m);
    EXPECT_TRUE(created) << created.error().Text();
    return m;
  }

  Message Reload(int64_t id) {
    auto m = messages_->GetByID(ctx_, id);
    EXPECT_TRUE(m) << m.error().Text();
    // On a failed read the expectation fails and a default Message is returned, so the caller can
    // go on.
    return m.value_or(Message{});
  }

  // A stored rule of the test account; returns its id.
  int64_t AddRule(const std::vector<FilterCondition>& conditions,
                  const std::vector<FilterAction>& actions, const std::string& mode = "all",
                  bool stop = false, int sort_order = 0,
                  const std::vector<FilterCondition>& exceptions = {}) {
    // The structured lists are serialised to JSON text, the form in which the repository stores
    // conditions, actions and exceptions.
    FilterRule rule{.account_id = account_,
                    .name = "rule",
                    .sort_order = sort_order,
                    .stop_processing = stop,
                    .match_mode = mode,
                    .conditions = ConditionsToJSON(conditions),
                    .actions = ActionsToJSON(actions),
                    .exceptions = ConditionsToJSON(exceptions)};
    auto created = rules_->Create(ctx_, rule);
    EXPECT_TRUE(created) << created.error().Text();
    return rule.id;
  }

  int64_t MatchCount(int64_t rule_id) {
    auto rule = rules_->GetByID(ctx_, rule_id);
    EXPECT_TRUE(rule) << rule.error().Text();
    // -1 marks a rule that could not be read, so it never equals a real count.
    return rule ? rule->match_count : -1;
  }

  TempDir dir_;
  CapturedLog log_;
  Context ctx_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlFilterRuleRepository> rules_;
  std::unique_ptr<SqlMessageRepository> messages_;
  std::unique_ptr<SqlFolderRepository> folders_;
  std::unique_ptr<FilterService> service_;
  // Ids of the fixture account and its four folders, filled in by SetUp.
  int64_t account_ = 0;
  int64_t inbox_ = 0;
  int64_t archive_ = 0;
  int64_t junk_ = 0;
  int64_t trash_ = 0;
};

}  // namespace nimbra::testing
