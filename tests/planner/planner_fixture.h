// A migrated database file with the planner's repositories, its service and both managers over
// it, all reading a clock the test sets. Helpers make the boards, columns, cards and messages a
// test needs and read back what the store holds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/core/context.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "backend/repository/sql/sql_board_repository.h"
#include "backend/repository/sql/sql_card_label_repository.h"
#include "backend/repository/sql/sql_card_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_recurring_task_repository.h"
#include "backend/services/card_archive_manager.h"
#include "backend/services/planner_service.h"
#include "backend/services/recurring_task_manager.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

// Noon UTC of a day, which is the same date in every zone from UTC-11 to UTC+11.
inline Timestamp NoonOf(int year, unsigned month, unsigned day) {
  // Builds the time in UTC: timegm reads the struct as UTC, the year counts from 1900 and the
  // month is zero-based. For example, NoonOf(2025, 3, 10) is 2025-03-10 12:00 UTC, cut to
  // microseconds.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = 12;
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(timegm(&tm)));
}

// A plain class, not a gtest fixture, so a TEST or TEST_P can build it in place. It holds a
// std::atomic member, so it can be neither copied nor moved, which keeps the `this` captured by
// the clock lambda valid.
class PlannerStore {
 public:
  PlannerStore() { Open(); }

  // Closes everything and opens the same file again, as a restart of the program would.
  void Reopen() {
    // The managers and the service hold references to the repositories, and the repositories use
    // db_, so they are released in that order.
    managers_.reset();
    service_.reset();
    repos_.reset();
    db_.reset();
    // Opens the same dir_ again, so everything stored before is read back.
    Open();
  }

  PlannerService& Service() { return *service_; }
  CardArchiveManager& Archiver() { return managers_->archiver; }
  RecurringTaskManager& Recurring() { return managers_->recurring; }
  Database& DB() { return *db_; }
  const Context& Ctx() const { return ctx_; }
  CapturedLog& Log() { return log_; }
  CardRepository& Cards() { return repos_->cards; }
  AppSettingsRepository& Settings() { return repos_->settings; }

  // The clock is held as atomic microseconds since the epoch, so SetClock and reads through the
  // TimeSource do not race if they run on different threads.
  Timestamp Clock() const { return Timestamp(std::chrono::microseconds(clock_us_.load())); }
  // The service and both managers read this one value, so a single call moves time for all of
  // them.
  void SetClock(Timestamp t) { clock_us_ = t.time_since_epoch().count(); }

  int64_t Board(const std::string& name = "Work") {
    auto board = service_->CreateBoard(ctx_, {.name = name});
    EXPECT_TRUE(board) << board.error().Text();
    // Returns 0 after recording a failed creation.
    return board ? board->id : 0;
  }
  int64_t Column(int64_t board, const std::string& name, const std::string& action = "") {
    auto column = service_->CreateColumn(ctx_, {.board_id = board, .name = name});
    EXPECT_TRUE(column) << column.error().Text();
    if (!column) return 0;
    // A non-empty action is set afterwards as the column's on-enter action of that type.
    if (!action.empty()) {
      auto set = service_->UpdateColumn(ctx_, column->id,
                                        {.on_enter_action = OnEnterAction{.type = action}});
      EXPECT_TRUE(set) << set.error().Text();
    }
    return column->id;
  }
  int64_t Card(int64_t column, const std::string& title) {
    auto card = service_->CreateCard(ctx_, {.column_id = column, .title = title});
    EXPECT_TRUE(card) << card.error().Text();
    return card ? card->id : 0;
  }
  // The column's live cards as the board shows them: (title, position) in list order.
  std::vector<std::pair<std::string, double>> Shown(int64_t column) {
    std::vector<std::pair<std::string, double>> out;
    // Reads the repository directly, in the order ListByColumn returns.
    auto cards = repos_->cards.ListByColumn(ctx_, column);
    EXPECT_TRUE(cards) << cards.error().Text();
    if (cards) {
      for (const auto& card : *cards) out.emplace_back(card.title, card.position);
    }
    return out;
  }
  std::vector<std::string> Titles(int64_t column) {
    std::vector<std::string> out;
    for (const auto& [title, position] : Shown(column)) out.push_back(title);
    return out;
  }

  // A stored message with the fields an e-mail card copies; returns its id.
  int64_t Message(const std::string& subject, const std::string& from_name,
                  const std::string& from_address, const std::string& preview,
                  const std::string& body, bool read = false, bool starred = false) {
    // The first call creates one account and its INBOX, and later calls reuse them. A Reopen keeps
    // the ids, since the file still holds those rows.
    if (folder_ == 0) {
      Account account{.display_name = "Ann",
                      .email_address = "ann@example.test",
                      .account_type = "imap",
                      .username = "ann",
                      .imap_host = "127.0.0.1",
                      .imap_port = 1,
                      .imap_security = "none",
                      .smtp_host = "127.0.0.1",
                      .smtp_port = 1,
                      .smtp_security = "none"};
      EXPECT_TRUE(repos_->accounts.Create(ctx_, account));
      Folder folder{
          .account_id = account.id, .name = "INBOX", .full_path = "INBOX", .folder_type = "inbox"};
      EXPECT_TRUE(repos_->folders.Create(ctx_, folder));
      account_ = account.id;
      folder_ = folder.id;
    }
    // Raw SQL is used so the read and starred flags and a fixed date are set as given. The uid
    // rises by one on each call.
    auto id = db_->With([&](SQLite::Database& conn) {
      SQLite::Statement st(conn,
                           "INSERT INTO messages (account_id, folder_id, uid, subject, "
                           "from_address, from_name, preview_text, body_text, is_read, "
                           "is_starred, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "'2025-03-04 05:06:07+00:00')");
      st.bind(1, account_);
      st.bind(2, folder_);
      st.bind(3, ++uid_);
      st.bind(4, subject);
      st.bind(5, from_address);
      st.bind(6, from_name);
      st.bind(7, preview);
      st.bind(8, body);
      st.bind(9, read ? 1 : 0);
      st.bind(10, starred ? 1 : 0);
      st.exec();
      return conn.getLastInsertRowid();
    });
    EXPECT_TRUE(id) << id.error().Text();
    // Returns 0 after recording a failed insert.
    return id.value_or(0);
  }
  Status DeleteMessage(int64_t id) { return repos_->messages.Delete(ctx_, id); }

  // Runs a statement that changes rows (ages a timestamp, say).
  void Exec(const std::string& sql) {
    auto done = db_->With([&](SQLite::Database& conn) { conn.exec(sql); });
    // An ASSERT here returns from Exec only, not from the calling test.
    ASSERT_TRUE(done) << done.error().Text();
  }
  int64_t Count(const std::string& sql) {
    auto n = db_->With([&](SQLite::Database& conn) { return conn.execAndGet(sql).getInt64(); });
    EXPECT_TRUE(n) << n.error().Text();
    // Returns -1 after recording a failure.
    return n.value_or(-1);
  }

 private:
  // The mail repositories take the logger and the planner repositories take only the database.
  // Members are built in the order they are declared.
  struct Repos {
    explicit Repos(Database& db, const std::shared_ptr<Logger>& logger)
        : accounts(db, logger),
          folders(db, logger),
          messages(db, logger),
          settings(db, logger),
          boards(db),
          columns(db),
          cards(db),
          labels(db),
          checklists(db),
          recurring(db) {}
    SqlAccountRepository accounts;
    SqlFolderRepository folders;
    SqlMessageRepository messages;
    SqlAppSettingsRepository settings;
    SqlBoardRepository boards;
    SqlBoardColumnRepository columns;
    SqlCardRepository cards;
    SqlCardLabelRepository labels;
    SqlChecklistRepository checklists;
    SqlRecurringTaskRepository recurring;
  };
  struct Managers {
    CardArchiveManager archiver;
    RecurringTaskManager recurring;
  };

  // A failed open records the error and returns from Open with db_ still null.
  void Open() {
    auto db = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    repos_ = std::make_unique<Repos>(*db_, log_.logger());
    // The one TimeSource, shared by the service and both managers, reads clock_us_ through `this`.
    TimeSource clock = [this] { return Clock(); };
    service_ = std::make_unique<PlannerService>(
        PlannerRepositories{repos_->boards, repos_->columns, repos_->cards, repos_->labels,
                            repos_->checklists, repos_->messages, repos_->settings,
                            repos_->recurring},
        nullptr, log_.logger(), clock);
    managers_ = std::unique_ptr<Managers>(
        new Managers{CardArchiveManager(repos_->boards, repos_->columns, repos_->cards,
                                        repos_->settings, log_.logger(), clock),
                     RecurringTaskManager(repos_->recurring, repos_->cards, log_.logger(), clock)});
  }

  CapturedLog log_;
  TempDir dir_;
  Context ctx_;
  // The clock starts at noon UTC on 10 March 2025.
  std::atomic<int64_t> clock_us_{NoonOf(2025, 3, 10).time_since_epoch().count()};
  // Members are destroyed in reverse order, so managers_, service_, repos_ and db_ go before ctx_,
  // dir_ and log_.
  std::unique_ptr<Database> db_;
  std::unique_ptr<Repos> repos_;
  std::unique_ptr<PlannerService> service_;
  std::unique_ptr<Managers> managers_;
  // Zero means no account or folder has been created yet. Message() fills them on its first call.
  int64_t account_ = 0;
  int64_t folder_ = 0;
  int64_t uid_ = 0;
};

}  // namespace nimbra::testing
