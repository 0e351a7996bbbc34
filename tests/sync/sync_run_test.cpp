// Sync runs of IMAP and POP3 accounts against the suite's Dovecot, driven as the user interface
// drives them: what reaches the store, what "sync:progress" says, and how runs start and stop.
#include <algorithm>
#include <ctime>

#include "backend/mailclient/imap_client.h"
#include "backend/services/body_prefetch_queue.h"
#include "backend/services/credential.h"
#include "backend/services/new_mail_notifier.h"
#include "support/tcp_proxy.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

using Statuses = std::vector<std::string>;

// Calls may come from the sync run's thread, so they are appended under mu. Tests read calls only
// after the run has returned.
class FakeNotifier : public NewMailNotifier {
 public:
  void NotifyNewMessages(const Context&, const NewMessageInfo& info) override {
    std::lock_guard lock(mu);
    calls.push_back(info);
  }
  std::mutex mu;
  std::vector<NewMessageInfo> calls;
};

class FakePrefetcher : public BodyPrefetchQueue {
 public:
  // Keeps the handed-over connection instead of closing it, so a test can use it afterwards.
  bool EnqueueWithConnection(std::unique_ptr<MailClient> c, int64_t account_id,
                             std::vector<int64_t> message_ids) override {
    client = std::move(c);
    account = account_id;
    ids = std::move(message_ids);
    return true;
  }
  std::unique_ptr<MailClient> client;
  int64_t account = 0;
  std::vector<int64_t> ids;
};

class FailingOAuth : public OAuthTokenSource {
 public:
  // Fails every token request with an invalid-grant message. The run is expected to report it as
  // errorType "oauth_expired".
  Result<std::string> GetAccessToken(const Context&, const std::string&) override {
    return Fail("oauth2: \"invalid_grant\" \"Token has been expired or revoked.\"");
  }
  Status RevokeTokens(const Context&, const std::string&) override { return {}; }
};

// A Date header one hour ago.
std::string RecentDate() {
  // One hour back keeps the message recent enough for prefetch, unlike the fixed date MailText
  // uses by default.
  std::time_t t = std::time(nullptr) - 3600;
  std::tm tm{};
  // gmtime_r fills tm in UTC, which matches the fixed +0000 offset in the format.
  gmtime_r(&t, &tm);
  char text[64];
  // The format includes the header name and line ending. The result can therefore be passed as
  // extra_headers, and its leading "Date:" replaces MailText's default date.
  std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000\r\n", &tm);
  return text;
}

class SyncRunTest : public SyncTest {
 protected:
  // A mailbox with mail in INBOX (one read), Sent and a name-detected Archive, a subscribed
  // "Work" and an unsubscribed "Projects".
  TestMailbox Populated() {
    // Archive has no role on the server and is recognised by name. Work is subscribed, so it is
    // visible and synced; Projects is not subscribed and stays hidden and empty.
    TestMailbox box = DovecotServer::Get().NewMailbox();
    EXPECT_TRUE(box.CreateFolder("Archive"));
    EXPECT_TRUE(box.CreateFolder("Work"));
    EXPECT_TRUE(box.Command("SUBSCRIBE Work"));
    EXPECT_TRUE(box.CreateFolder("Projects"));
    // Only First carries \Seen in INBOX, so a first sync counts two unread there.
    Deliver(box, "INBOX", MailText("First"), {"\\Seen"});
    Deliver(box, "INBOX", MailText("Second"));
    Deliver(box, "INBOX", MailText("Third", "\"Carl\" <carl@example.com>"));
    Deliver(box, "Sent", MailText("My reply", "Ada <ada@example.test>"), {"\\Seen"});
    Deliver(box, "Archive", MailText("Old news"), {"\\Seen"});
    Deliver(box, "Work", MailText("Task"));
    Deliver(box, "Projects", MailText("Hidden"));
    return box;
  }
};

// Google's token endpoint cannot run here: the fresh token is one the suite's Dovecot accepts.
class RevokedThenFreshToken : public OAuthTokenSource {
 public:
  // Holds a reference, so the mailbox must outlive this token source.
  explicit RevokedThenFreshToken(const TestMailbox& box) : box_(box) {}
  // Always answers with a token the server refuses, so the login fails until a refresh happens.
  Result<std::string> GetAccessToken(const Context&, const std::string&) override {
    return std::string("revoked-at-the-provider");
  }
  Status RevokeTokens(const Context&, const std::string&) override { return {}; }
  // Counts refreshes so the test can check that one refused token leads to exactly one refresh,
  // not a loop.
  Result<std::string> RefreshAccessToken(const Context&, const std::string&) override {
    ++refreshes;
    return box_.NewAccessToken();
  }
  int refreshes = 0;

 private:
  const TestMailbox& box_;
};

// The account is built by hand because AddAccount never sets an auth method or OAuth provider. No
// keychain entry is made: the token source supplies the credential.
TEST_F(SyncTest, TokenTheServerRefusesIsRefreshedOnceAndTheRunGoesOn) {
  auto box = DovecotServer::Get().NewMailbox();
  Deliver(box, "INBOX", MailText("Token"));
  Account account{.display_name = "Grace",
                  .email_address = box.User() + "@gmail.test",
                  .account_type = "imap",
                  .auth_method = "oauth2",
                  .username = box.User(),
                  .oauth_provider = "gmail",
                  .imap_host = "127.0.0.1",
                  .imap_port = DovecotServer::Get().ImapsPort(),
                  .imap_security = "ssl",
                  .smtp_host = "127.0.0.1",
                  .smtp_port = 465,
                  .smtp_security = "ssl"};
  ASSERT_TRUE(accounts_->Create(ctx_, account));
  RevokedThenFreshToken tokens(box);
  service_->SetOAuthService(&tokens);
  Sync(account.id);
  // The run ends "complete" even though its first login used the refused token.
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  EXPECT_EQ(tokens.refreshes, 1);
  EXPECT_EQ(MessagesIn(FolderAt(account.id, "INBOX").id).size(), 1u);
}

TEST_F(SyncRunTest, FirstSyncStoresFoldersWithRolesAndTheirMessages) {
  TestMailbox box = Populated();
  const int64_t account = AddAccount(box);
  Sync(account);

  Statuses statuses = emitter_.Statuses();
  // At least: connecting, syncing_folders, one status for INBOX, and complete.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), "connecting");
  EXPECT_EQ(statuses[1], "syncing_folders");
  EXPECT_EQ(statuses.back(), "complete");
  auto progress = emitter_.Named("sync:progress");
  // Index 2 is the first per-folder event, after connecting and syncing_folders.
  EXPECT_EQ(progress[2]["folderPath"], "INBOX");  // the inbox goes first
  EXPECT_EQ(progress[2]["message"], "Syncing INBOX...");
  EXPECT_EQ(progress.back()["message"], "Sync complete");
  EXPECT_EQ(service_->GetSyncStatus(account).status, "complete");

  struct Want {
    const char* path;
    const char* role;
    int sort_order;
    bool visible;
  };
  // Folders with special roles take sort orders 0 to 5, and every other folder takes 10.
  // Visibility follows the subscriptions set up in Populated.
  for (const Want& w : {Want{"INBOX", "inbox", 0, true}, Want{"Drafts", "drafts", 1, true},
                        Want{"Sent", "sent", 2, true}, Want{"Archive", "archive", 3, true},
                        Want{"Junk", "junk", 4, true}, Want{"Trash", "trash", 5, true},
                        Want{"Work", "normal", 10, true}, Want{"Projects", "normal", 10, false}}) {
    SCOPED_TRACE(w.path);
    Folder f = FolderAt(account, w.path);
    EXPECT_EQ(f.folder_type, w.role);
    EXPECT_EQ(f.sort_order, w.sort_order);
    EXPECT_EQ(f.is_visible, w.visible);
  }

  Folder inbox = FolderAt(account, "INBOX");
  EXPECT_EQ(Subjects(inbox.id), (std::vector<std::string>{"First", "Second", "Third"}));
  // The three messages hold UIDs 1 to 3, so the stored UIDNEXT is 4.
  EXPECT_EQ(inbox.uidnext, 4);
  EXPECT_GT(inbox.uidvalidity, 0);
  EXPECT_GT(inbox.highest_modseq, 0);
  EXPECT_EQ(inbox.message_count, 3);
  EXPECT_EQ(inbox.unread_count, 2);
  EXPECT_EQ(Subjects(FolderAt(account, "Sent").id), std::vector<std::string>{"My reply"});
  EXPECT_EQ(Subjects(FolderAt(account, "Work").id), std::vector<std::string>{"Task"});
  EXPECT_TRUE(MessagesIn(FolderAt(account, "Projects").id).empty());  // hidden: not synced

  std::vector<Message> rows = MessagesIn(inbox.id);
  auto third =
      std::find_if(rows.begin(), rows.end(), [](const Message& m) { return m.subject == "Third"; });
  ASSERT_NE(third, rows.end());
  EXPECT_EQ(third->from_name, "Carl");
  EXPECT_EQ(third->from_address, "carl@example.com");
  EXPECT_EQ(third->to_addresses, R"([{"address":"bob@example.org","name":"Bob"}])");
  EXPECT_FALSE(third->is_read);
  // The run stores headers only; the body is not fetched.
  EXPECT_FALSE(third->content_fetched);

  EXPECT_EQ(emitter_.Named("folders:updated").size(), 1u);
  EXPECT_EQ(emitter_.Named("folders:updated")[0]["accountId"], account);
  std::vector<int64_t> updated;
  for (const auto& e : emitter_.Named("messages:updated")) updated.push_back(e["folderId"]);
  EXPECT_EQ(updated.front(), inbox.id);
  // Seven visible folders (INBOX, Drafts, Sent, Archive, Junk, Trash, Work) each produce one
  // event.
  EXPECT_EQ(updated.size(), 7u);  // every visible folder, Projects left out
}

TEST_F(SyncRunTest, RunWithoutChangesSkipsEveryFolder) {
  TestMailbox box = Populated();
  const int64_t account = AddAccount(box);
  Sync(account);
  Sync(account);
  // No per-folder status appears, so no folder had its messages examined; the log line confirms
  // the skip.
  EXPECT_EQ(emitter_.Statuses(), (Statuses{"connecting", "syncing_folders", "complete"}));
  EXPECT_TRUE(log_.Has("skipping unchanged folder"));
  EXPECT_TRUE(emitter_.Named("messages:updated").empty());
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
}

TEST_F(SyncRunTest, NewMailAndFlagsChangedElsewhereReachTheStore) {
  TestMailbox box = Populated();
  const int64_t account = AddAccount(box);
  FakeNotifier notifier;
  service_->SetNotificationManager(&notifier);
  Sync(account);
  // The first run already stored two unread messages, which triggers a notification of its own.
  ASSERT_EQ(notifier.calls.size(), 1u);  // the first run found unread mail too
  notifier.calls.clear();

  // Another client reads and stars "Second" (UID 2), un-reads "First", and new mail arrives.
  ASSERT_TRUE(box.Command("SELECT INBOX"));
  // UID 2 is Second and UID 1 is First, following their delivery order.
  ASSERT_TRUE(box.Command("UID STORE 2 +FLAGS (\\Seen \\Flagged)"));
  ASSERT_TRUE(box.Command("UID STORE 1 -FLAGS (\\Seen)"));
  Deliver(box, "INBOX", MailText("Fourth", "Dora <dora@example.com>"));
  Deliver(box, "Work", MailText("Another task", "Eve <eve@example.com>"));
  Sync(account);

  // There is one "syncing_headers" each for INBOX and Work, the only folders that changed.
  EXPECT_EQ(emitter_.Statuses(), (Statuses{"connecting", "syncing_folders", "syncing_headers",
                                           "syncing_headers", "complete"}));
  Folder inbox = FolderAt(account, "INBOX");
  EXPECT_EQ(Subjects(inbox.id), (std::vector<std::string>{"First", "Fourth", "Second", "Third"}));
  auto second = messages_->GetByFolderAndUID(ctx_, inbox.id, 2);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_read);
  EXPECT_TRUE(second->is_starred);
  auto first = messages_->GetByFolderAndUID(ctx_, inbox.id, 1);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->is_read);
  EXPECT_TRUE(log_.Has("updated flags via CONDSTORE"));
  EXPECT_EQ(inbox.uidnext, 5);
  // The unread messages are First (un-read elsewhere), Third and Fourth; Second is now read.
  EXPECT_EQ(inbox.unread_count, 3);  // First, Third, Fourth

  ASSERT_EQ(notifier.calls.size(), 1u);
  const NewMessageInfo& info = notifier.calls[0];
  EXPECT_EQ(info.account_id, account);
  EXPECT_EQ(info.account_name, "Ada " + box.User());
  // Two new messages arrived across folders (Fourth and Another task), and one of them is in
  // INBOX.
  EXPECT_EQ(info.total_new, 2);
  EXPECT_EQ(info.inbox_new, 1);
  EXPECT_EQ(info.last_inbox_sender, "Dora");
  EXPECT_EQ(info.last_inbox_subject, "Fourth");
  EXPECT_EQ(info.last_sender, "Eve");  // the inbox goes first, so the last is from Work
  EXPECT_EQ(info.last_subject, "Another task");
}

TEST_F(SyncRunTest, RecreatedFolderIsPurgedAndFetchedAgain) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Lists"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Lists"));
  Deliver(box, "Lists", MailText("Old one"));
  Deliver(box, "Lists", MailText("Old two"));
  const int64_t account = AddAccount(box);
  Sync(account);
  const Folder before = FolderAt(account, "Lists");
  ASSERT_EQ(Subjects(before.id).size(), 2u);

  // Same name, new mailbox: the server's UIDs start again under a new UIDVALIDITY.
  ASSERT_TRUE(box.Command("DELETE Lists"));
  ASSERT_TRUE(box.CreateFolder("Lists"));
  Deliver(box, "Lists", MailText("New one"));
  Sync(account);

  const Folder after = FolderAt(account, "Lists");
  // The folder row keeps its id; only its messages are purged and fetched again.
  EXPECT_EQ(after.id, before.id);
  EXPECT_NE(after.uidvalidity, before.uidvalidity);
  EXPECT_EQ(Subjects(after.id), std::vector<std::string>{"New one"});
  EXPECT_EQ(after.message_count, 1);
  EXPECT_TRUE(log_.Has("UIDValidity changed, purging local messages"));
}

TEST_F(SyncRunTest, StoppedRunEndsStoppedAndTheNextRunConverges) {
  TestMailbox box = Populated();
  const int64_t account = AddAccount(box);
  int headers = 0;
  Status stopped;
  // The hook runs on the sync thread as events are emitted, so StopSync is called from inside the
  // run as the second folder starts its headers. Its Status is kept and checked after Sync
  // returns.
  emitter_.SetHook([&](std::string_view name, const nlohmann::json& p) {
    if (name == "sync:progress" && p["status"] == "syncing_headers" && ++headers == 2)
      stopped = service_->StopSync(account);
  });
  Sync(account);
  // Cleared so that the later Sync does not stop itself again.
  emitter_.SetHook(nullptr);
  ASSERT_TRUE(stopped) << stopped.error().Text();

  // A final state, not the "syncing_headers" of the folder it was in.
  EXPECT_EQ(emitter_.Statuses().back(), "idle");
  EXPECT_EQ(emitter_.Named("sync:progress").back()["message"], "Sync stopped");
  EXPECT_EQ(service_->GetSyncStatus(account).status, "idle");
  // INBOX, the first folder, was finished before the stop. Sent stays empty because the stop came
  // before its messages were stored.
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
  EXPECT_TRUE(MessagesIn(FolderAt(account, "Sent").id).empty());
  // Once the run is over there is nothing left to stop, so this StopSync fails.
  EXPECT_FALSE(service_->StopSync(account));  // the run is over

  // The next run fills in the folders the stopped run left out.
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
  EXPECT_EQ(Subjects(FolderAt(account, "Sent").id), std::vector<std::string>{"My reply"});
  EXPECT_EQ(Subjects(FolderAt(account, "Archive").id), std::vector<std::string>{"Old news"});
  EXPECT_EQ(Subjects(FolderAt(account, "Work").id), std::vector<std::string>{"Task"});
}

TEST_F(SyncRunTest, StopInterruptsARunBlockedOnASilentServer) {
  TestMailbox box = Populated();
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  // The proxy stops relaying once the client sends UID FETCH, leaving the run blocked on a read.
  proxy.StallOn("UID FETCH");
  // Unlike Sync, SyncAccount only starts the run, which leaves the test thread free to stop it.
  ASSERT_TRUE(service_->SyncAccount(ctx_, account));
  // Waiting for the stall makes the stop land while the read is blocked, not before the run
  // reaches it.
  ASSERT_TRUE(proxy.WaitForStall());
  ASSERT_TRUE(service_->StopSync(account));
  // Joins the run so the status and log checks see its end.
  service_->WaitForRuns();
  // Stopped, not timed out: the blocked read ended at the stop.
  EXPECT_EQ(emitter_.Statuses().back(), "idle");
  // The logged failure must name the cancellation that ended the blocked read.
  const nlohmann::json failed = log_.Find("sync messages failed");
  EXPECT_NE(failed.dump().find("context canceled"), std::string::npos) << failed.dump();
  // UIDNEXT stays at zero because the run stored nothing for the folder.
  EXPECT_EQ(FolderAt(account, "INBOX").uidnext, 0);
}

TEST_F(SyncRunTest, SilentServerEndsTheRunWithATimeoutError) {
  TestMailbox box = Populated();
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  // With a stall and no stop, the factory's five-second inactivity time-out is what ends the run.
  proxy.StallOn("UID FETCH");
  Sync(account);
  auto last = emitter_.Named("sync:progress").back();
  EXPECT_EQ(last["status"], "error");
  const std::string detail = last["errorDetail"];
  EXPECT_NE(detail.find("i/o timeout"), std::string::npos) << detail;
  // A later run is not refused as "already in progress" and catches up.
  proxy.StallOn("");
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
}

TEST_F(SyncRunTest, DamagedAnswerIsAnErrorRunAndLosesNothing) {
  struct Case {
    const char* name;
    TcpProxy::LineRewriter rewrite;
  } cases[] = {
      {"256 KiB of garbage",
       [sent = false](const std::string& line) mutable {
         if (sent) return line;
         sent = true;
         std::string junk(256 * 1024, '\0');
         for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
         return junk + line;
       }},
      {"literal of 2^64 + 1 bytes",
       [](const std::string& line) {
         // Replaces the last literal size in an untagged line with one larger than any 64-bit
         // count.
         size_t open = line.rfind('{');
         if (!line.starts_with("* ") || open == std::string::npos) return line;
         return line.substr(0, open) + "{18446744073709551617}\r\n";
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh mailbox, account and proxy, so one case's stored state cannot affect
    // the other.
    TestMailbox box = Populated();
    TcpProxy proxy(DovecotServer::Get().ImapPort());
    const int64_t account = AddAccount(box, "imap", proxy.Port());
    proxy.RewriteOn("UID FETCH", c.rewrite);
    Sync(account);
    auto last = emitter_.Named("sync:progress").back();
    EXPECT_EQ(last["status"], "error") << last.dump();
    EXPECT_EQ(FolderAt(account, "INBOX").uidnext, 0);  // nothing advanced past what was stored

    // Clearing the rewriter lets the next run fetch the same mail intact.
    proxy.RewriteOn("", nullptr);
    Sync(account);
    EXPECT_EQ(emitter_.Statuses().back(), "complete");
    EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
  }
}

TEST_F(SyncRunTest, UnreadableMessageKeepsARowThatTheNextRunFills) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  for (int i = 1; i <= 5; ++i) Deliver(box, "INBOX", MailText(fmt::format("Note {}", i)));
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  // Message 3's data is damaged every time it is sent, framing intact.
  proxy.RewriteOn("UID FETCH", [](const std::string& line) {
    // Inserts "x" right after "RFC822.SIZE ", which is 12 characters long. For example,
    // "RFC822.SIZE 412" becomes "RFC822.SIZE x412", which cannot be read as a number while the
    // line's framing stays unchanged.
    size_t at = line.find("RFC822.SIZE ");
    if (!line.starts_with("* 3 FETCH") || at == std::string::npos) return line;
    return line.substr(0, at + 12) + "x" + line.substr(at + 12);
  });
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  Folder inbox = FolderAt(account, "INBOX");
  // UIDNEXT moves past all five messages, including the damaged one, because its row is kept.
  EXPECT_EQ(inbox.uidnext, 6);
  auto kept = messages_->GetByFolderAndUID(ctx_, inbox.id, 3);
  ASSERT_TRUE(kept) << "the unreadable message must not be skipped";
  // The kept row carries kUnreadableMessageSize in place of a real size.
  EXPECT_EQ(kept->size, kUnreadableMessageSize);
  EXPECT_EQ(Subjects(inbox.id).size(), 5u);

  // Nothing changed on the server, yet the folder is not skipped: the kept row is asked for.
  proxy.RewriteOn("", nullptr);
  Sync(account);
  auto filled = messages_->GetByFolderAndUID(ctx_, inbox.id, 3);
  ASSERT_TRUE(filled);
  // The second run replaces the kept row's contents with message 3's real headers.
  EXPECT_EQ(filled->subject, "Note 3");
  EXPECT_GT(filled->size, 0);
  EXPECT_EQ(Subjects(inbox.id),
            (std::vector<std::string>{"Note 1", "Note 2", "Note 3", "Note 4", "Note 5"}));
}

// The suite's Dovecot in its full form and as a plain IMAP4rev1 server.
class ServerFormTest : public SyncRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerFormTest, ChangesMadeByAnotherClientReachTheStore) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  for (int i = 1; i <= 4; ++i) Deliver(box, "INBOX", MailText(fmt::format("Item {}", i)));
  // The parameter is the IMAP host: either the full server or DovecotServer::kPlainHost, which
  // lacks CONDSTORE, QRESYNC and LIST extensions.
  const int64_t account = AddAccount(box, "imap", 0, "", GetParam());
  Sync(account);
  Folder inbox = FolderAt(account, "INBOX");
  ASSERT_EQ(Subjects(inbox.id).size(), 4u);

  // Another client: expunge Item 2, read and star Item 3, new mail, and a new subscribed folder
  // beside an unsubscribed one.
  ASSERT_TRUE(box.Command("SELECT INBOX"));
  ASSERT_TRUE(box.Command("UID STORE 2 +FLAGS (\\Deleted)"));
  // UID EXPUNGE removes only UID 2, which is Item 2.
  ASSERT_TRUE(box.Command("UID EXPUNGE 2"));
  ASSERT_TRUE(box.Command("UID STORE 3 +FLAGS (\\Seen \\Flagged)"));
  Deliver(box, "INBOX", MailText("Item 5"));
  ASSERT_TRUE(box.CreateFolder("Later"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Later"));
  Deliver(box, "Later", MailText("Kept for later"));
  ASSERT_TRUE(box.CreateFolder("Elsewhere"));
  Sync(account);

  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  // Item 2's row must be gone after the other client's expunge.
  EXPECT_FALSE(messages_->GetByFolderAndUID(ctx_, inbox.id, 2)) << "expunged elsewhere";
  auto third = messages_->GetByFolderAndUID(ctx_, inbox.id, 3);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->is_read);
  EXPECT_TRUE(third->is_starred);
  EXPECT_TRUE(messages_->GetByFolderAndUID(ctx_, inbox.id, 5));
  EXPECT_TRUE(FolderAt(account, "Later").is_visible);
  EXPECT_EQ(Subjects(FolderAt(account, "Later").id), std::vector<std::string>{"Kept for later"});
  // Elsewhere was created but never subscribed, so its stored folder is hidden.
  EXPECT_FALSE(FolderAt(account, "Elsewhere").is_visible);

  // Nothing changed since: the store stays as it is.
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id),
            (std::vector<std::string>{"Item 1", "Item 3", "Item 4", "Item 5"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerFormTest,
                         ::testing::Values("127.0.0.1", DovecotServer::kPlainHost),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Full" : "Plain");
                         });

TEST_F(SyncRunTest, ServerGoingAwayEndsTheRunWithAnErrorAndTheStoreCatchesUpLater) {
  TestMailbox box = Populated();
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  // The proxy closes the connection on the first UID FETCH, and Cuts counts how many times it did.
  proxy.CutOn("UID FETCH");
  Sync(account);

  EXPECT_EQ(proxy.Cuts(), 1);
  auto last = emitter_.Named("sync:progress").back();
  EXPECT_EQ(last["status"], "error");
  EXPECT_EQ(last["message"], "Sync failed");
  const std::string detail = last["errorDetail"];
  // The detail starts with the step that failed, here the message sync.
  EXPECT_TRUE(detail.starts_with("sync messages: ")) << detail;
  EXPECT_NE(detail.find("connection closed"), std::string::npos) << detail;
  EXPECT_TRUE(log_.Has("sync failed"));
  // Folders were discovered; no folder state moved, so nothing is skipped next time.
  Folder inbox = FolderAt(account, "INBOX");
  EXPECT_TRUE(MessagesIn(inbox.id).empty());
  // A zero UIDNEXT and modseq leave the folder looking unsynced, so the next run fetches it rather
  // than skipping it.
  EXPECT_EQ(inbox.uidnext, 0);
  EXPECT_EQ(inbox.highest_modseq, 0);

  proxy.CutOn("");
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  EXPECT_EQ(Subjects(FolderAt(account, "INBOX").id).size(), 3u);
  EXPECT_EQ(Subjects(FolderAt(account, "Work").id), std::vector<std::string>{"Task"});
}

TEST_F(SyncRunTest, EarlyFailuresEndInAnErrorStep) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  // A wrong password makes the login fail at the connect step.
  const int64_t wrong = AddAccount(box, "imap", 0, "not-the-password");
  Sync(wrong);
  EXPECT_EQ(emitter_.Statuses(), (Statuses{"connecting", "error"}));
  auto error = emitter_.Named("sync:progress").back();
  const std::string detail = error["errorDetail"];
  EXPECT_TRUE(detail.starts_with("connect: ")) << detail;
  EXPECT_NE(detail.find("authentication failed"), std::string::npos) << detail;
  // An authentication failure carries no errorType; only the OAuth case below sets one.
  EXPECT_FALSE(error.contains("errorType"));
  EXPECT_EQ(service_->GetSyncStatus(wrong).error_detail, detail);
  // No logged line may contain the password that was tried.
  for (const auto& line : log_.Lines())
    EXPECT_EQ(line.dump().find("not-the-password"), std::string::npos);

  // An id with no account fails when the run loads the account.
  Sync(999);
  EXPECT_EQ(emitter_.Named("sync:progress").back()["errorDetail"], "get account: account not found");

  // An OAuth account whose refresh token was revoked.
  TestMailbox other = DovecotServer::Get().NewMailbox();
  const int64_t oauth = AddAccount(other);
  auto account = accounts_->GetByID(ctx_, oauth);
  ASSERT_TRUE(account);
  // Switching the stored account to oauth2 makes the run get its credential from the OAuth source
  // set below.
  account->auth_method = "oauth2";
  account->oauth_provider = "gmail";
  ASSERT_TRUE(accounts_->Update(ctx_, *account));
  FailingOAuth failing;
  service_->SetOAuthService(&failing);
  Sync(oauth);
  auto expired = emitter_.Named("sync:progress").back();
  EXPECT_EQ(expired["status"], "error");
  EXPECT_EQ(expired["errorType"], "oauth_expired");
  EXPECT_TRUE(std::string(expired["errorDetail"]).starts_with("get credential: "));
}

TEST_F(SyncRunTest, OneRunPerAccountAtATime) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  Deliver(box, "INBOX", MailText("Hello"));
  const int64_t account = AddAccount(box);
  EXPECT_EQ(service_->GetSyncStatus(account).status, "idle");
  // With no run started, StopSync fails with this message.
  EXPECT_EQ(service_->StopSync(account).error().Text(),
            fmt::format("no active sync for account {}", account));

  Status second;
  // The hook fires on the sync thread as the first run connects, so this second start is tried
  // while that run is still active.
  emitter_.SetHook([&](std::string_view name, const nlohmann::json& p) {
    if (name == "sync:progress" && p["status"] == "connecting")
      second = service_->SyncAccount(ctx_, account);
  });
  ASSERT_TRUE(service_->SyncAccount(ctx_, account));
  ASSERT_TRUE(emitter_.WaitForRunEnd(account));
  emitter_.SetHook(nullptr);
  // The second start is refused, while the first run still completes.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), fmt::format("sync already in progress for account {}", account));
  EXPECT_EQ(emitter_.Statuses().back(), "complete");

  // Once the run has returned, the next start is accepted.
  service_->WaitForRuns();
  emitter_.Clear();
  ASSERT_TRUE(service_->SyncAccount(ctx_, account));
  ASSERT_TRUE(emitter_.WaitForRunEnd(account));
}

TEST_F(SyncRunTest, SyncAllStartsEveryEnabledAccount) {
  TestMailbox a = DovecotServer::Get().NewMailbox();
  TestMailbox b = DovecotServer::Get().NewMailbox();
  Deliver(a, "INBOX", MailText("For a"));
  Deliver(b, "INBOX", MailText("For b"));
  const int64_t first = AddAccount(a);
  const int64_t disabled = AddAccount(b);
  auto account = accounts_->GetByID(ctx_, disabled);
  ASSERT_TRUE(account);
  // SyncAllAccounts leaves disabled accounts out, so this one is expected to stay idle.
  account->is_enabled = false;
  ASSERT_TRUE(accounts_->Update(ctx_, *account));

  // This starts the runs without waiting for them; the test then waits only for the enabled
  // account's run to end.
  ASSERT_TRUE(service_->SyncAllAccounts(ctx_));
  ASSERT_TRUE(emitter_.WaitForRunEnd(first));
  EXPECT_EQ(Subjects(FolderAt(first, "INBOX").id), std::vector<std::string>{"For a"});
  EXPECT_EQ(service_->GetSyncStatus(disabled).status, "idle");
}

TEST_F(SyncRunTest, Pop3AccountSyncsItsInbox) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  Deliver(box, "INBOX", MailText("One"));
  Deliver(box, "INBOX", MailText("Two"));
  const int64_t account = AddAccount(box, "pop3");
  Sync(account);
  EXPECT_EQ(emitter_.Statuses().back(), "complete");
  auto folders = folders_->ListByAccount(ctx_, account);
  ASSERT_TRUE(folders);
  // A POP3 account gets exactly one folder, INBOX.
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].full_path, "INBOX");
  EXPECT_EQ((*folders)[0].folder_type, "inbox");
  EXPECT_EQ(Subjects((*folders)[0].id), (std::vector<std::string>{"One", "Two"}));

  Deliver(box, "INBOX", MailText("Three"));
  Deliver(box, "INBOX", MailText("Four"));
  Sync(account);
  std::vector<int64_t> uids;
  for (const Message& m : MessagesIn((*folders)[0].id)) uids.push_back(m.uid);
  std::sort(uids.begin(), uids.end());
  // UIDs follow arrival order across runs: the two earlier messages keep 1 and 2, and the new ones
  // get 3 and 4.
  EXPECT_EQ(uids, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Subjects((*folders)[0].id), (std::vector<std::string>{"Four", "One", "Three", "Two"}));
}

TEST_F(SyncRunTest, HandsTheOpenConnectionToThePrefetcherForRecentInboxMail) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  // RecentDate makes this mail recent; "Ancient" keeps MailText's default date.
  Deliver(box, "INBOX", MailText("Recent", "Ann <ann@example.com>", RecentDate()));
  Deliver(box, "INBOX", MailText("Ancient"));  // 2006: too old to prefetch
  const int64_t account = AddAccount(box);
  FakePrefetcher prefetcher;
  service_->SetBodyPrefetcher(&prefetcher);
  Sync(account);

  ASSERT_TRUE(prefetcher.client);
  EXPECT_EQ(prefetcher.account, account);
  // Only the recent inbox message is queued for prefetch.
  ASSERT_EQ(prefetcher.ids.size(), 1u);
  auto recent = messages_->GetByID(ctx_, prefetcher.ids[0]);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->subject, "Recent");
  // The connection is still open and signed in: the prefetcher can use it as it is.
  auto body = prefetcher.client->FetchBody(ctx_, "INBOX", static_cast<uint32_t>(recent->uid));
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_NE(body->text_body.find("Hello."), std::string::npos);
  // The test owns the handed-over connection, so it closes it.
  EXPECT_TRUE(prefetcher.client->Disconnect());
}

TEST_F(SyncRunTest, ReplyEndsTheSnoozeAndFollowUpOfItsThread) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  // A fixed Message-ID lets the reply below point at this sent message through In-Reply-To.
  Deliver(box, "Sent", MailText("Question", "Ada <ada@example.test>", "",
                                "<question@example.test>"), {"\\Seen"});
  const int64_t account = AddAccount(box);
  Sync(account);
  Folder sent = FolderAt(account, "Sent");
  std::vector<Message> rows = MessagesIn(sent.id);
  ASSERT_EQ(rows.size(), 1u);
  const int64_t question = rows[0].id;
  // Both times are a day ahead, so only the reply, not the passing of time, can end them.
  ASSERT_TRUE(messages_->SetSnooze(ctx_, question, Now() + std::chrono::hours(24)));
  ASSERT_TRUE(messages_->SetFollowUpReminder(ctx_, question, Now() + std::chrono::hours(24)));

  Deliver(box, "INBOX", MailText("Re: Question", "Bob <bob@example.org>",
                                 "In-Reply-To: <question@example.test>\r\n"));
  Sync(account);
  Folder inbox = FolderAt(account, "INBOX");
  auto snooze = emitter_.Named("snooze:expired");
  ASSERT_EQ(snooze.size(), 1u);
  // The expired snooze is reported with the question's id and the inbox's folder id.
  EXPECT_EQ(snooze[0]["messageIds"], nlohmann::json::array({question}));
  EXPECT_EQ(snooze[0]["folderIds"], nlohmann::json::array({inbox.id}));
  auto followup = emitter_.Named("followup:cancelled");
  ASSERT_EQ(followup.size(), 1u);
  EXPECT_EQ(followup[0]["messageIds"], nlohmann::json::array({question}));
  auto after = messages_->GetByID(ctx_, question);
  ASSERT_TRUE(after);
  // The reply has cleared both the snooze time and the follow-up reminder on the stored row.
  EXPECT_FALSE(after->snoozed_until);
  EXPECT_FALSE(after->followup_remind_at);
}

}  // namespace
}  // namespace nimbra::testing
