// Automatic deletion over the real Dovecot: what has lain in Trash, Junk or Drafts past the
// account's retention goes here and on the server; what the user keeps on purpose stays.
#include <SQLiteCpp/Statement.h>

#include "backend/mailclient/imap_client.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/repository/sql/sql_retention_repository.h"
#include "backend/services/auto_delete_manager.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

using std::chrono::days;

class AutoDeleteTest : public SyncTest {
 protected:
  // The manager reads time through a lambda over clock_, so a test moves the clock by assigning
  // clock_ before RunOnce.
  void SetUp() override {
    SyncTest::SetUp();
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    retention_ = std::make_unique<SqlRetentionRepository>(*db_, log_.logger());
    manager_ = std::make_unique<AutoDeleteManager>(*accounts_, *settings_, *folders_, *messages_,
                                                   *retention_, keychain_, factory_, log_.logger(),
                                                   [this] { return clock_; });
  }

  // Runs one statement inside db_->With, binding a string as parameter 1 and an integer as
  // parameter 2. Any failure fails the test.
  void Exec(const std::string& sql, const std::string& a, int64_t b) {
    auto done = db_->With([&](SQLite::Database& c) {
      SQLite::Statement st(c, sql);
      st.bind(1, a);
      st.bind(2, b);
      return st.exec();
    });
    ASSERT_TRUE(done) << done.error().Text();
  }
  void SetMovedAt(int64_t message_id, Timestamp at) {
    Exec("UPDATE messages SET moved_at = ? WHERE id = ?", FormatTimestamp(at), message_id);
  }
  // Maps subject to id. With duplicate subjects the last message wins, which is why every subject
  // in these tests is distinct.
  std::map<std::string, int64_t> IDs(int64_t folder_id) {
    std::map<std::string, int64_t> out;
    for (const Message& m : MessagesIn(folder_id)) out[m.subject] = m.id;
    return out;
  }
  // Uses a separate IMAP connection to read the server's copy. If the fetch fails it records the
  // failure and returns an empty set.
  static std::multiset<std::string> OnServer(const TestMailbox& box, const std::string& folder) {
    IMAPClient client;
    EXPECT_TRUE(client.Connect(Context(), box.ImapConfig()));
    auto fetched = client.FetchEnvelopes(Context(), folder, 0);
    EXPECT_TRUE(fetched) << fetched.error().Text();
    (void)client.Disconnect();
    std::multiset<std::string> out;
    if (fetched) {
      for (const auto& e : fetched->envelopes) out.insert(e.subject);
    }
    return out;
  }
  std::multiset<std::string> Local(int64_t folder_id) {
    std::multiset<std::string> out;
    for (const Message& m : MessagesIn(folder_id)) out.insert(m.subject);
    return out;
  }

  Timestamp clock_ = Now();
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  std::unique_ptr<SqlRetentionRepository> retention_;
  std::unique_ptr<AutoDeleteManager> manager_;
};

// "never", "0" and negatives turn deletion off (0), and a plain positive integer is taken as is.
// Anything else, including a leading space, a "d" suffix or a number too large, falls back to the
// default passed in, here 15.
TEST_F(AutoDeleteTest, RetentionSettingsReadAsDays) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"", 15},   {"never", 0}, {"0", 0},
               {"-3", 0},  {"7", 7},     {"abc", 15},
               {" 7", 15}, {"7d", 15},   {"99999999999999", 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(AutoDeleteManager::ParseDays(c.text, 15), c.want) << '"' << c.text << '"';
  }
}

TEST_F(AutoDeleteTest, ExpiredMailGoesHereAndOnTheServerAndKeptMailStays) {
  auto box = DovecotServer::Get().NewMailbox();
  for (const char* s : {"expired 1", "expired 2", "pinned", "moved yesterday"}) {
    Deliver(box, "Trash", MailText(s));
  }
  Deliver(box, "Trash", MailText("starred"), {"\\Flagged"});
  Deliver(box, "Junk", MailText("junk"));
  Deliver(box, "Drafts", MailText("old draft"), {"\\Draft"});
  Deliver(box, "Drafts", MailText("scheduled draft"), {"\\Draft"});
  Deliver(box, "INBOX", MailText("inbox mail"));
  const int64_t account = AddAccount(box);
  Sync(account);
  const int64_t trash = FolderAt(account, "Trash").id;
  const int64_t junk = FolderAt(account, "Junk").id;
  const int64_t drafts = FolderAt(account, "Drafts").id;
  const int64_t inbox = FolderAt(account, "INBOX").id;
  // The five Trash messages are the four plain ones plus "starred".
  ASSERT_EQ(MessagesIn(trash).size(), 5u);
  // Turns Junk retention off for this account.
  ASSERT_TRUE(settings_->Set(ctx_, account, "spam_auto_delete_days", "never"));

  // Within every period nothing goes.
  clock_ = Now() + days(29);
  // Nothing is deleted at 29 days but deletion happens at 31, so the Trash and Drafts cutoff lies
  // between them.
  EXPECT_EQ(manager_->RunOnce(ctx_), 0);
  EXPECT_EQ(MessagesIn(trash).size(), 5u);

  clock_ = Now() + days(31);
  // Pinning a message and scheduling a draft's send both keep it from being deleted.
  ASSERT_TRUE(messages_->SetPinned(ctx_, IDs(trash)["pinned"], true));
  ASSERT_TRUE(messages_->SetScheduledSend(ctx_, IDs(drafts)["scheduled draft"], clock_ + days(1)));
  // Its Date is from 2006, but it came into the trash only yesterday.
  SetMovedAt(IDs(trash)["moved yesterday"], clock_ - days(1));

  // Three go: "expired 1" and "expired 2" from Trash and "old draft" from Drafts. "starred"
  // survives through its \Flagged flag, and "moved yesterday" because the age is taken from
  // moved_at.
  EXPECT_EQ(manager_->RunOnce(ctx_), 3);
  const std::multiset<std::string> kept{"moved yesterday", "pinned", "starred"};
  EXPECT_EQ(Local(trash), kept);
  EXPECT_EQ(OnServer(box, "Trash"), kept);
  EXPECT_EQ(Local(drafts), (std::multiset<std::string>{"scheduled draft"}));
  EXPECT_EQ(OnServer(box, "Drafts"), (std::multiset<std::string>{"scheduled draft"}));
  // Junk retention is off, and the inbox has none.
  EXPECT_EQ(Local(junk), (std::multiset<std::string>{"junk"}));
  EXPECT_EQ(OnServer(box, "Junk"), (std::multiset<std::string>{"junk"}));
  EXPECT_EQ(Local(inbox), (std::multiset<std::string>{"inbox mail"}));
  // The folder's stored count drops to the three messages kept.
  EXPECT_EQ(FolderAt(account, "Trash").message_count, 3);

  // A later sync does not bring anything back.
  Sync(account);
  EXPECT_EQ(Local(trash), kept);
}

TEST_F(AutoDeleteTest, DisabledAccountsAreSkippedAndPop3DeletesOnlyHere) {
  auto pop_box = DovecotServer::Get().NewMailbox();
  auto off_box = DovecotServer::Get().NewMailbox();
  const int64_t pop = AddAccount(pop_box, "pop3");
  const int64_t off = AddAccount(off_box);
  // Disables the second account with raw SQL; its display name fills the string parameter.
  Exec("UPDATE accounts SET is_enabled = 0, display_name = ? WHERE id = ?", "off", off);
  // "abc" is not a number, so the default of 15 days applies.
  ASSERT_TRUE(settings_->Set(ctx_, pop, "spam_auto_delete_days", "abc"));  // the default, 15
  std::map<int64_t, int64_t> junk_of;
  for (int64_t account : {pop, off}) {
    // The folder and messages exist only in the local database; nothing is put on the server.
    Folder junk{.account_id = account, .name = "Junk", .full_path = "Junk", .folder_type = "junk"};
    ASSERT_TRUE(folders_->Create(ctx_, junk));
    junk_of[account] = junk.id;
    for (int uid = 1; uid <= 2; ++uid) {
      // "old" moved 16 days ago, past the 15-day limit; "new" moved 14 days ago, still within it.
      Message m{.account_id = account,
                .folder_id = junk.id,
                .message_id = fmt::format("<j{}-{}@example.com>", account, uid),
                .uid = uid,
                .subject = uid == 1 ? "old" : "new",
                .date = Now(),
                .moved_at = Now() - (uid == 1 ? days(16) : days(14))};
      ASSERT_TRUE(messages_->Create(ctx_, m));
    }
  }
  clock_ = Now();
  // Only the POP3 account's "old" goes. The disabled account is skipped entirely, so both of its
  // messages stay.
  EXPECT_EQ(manager_->RunOnce(ctx_), 1);
  EXPECT_EQ(Local(junk_of[pop]), (std::multiset<std::string>{"new"}));
  EXPECT_EQ(Local(junk_of[off]), (std::multiset<std::string>{"new", "old"}));
  // For POP3 the deletion is local only, so the manager never tries to reach a server and no
  // connect failure is logged.
  EXPECT_FALSE(log_.Has("auto-delete: connect to server failed"));
}

}  // namespace
}  // namespace nimbra::testing
