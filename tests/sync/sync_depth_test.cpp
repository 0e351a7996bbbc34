// How far back an account keeps mail: a folder's first sync stores only what arrived within the
// account's depth, later syncs keep it that way (and never take the mail left out for expunged
// mail), and widening the depth brings the older mail in on the next sync.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/services/sync_depth.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

Timestamp At(int y, unsigned m, unsigned d) {
  return Timestamp(std::chrono::sys_days(std::chrono::year(y) / m / d)) + std::chrono::hours(9);
}

TEST(SyncDepthCutoffTest, ReachesBackWholeCalendarMonths) {
  struct Case {
    const char* depth;
    Timestamp now;
    std::optional<Timestamp> cutoff;
  };
  const Case cases[] = {
      {"1month", At(2026, 5, 15), At(2026, 4, 15)},
      {"3months", At(2026, 2, 10), At(2025, 11, 10)},
      {"6months", At(2026, 8, 31), At(2026, 2, 28)},  // no 31 February: its last day
      {"1year", At(2024, 2, 29), At(2023, 2, 28)},
      {"all", At(2026, 5, 15), std::nullopt},
      {"", At(2026, 5, 15), std::nullopt},
      {"2weeks", At(2026, 5, 15), std::nullopt},  // unknown: all mail, nothing lost
  };
  for (const Case& c : cases) EXPECT_EQ(SyncDepthCutoff(c.depth, c.now), c.cutoff) << c.depth;
  EXPECT_TRUE(SyncDepthWider("all", "1year"));
  EXPECT_TRUE(SyncDepthWider("3months", "1month"));
  EXPECT_FALSE(SyncDepthWider("1month", "3months"));
  EXPECT_FALSE(SyncDepthWider("all", "all"));
}

// An IMAP date-time some days before now.
std::string DaysAgo(int days) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S +0000", &tm);
  return text;
}

class SyncDepthTest : public SyncTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    service_->SetAccountSettings(settings_.get());
  }
  void Put(const TestMailbox& box, const std::string& subject, int days_ago) {
    auto uid = box.Append("INBOX", MailText(subject), {}, DaysAgo(days_ago));
    ASSERT_TRUE(uid) << uid.error().Text();
    uids_[subject] = *uid;
  }
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  std::map<std::string, uint32_t> uids_;
};

TEST_P(SyncDepthTest, FirstSyncKeepsTheDepthAndWideningBringsTheRestIn) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  // Old mail below and between the recent messages' UIDs.
  Put(box, "old a", 400);
  Put(box, "recent a", 3);
  Put(box, "old b", 90);
  Put(box, "recent b", 1);
  const int64_t account = AddAccount(box, "imap", 0, "", GetParam());
  ASSERT_TRUE(settings_->Set(ctx_, account, "sync_depth", "1month"));

  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  EXPECT_EQ(Subjects(inbox), (std::vector<std::string>{"recent a", "recent b"}));

  // New mail comes in; mail gone from the server goes here too; the old mail stays out and is
  // not mistaken for mail that vanished.
  Put(box, "recent c", 0);
  ASSERT_TRUE(box.Command("SELECT INBOX"));
  ASSERT_TRUE(
      box.Command(fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", uids_["recent a"])));
  ASSERT_TRUE(box.Command("EXPUNGE"));
  Sync(account);
  Sync(account);
  EXPECT_EQ(Subjects(inbox), (std::vector<std::string>{"recent b", "recent c"}));
  EXPECT_EQ(emitter_.Statuses().back(), "complete");

  // Six months bring in the mail of 90 days ago, not that of 400; all brings everything, once.
  ASSERT_TRUE(settings_->Set(ctx_, account, "sync_depth", "6months"));
  Sync(account);
  EXPECT_EQ(Subjects(inbox), (std::vector<std::string>{"old b", "recent b", "recent c"}));
  ASSERT_TRUE(settings_->Set(ctx_, account, "sync_depth", "all"));
  Sync(account);
  Sync(account);
  EXPECT_EQ(Subjects(inbox), (std::vector<std::string>{"old a", "old b", "recent b", "recent c"}));
  for (const Message& m : MessagesIn(inbox)) EXPECT_EQ(m.uid, uids_[m.subject]) << m.subject;
}

TEST_P(SyncDepthTest, AFolderWithNothingRecentTakesItsFirstMailWhenItComes) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  Put(box, "old", 200);
  const int64_t account = AddAccount(box, "imap", 0, "", GetParam());
  ASSERT_TRUE(settings_->Set(ctx_, account, "sync_depth", "3months"));
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  EXPECT_TRUE(MessagesIn(inbox).empty());
  Put(box, "new", 0);
  Sync(account);
  EXPECT_EQ(Subjects(inbox), std::vector<std::string>{"new"});
}

// The full server (CONDSTORE, QRESYNC) and the plain one.
INSTANTIATE_TEST_SUITE_P(Servers, SyncDepthTest,
                         ::testing::Values("127.0.0.1", DovecotServer::kPlainHost));

}  // namespace
}  // namespace nimbra::testing
