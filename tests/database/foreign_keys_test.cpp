/*
 * Checks that deleting an account cascades to its folders, messages, attachments and settings on
 * each of the four pooled connections, which holds only if every connection enables foreign keys.
 * Four threads each hold a distinct connection at the same time and delete one account on it. A
 * fifth account must survive with all its rows. OpenMigratedDatabase supplies a database with the
 * schema applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/database.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;

// Runs one statement and returns the rowid it inserted, so ids can be chained into the next
// insert.
int64_t Insert(SQLite::Database& conn, const std::string& sql) {
  conn.exec(sql);
  return conn.getLastInsertRowid();
}

// An account with a folder, a message, an attachment and a setting.
int64_t AddAccountWithData(Database& db, int n) {
  auto id = db.With([&](SQLite::Database& conn) {
    // n varies the email address between accounts.
    const std::string num = std::to_string(n);
    const int64_t account = Insert(
        conn,
        "INSERT INTO accounts (display_name, email_address, account_type, username, smtp_host, "
        "smtp_port, smtp_security) VALUES ('A', 'user" + num + "@x.org', 'imap', 'u', 'h', 25, "
        "'none')");
    const std::string acc = std::to_string(account);
    const int64_t folder = Insert(conn, "INSERT INTO folders (account_id, name, full_path) VALUES (" +
                                            acc + ", 'INBOX', 'INBOX')");
    const int64_t message =
        Insert(conn, "INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (" + acc +
                         ", " + std::to_string(folder) + ", 1, 'hello')");
    Insert(conn, "INSERT INTO attachments (message_id, filename) VALUES (" +
                     std::to_string(message) + ", 'a.pdf')");
    Insert(conn, "INSERT INTO account_settings (account_id, setting_key, setting_value) VALUES (" +
                     acc + ", 'k', 'v')");
    return account;
  });
  // A failed insert records a test failure and yields id 0.
  EXPECT_TRUE(id) << id.error().Text();
  return id.value_or(0);
}

TEST(ForeignKeysTest, DeletingAnAccountOnAnyPooledConnectionCascades) {
  testing::TempDir tmp;
  auto opened = OpenMigratedDatabase(tmp.Path());
  ASSERT_TRUE(opened) << opened.error().Text();
  Database& db = **opened;

  constexpr int kHeld = 4;  // every connection the pool may open
  std::vector<int64_t> accounts;
  for (int i = 0; i < kHeld; ++i) accounts.push_back(AddAccountWithData(db, i));
  // This account is added last and never deleted, so all its rows must remain.
  const int64_t survivor = AddAccountWithData(db, kHeld);

  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  // Records which connection each delete ran on, to prove that four distinct ones were used.
  std::vector<const SQLite::Database*> connections(kHeld);
  std::vector<Status> results(kHeld);
  std::vector<std::thread> threads;
  for (int i = 0; i < kHeld; ++i) {
    threads.emplace_back([&, i] {
      results[i] = db.With([&](SQLite::Database& conn) -> Status {
        connections[i] = &conn;
        {
          // All connections are held at once, so each delete runs on a different one.
          std::unique_lock lock(mu);
          ++inside;
          cv.notify_all();
          // If the four connections cannot all be held within 30 seconds, the callback fails
          // instead of deleting.
          if (!cv.wait_for(lock, 30s, [&] { return inside == kHeld; }))
            return Fail("not every connection could be held at once");
        }
        SQLite::Statement del(conn, "DELETE FROM accounts WHERE id = ?");
        del.bind(1, accounts[i]);
        // exec returns the number of rows changed directly, and cascaded child rows are not
        // counted, so exactly one is expected.
        if (del.exec() != 1) return Fail("account row not deleted");
        return {};
      });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kHeld; ++i) ASSERT_TRUE(results[i]) << results[i].error().Text();
  EXPECT_EQ(std::set<const SQLite::Database*>(connections.begin(), connections.end()).size(),
            static_cast<size_t>(kHeld));

  auto counts = db.With([&](SQLite::Database& conn) {
    std::vector<int64_t> n;
    for (const char* table : {"accounts", "folders", "messages", "attachments", "account_settings"}) {
      n.push_back(conn.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64());
    }
    // With one account left, this single-row query reads the survivor's id.
    n.push_back(conn.execAndGet("SELECT id FROM accounts").getInt64());
    return n;
  });
  ASSERT_TRUE(counts) << counts.error().Text();
  // Each of the five tables keeps exactly one row, and the last entry must be the survivor's id.
  EXPECT_EQ(*counts, (std::vector<int64_t>{1, 1, 1, 1, 1, survivor}));
}

}  // namespace
}  // namespace nimbra
