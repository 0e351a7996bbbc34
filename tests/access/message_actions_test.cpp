// The user's changes against the real Dovecot: shown in the store at once, on the server after
// the push, kept through a server that is away or a program that was killed, and never undone by
// a sync while they wait.
#include <algorithm>

#include "access/access_fixture.h"
#include "backend/services/message_sync.h"
#include "support/tcp_proxy.h"

namespace nimbra::testing {
namespace {

class MessageActionsTest : public AccessTest {
 protected:
  // A mailbox with two INBOX messages and a "Work" folder, synced; `port` routes IMAP.
  int64_t Setup(int port = 0) {
    box_ = DovecotServer::Get().NewMailbox();
    EXPECT_TRUE(box_.CreateFolder("Work"));
    EXPECT_TRUE(box_.Command("SUBSCRIBE Work"));  // unsubscribed folders are not synchronised
    Deliver(box_, "INBOX", MailText("one"));
    Deliver(box_, "INBOX", MailText("two"));
    const int64_t account = AddAccount(box_, "imap", port);
    Sync(account);
    inbox_ = FolderAt(account, "INBOX");
    work_ = FolderAt(account, "Work");
    return account;
  }
  Message BySubject(int64_t folder_id, const std::string& subject) {
    for (const Message& m : MessagesIn(folder_id))
      if (m.subject == subject) return m;
    ADD_FAILURE() << "no message " << subject;
    return {};
  }
  static const MessageEnvelope* ServerBySubject(const std::vector<MessageEnvelope>& list,
                                                const std::string& subject) {
    for (const MessageEnvelope& e : list)
      if (e.subject == subject) return &e;
    return nullptr;
  }

  TestMailbox box_;
  Folder inbox_, work_;
};

TEST_F(MessageActionsTest, FlagsAndMovesShowAtOnceAndReachTheServer) {
  const int64_t account = Setup();
  const Message one = BySubject(inbox_.id, "one");
  const Message two = BySubject(inbox_.id, "two");

  ASSERT_TRUE(actions_->UpdateMessageFlags(ctx_, one.id, {.is_read = true, .is_starred = true}));
  auto local = messages_->GetByID(ctx_, one.id);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->is_read);
  EXPECT_EQ(FolderAt(account, "INBOX").unread_count, 1);

  emitter_.Clear();
  ASSERT_TRUE(actions_->MoveToFolder(ctx_, two.id, work_.id));
  // The destination shows it at once, as a placeholder.
  auto moved = MessagesIn(work_.id);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].id, two.id);
  EXPECT_EQ(moved[0].uid, -two.id);
  EXPECT_EQ(emitter_.Named("messages:updated"),
            (std::vector<nlohmann::json>{nlohmann::json{{"folderId", inbox_.id}},
                                         nlohmann::json{{"folderId", work_.id}}}));

  // Moving it where it already is changes nothing and says nothing.
  emitter_.Clear();
  ASSERT_TRUE(actions_->MoveToFolder(ctx_, two.id, work_.id));
  EXPECT_TRUE(emitter_.Events().empty());

  pending_->WaitIdle();
  EXPECT_TRUE(Pending(account).empty());
  const auto server_inbox = ServerMessages(box_, "INBOX");
  const MessageEnvelope* server_one = ServerBySubject(server_inbox, "one");
  ASSERT_NE(server_one, nullptr);
  EXPECT_TRUE(server_one->flags.is_read);
  EXPECT_TRUE(server_one->flags.is_starred);
  EXPECT_EQ(ServerBySubject(server_inbox, "two"), nullptr);
  ASSERT_NE(ServerBySubject(ServerMessages(box_, "Work"), "two"), nullptr);

  // The next sync brings the server's copy with its real UID; the placeholder is gone.
  Sync(account);
  auto synced = MessagesIn(work_.id);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].subject, "two");
  EXPECT_GT(synced[0].uid, 0);
  EXPECT_EQ(Subjects(inbox_.id), std::vector<std::string>{"one"});
  EXPECT_TRUE(BySubject(inbox_.id, "one").is_read);
}

TEST_F(MessageActionsTest, MovesAcrossAccountsAreRefused) {
  const int64_t account = Setup();
  (void)account;
  auto other_box = DovecotServer::Get().NewMailbox();
  const int64_t other = AddAccount(other_box);
  Sync(other);
  auto refused =
      actions_->MoveToFolder(ctx_, BySubject(inbox_.id, "one").id, FolderAt(other, "INBOX").id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "cannot move message across accounts");
}

TEST_F(MessageActionsTest, EmptyingTrashExpungesOnTheServer) {
  const int64_t account = Setup();
  for (const char* s : {"t1", "t2", "t3"}) Deliver(box_, "Trash", MailText(s));
  Sync(account);
  const Folder trash = FolderAt(account, "Trash");
  ASSERT_EQ(MessagesIn(trash.id).size(), 3u);

  ASSERT_TRUE(actions_->EmptyFolder(ctx_, trash.id));
  EXPECT_TRUE(MessagesIn(trash.id).empty());
  EXPECT_EQ(FolderAt(account, "Trash").message_count, 0);
  pending_->WaitIdle();
  EXPECT_TRUE(ServerMessages(box_, "Trash").empty());
  EXPECT_EQ(ServerMessages(box_, "INBOX").size(), 2u) << "only the trash is expunged";
}

TEST_F(MessageActionsTest, ChangesMadeWhileTheServerIsAwaySurviveTheNextSync) {
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = Setup(proxy.Port());
  const Message one = BySubject(inbox_.id, "one");
  const Message two = BySubject(inbox_.id, "two");

  // The server goes away the moment a push reaches it.
  proxy.CutOn("UID ");
  ASSERT_TRUE(actions_->UpdateMessageFlags(ctx_, one.id, {.is_read = true}));
  ASSERT_TRUE(actions_->MoveToFolder(ctx_, two.id, work_.id));
  pending_->WaitIdle();
  EXPECT_GE(proxy.Cuts(), 1);
  auto waiting = Pending(account);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].kind, PendingKind::Flags);
  EXPECT_EQ(waiting[1].kind, PendingKind::Move);
  EXPECT_GE(waiting[0].attempts, 1);
  const auto before = ServerMessages(box_, "INBOX");
  ASSERT_NE(ServerBySubject(before, "one"), nullptr);
  EXPECT_FALSE(ServerBySubject(before, "one")->flags.is_read);

  // Back again: the sync replays both before it reads anything, and nothing is undone.
  proxy.CutOn("");
  Sync(account);
  EXPECT_TRUE(Pending(account).empty());
  EXPECT_TRUE(BySubject(inbox_.id, "one").is_read);
  EXPECT_EQ(Subjects(inbox_.id), std::vector<std::string>{"one"});
  auto in_work = MessagesIn(work_.id);
  ASSERT_EQ(in_work.size(), 1u);
  EXPECT_GT(in_work[0].uid, 0);
  const auto server_inbox = ServerMessages(box_, "INBOX");
  ASSERT_EQ(server_inbox.size(), 1u);
  EXPECT_TRUE(server_inbox[0].flags.is_read);
  EXPECT_EQ(ServerMessages(box_, "Work").size(), 1u);
}

TEST_F(MessageActionsTest, AChangePendingWhenTheProgramDiesIsReplayedAfterRestart) {
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = Setup(proxy.Port());
  const Message one = BySubject(inbox_.id, "one");
  proxy.CutOn("UID ");
  ASSERT_TRUE(actions_->UpdateMessageFlags(ctx_, one.id, {.is_starred = true}));
  pending_->WaitIdle();
  ASSERT_EQ(Pending(account).size(), 1u);

  // Everything goes; only the database file stays. Then a new program over the same file.
  Unwire();
  service_.reset();
  attachments_.reset();
  messages_.reset();
  folders_.reset();
  accounts_.reset();
  db_.reset();
  proxy.CutOn("");
  SyncTest::SetUp();
  Wire();

  Sync(account);
  EXPECT_TRUE(Pending(account).empty());
  const auto after = ServerMessages(box_, "INBOX");
  ASSERT_NE(ServerBySubject(after, "one"), nullptr);
  EXPECT_TRUE(ServerBySubject(after, "one")->flags.is_starred);
  EXPECT_TRUE(BySubject(FolderAt(account, "INBOX").id, "one").is_starred);
}

TEST_F(MessageActionsTest, ASyncKeepsLocalFlagsThatAreStillPending) {
  // The full server reports the changed flags through CONDSTORE; the plain one (no CONDSTORE,
  // no QRESYNC) through the flag listing of the stored UIDs.
  for (const char* host : {"127.0.0.1", DovecotServer::kPlainHost}) {
    SCOPED_TRACE(host);
    const int64_t account = Setup();
    const Message one = BySubject(inbox_.id, "one");
    // Read here, not yet pushed; meanwhile another client stars it on the server.
    ASSERT_TRUE(messages_->UpdateFlags(ctx_, one.id, {.is_read = true}));
    PendingChange change{.account_id = account,
                         .message_id = one.id,
                         .kind = PendingKind::Flags,
                         .folder_path = "INBOX",
                         .uids = {one.uid},
                         .is_read = true};
    ASSERT_TRUE(pending_repo_->Create(ctx_, change));
    ASSERT_TRUE(box_.Command("SELECT INBOX"));
    ASSERT_TRUE(
        box_.Command("UID STORE " + std::to_string(one.uid) + " +FLAGS.SILENT (\\Flagged)"));

    // The folder's synchronisation alone (no replay first): the server's changed flags must not
    // turn the message unread again.
    IMAPClient client;
    ConnectionConfig config = box_.ImapConfig();
    config.host = host;
    ASSERT_TRUE(client.Connect(ctx_, config));
    auto acc = accounts_->GetByID(ctx_, account);
    ASSERT_TRUE(acc);
    const Folder inbox = FolderAt(account, "INBOX");
    MessageSync sync(*folders_, *messages_, emitter_, *log_.logger(), {.pending = pending_.get()});
    auto synced = sync.SyncFolder(ctx_, *acc, inbox, client, client.SupportsCondStore(),
                                  inbox.highest_modseq);
    (void)client.Disconnect();
    ASSERT_TRUE(synced) << synced.error().Text();
    EXPECT_TRUE(BySubject(inbox.id, "one").is_read);
    EXPECT_EQ(MessagesIn(inbox.id).size(), 2u);
  }
}

TEST_F(MessageActionsTest, AChangeTheServerCanNeverApplyIsDropped) {
  const int64_t account = Setup();
  Folder local_only{.account_id = account, .name = "Nowhere", .full_path = "Nowhere"};
  ASSERT_TRUE(folders_->Create(ctx_, local_only));
  ASSERT_TRUE(actions_->MoveToFolder(ctx_, BySubject(inbox_.id, "one").id, local_only.id));
  pending_->WaitIdle();
  EXPECT_TRUE(Pending(account).empty());
  const auto messages = log_.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "pending change: server refused it for good, dropped"),
            messages.end());
  EXPECT_EQ(ServerMessages(box_, "INBOX").size(), 2u);
}

TEST_F(MessageActionsTest, MarkingAFolderReadReachesTheServer) {
  const int64_t account = Setup();
  emitter_.Clear();
  ASSERT_TRUE(actions_->MarkFolderAsRead(ctx_, inbox_.id));
  EXPECT_EQ(FolderAt(account, "INBOX").unread_count, 0);
  EXPECT_EQ(emitter_.Named("messages:updated"),
            (std::vector<nlohmann::json>{nlohmann::json{{"folderId", inbox_.id}}}));
  pending_->WaitIdle();
  for (const MessageEnvelope& e : ServerMessages(box_, "INBOX")) EXPECT_TRUE(e.flags.is_read);

  // Nothing unread any more: nothing changes, nothing is said.
  emitter_.Clear();
  ASSERT_TRUE(actions_->MarkFolderAsRead(ctx_, inbox_.id));
  EXPECT_TRUE(emitter_.Events().empty());
}

TEST_F(MessageActionsTest, TrashAndSpamMovesLandInTheRoleFolders) {
  const int64_t account = Setup();
  ASSERT_TRUE(actions_->MoveToTrash(ctx_, BySubject(inbox_.id, "one").id));
  ASSERT_TRUE(actions_->MoveToSpam(ctx_, BySubject(inbox_.id, "two").id));
  pending_->WaitIdle();
  EXPECT_TRUE(Pending(account).empty());
  EXPECT_NE(ServerBySubject(ServerMessages(box_, "Trash"), "one"), nullptr);
  EXPECT_NE(ServerBySubject(ServerMessages(box_, "Junk"), "two"), nullptr);
  EXPECT_TRUE(ServerMessages(box_, "INBOX").empty());

  // And back to the inbox from spam.
  Sync(account);
  ASSERT_TRUE(actions_->MoveToInbox(ctx_, BySubject(FolderAt(account, "Junk").id, "two").id));
  pending_->WaitIdle();
  EXPECT_NE(ServerBySubject(ServerMessages(box_, "INBOX"), "two"), nullptr);
}

}  // namespace
}  // namespace nimbra::testing
