// First syncs of folders large enough to come in several chunks: a run killed or cut off
// half-way leaves what it stored, and the next run fetches only the rest and converges to the
// server's exact content.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "support/child_process.h"
#include "support/tcp_proxy.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

constexpr int kLargeFolder = 1200;  // more than two chunks

class ChunkedSyncTest : public SyncTest {
 protected:
  TestMailbox Large() {
    TestMailbox box = DovecotServer::Get().NewMailbox();
    for (int i = 0; i < kLargeFolder; ++i) Deliver(box, "INBOX", MailText(fmt::format("M{}", i)));
    return box;
  }

  int64_t Count(const std::string& sql) {
    auto n = db_->With([&](SQLite::Database& c) {
      SQLite::Statement st(c, sql);
      return st.executeStep() ? st.getColumn(0).getInt64() : -1;
    });
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

  // The sum of the counts of the "synced new messages" lines logged so far.
  int64_t SyncedNew() {
    int64_t total = 0;
    for (const auto& line : log_.Lines()) {
      if (line.value("msg", "") == "synced new messages") total += line.value("count", 0);
    }
    return total;
  }

  // The store holds exactly the server's INBOX, once each.
  void ExpectConverged(int64_t account) {
    EXPECT_EQ(emitter_.Statuses().back(), "complete");
    const Folder inbox = FolderAt(account, "INBOX");
    std::set<std::string> want;
    for (int i = 0; i < kLargeFolder; ++i) want.insert(fmt::format("M{}", i));
    const std::vector<std::string> subjects = Subjects(inbox.id);
    EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()), want);
    EXPECT_EQ(subjects.size(), want.size());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT folder_id, uid FROM messages "
                    "GROUP BY folder_id, uid HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(inbox.uidnext, kLargeFolder + 1);
  }
};

TEST_F(ChunkedSyncTest, KilledFirstSyncResumesAfterWhatItStored) {
  TestMailbox box = Large();
  const int64_t account = AddAccount(box);
  {
    // Another process runs the first sync and is killed once its first chunk is stored.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ChildProcess child({self, "--gtest_filter=ChunkedSyncChild.DISABLED_SyncsUntilKilled",
                        "--gtest_also_run_disabled_tests"},
                       {{"NIMBRA_CHILD_DATA", dir_.Path().string()},
                        {"NIMBRA_CHILD_ACCOUNT", std::to_string(account)},
                        {"NIMBRA_CHILD_USER", box.User() + "@example.test"},
                        {"NIMBRA_CHILD_PASSWORD", box.Password()}});
    ASSERT_TRUE(child.WaitForLineContaining("stored 500")) << child.Stderr();
    ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
    EXPECT_EQ(child.WaitForExit(), 128 + SIGKILL);
  }
  const int64_t stored = Count("SELECT COUNT(*) FROM messages");
  EXPECT_GE(stored, 500);
  EXPECT_LT(stored, kLargeFolder);
  EXPECT_EQ(FolderAt(account, "INBOX").uidnext, 0) << "state advanced before the folder was whole";

  Sync(account);
  ExpectConverged(account);
  EXPECT_EQ(SyncedNew(), kLargeFolder - stored) << "stored messages were fetched again";
}

TEST_F(ChunkedSyncTest, ConnectionCutMidChunkEndsInAnErrorAndTheNextRunCompletes) {
  TestMailbox box = Large();
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  // Some hundreds of envelopes into the answer.
  proxy.CutAfter("UID FETCH", 400'000);
  Sync(account);
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_EQ(emitter_.Statuses().back(), "error");
  const int64_t stored = Count("SELECT COUNT(*) FROM messages");
  EXPECT_LT(stored, kLargeFolder);
  EXPECT_EQ(FolderAt(account, "INBOX").uidnext, 0);

  proxy.CutAfter("", 0);
  Sync(account);
  ExpectConverged(account);
  EXPECT_EQ(SyncedNew(), kLargeFolder);  // both runs together: each message once
}

// The body of the killed process above; runs only when started by it.
TEST(ChunkedSyncChild, DISABLED_SyncsUntilKilled) {
  const char* data = std::getenv("NIMBRA_CHILD_DATA");
  ASSERT_NE(data, nullptr);
  auto db = OpenMigratedDatabase(data);
  ASSERT_TRUE(db) << db.error().Text();
  CapturedLog log;
  SqlAccountRepository accounts(**db, log.logger());
  SqlFolderRepository folders(**db, log.logger());
  SqlMessageRepository messages(**db, log.logger());
  SqlAttachmentRepository attachments(**db, log.logger());
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.Set(std::getenv("NIMBRA_CHILD_USER"), std::getenv("NIMBRA_CHILD_PASSWORD")));
  DefaultMailClientFactory factory{std::chrono::seconds(5)};
  RecordingEmitter emitter;
  emitter.SetHook([](std::string_view name, const nlohmann::json& payload) {
    if (name != "sync:progress") return;
    const std::string message = payload.value("message", "");
    if (message.find(" new") == std::string::npos) return;
    fmt::print("stored {}\n", message.substr(message.rfind("... ") + 4));
    std::fflush(stdout);
    // Hold the run here, its chunk committed, until the parent kills the process.
    std::this_thread::sleep_for(std::chrono::minutes(2));
  });
  SyncService service(accounts, folders, messages, attachments, keychain, factory, log.logger(),
                      emitter);
  Context ctx;
  (void)service.SyncAccountSync(ctx, std::atoll(std::getenv("NIMBRA_CHILD_ACCOUNT")));
}

}  // namespace
}  // namespace nimbra::testing
