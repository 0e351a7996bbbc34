// The folder operations of the user interface over a synced Dovecot account, and what folder
// discovery does with folders that appear, vanish, duplicate a system role or are internal.
#include <SQLiteCpp/Database.h>

#include "backend/mailclient/imap_client.h"
#include "backend/repository/errors.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

// Adds two helpers to the sync fixture: a subscription check made against the server itself, and
// raw SQL run on the store.
class FolderOpsTest : public SyncTest {
 protected:
  // Whether the server lists the folder as subscribed, asked over a connection of its own.
  static bool Subscribed(const TestMailbox& box, const std::string& path) {
    // A fresh client, not the service's, so the answer comes from the server. Failures are
    // recorded with EXPECT rather than ASSERT, because the helper must return a value.
    IMAPClient client;
    EXPECT_TRUE(client.Connect(Context(), box.ImapConfig()));
    auto folders = client.ListFolders(Context());
    EXPECT_TRUE(folders);
    (void)client.Disconnect();
    // value_or gives an empty list when listing failed, so the loop finds nothing and the folder
    // is reported as not listed, with a failure.
    for (const FolderInfo& f : folders.value_or(std::vector<FolderInfo>{}))
      if (f.full_path == path) return f.subscribed;
    ADD_FAILURE() << path << " not listed";
    return false;
  }

  void Exec(const std::string& sql) {
    // An ASSERT inside a void helper only leaves the helper, so the calling test keeps running
    // after a failed statement.
    auto done = db_->With([&](SQLite::Database& c) { c.exec(sql); });
    ASSERT_TRUE(done) << done.error().Text();
  }
};

TEST_F(FolderOpsTest, ListAndGetCountStoredMailAndLeaveBulkOutsideJunkAndTrash) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  Deliver(box, "INBOX", MailText("Personal"));
  Deliver(box, "INBOX", MailText("Newsletter"));
  Deliver(box, "INBOX", MailText("Read newsletter"), {"\\Seen"});
  Deliver(box, "Junk", MailText("Spam offer"));
  const int64_t account = AddAccount(box);
  Sync(account);
  // Marks both newsletters and the spam as bulk mail directly in the store, giving the counts
  // below something to leave out.
  Exec("UPDATE messages SET category = 2, split_id = -1 WHERE subject LIKE '%ewsletter' "
       "OR subject = 'Spam offer'");

  auto folders = service_->ListFolders(ctx_, account);
  ASSERT_TRUE(folders) << folders.error().Text();
  std::vector<std::string> paths;
  for (const FolderDTO& f : *folders) paths.push_back(f.full_path);
  // The order follows the role sort order: inbox 0, drafts 1, sent 2, junk 4, trash 5.
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Junk", "Trash"}));
  const FolderDTO& inbox = (*folders)[0];
  // INBOX has three rows, two of them bulk. Only Personal is counted, and it is unread, so the
  // counts are 1 and 1.
  EXPECT_EQ(inbox.message_count, 1);  // two of three are bulk mail
  EXPECT_EQ(inbox.unread_count, 1);
  EXPECT_EQ((*folders)[3].message_count, 1);  // junk shows its bulk mail
  EXPECT_EQ((*folders)[3].unread_count, 1);

  auto got = service_->GetFolder(ctx_, inbox.id);
  ASSERT_TRUE(got);
  // Without the subtraction, INBOX counts all three rows. Two are unread: Personal and Newsletter,
  // which was delivered without \Seen.
  EXPECT_EQ(got->message_count, 3);  // no bulk subtraction for a single folder
  EXPECT_EQ(got->unread_count, 2);
  EXPECT_EQ(got->folder_type, "inbox");
  // An unknown folder id is ErrNotFound. An unknown account, by contrast, gives an empty list and
  // not an error.
  EXPECT_TRUE(is(service_->GetFolder(ctx_, 99999).error(), ErrNotFound));
  auto none = service_->ListFolders(ctx_, 4242);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FolderOpsTest, RefreshFindsNewFoldersWhoseMailTheNextSyncFetches) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddAccount(box);
  Sync(account);
  ASSERT_TRUE(box.CreateFolder("Receipts"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Receipts"));
  Deliver(box, "Receipts", MailText("Receipt 1"));
  // Cleared so that the emitter checks below count only what the refresh emits.
  emitter_.Clear();

  auto refreshed = service_->RefreshFolderList(ctx_, account);
  ASSERT_TRUE(refreshed) << refreshed.error().Text();
  auto receipts = std::find_if(refreshed->begin(), refreshed->end(),
                               [](const FolderDTO& f) { return f.full_path == "Receipts"; });
  ASSERT_NE(receipts, refreshed->end());
  EXPECT_TRUE(receipts->is_visible);
  EXPECT_EQ(receipts->message_count, 0);  // no messages are synchronised by a refresh
  EXPECT_EQ(emitter_.Named("folders:updated").size(), 1u);
  // The refresh emits a single folders:updated event and no progress events.
  EXPECT_TRUE(emitter_.Named("sync:progress").empty());

  Sync(account);
  EXPECT_EQ(Subjects(receipts->id), std::vector<std::string>{"Receipt 1"});

  keychain_.FailGet(Error("keychain locked"));
  auto failed = service_->RefreshFolderList(ctx_, account);
  ASSERT_FALSE(failed);
  // The keychain's own message comes back under two prefixes, first the password lookup and then
  // the credential lookup.
  EXPECT_EQ(failed.error().Text(), "get credential: get password: keychain locked");
}

TEST_F(FolderOpsTest, VisibilityFollowsTheUserAndTheServerSubscription) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Later"));
  Deliver(box, "Later", MailText("Someday"));
  const int64_t account = AddAccount(box);
  Sync(account);
  Folder later = FolderAt(account, "Later");
  // Syncing the folder's messages follows visibility: a hidden folder has its row stored but no
  // messages.
  ASSERT_FALSE(later.is_visible);  // new, "normal" and unsubscribed
  EXPECT_TRUE(MessagesIn(later.id).empty());
  emitter_.Clear();

  ASSERT_TRUE(service_->SetFolderVisible(ctx_, later.id, true));
  EXPECT_TRUE(FolderAt(account, "Later").is_visible);
  // Making a folder visible also subscribes it on the server, and hiding it unsubscribes it.
  EXPECT_TRUE(Subscribed(box, "Later"));
  ASSERT_EQ(emitter_.Named("folders:updated").size(), 1u);
  EXPECT_EQ(emitter_.Named("folders:updated")[0]["accountId"], account);
  Sync(account);
  EXPECT_EQ(Subjects(later.id), std::vector<std::string>{"Someday"});

  ASSERT_TRUE(service_->SetFolderVisible(ctx_, later.id, false));
  EXPECT_FALSE(FolderAt(account, "Later").is_visible);
  EXPECT_FALSE(Subscribed(box, "Later"));
  Sync(account);
  EXPECT_FALSE(FolderAt(account, "Later").is_visible);  // discovery keeps the user's choice

  // The server cannot be reached: the local choice still stands.
  keychain_.FailGet(Error("keychain locked"));
  ASSERT_TRUE(service_->SetFolderVisible(ctx_, later.id, true));
  EXPECT_TRUE(FolderAt(account, "Later").is_visible);
  // The credential failure is only logged. SetFolderVisible still reports success, having applied
  // the local change.
  EXPECT_TRUE(log_.Has("get credential for subscription failed"));

  // The error text for an unknown folder id is pinned exactly as the service produces it.
  EXPECT_EQ(service_->SetFolderVisible(ctx_, 99999, true).error().Text(),
            "get folder: account not found");
}

TEST_F(FolderOpsTest, FolderTypeIsValidatedAndKeptUniquePerAccount) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Outbox"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Outbox"));
  const int64_t account = AddAccount(box);
  Sync(account);
  const Folder outbox = FolderAt(account, "Outbox");
  const Folder sent = FolderAt(account, "Sent");
  emitter_.Clear();

  // Both rejections happen before anything is stored or emitted, which the empty event list
  // confirms.
  EXPECT_EQ(service_->UpdateFolderType(ctx_, outbox.id, "spam").error().Text(),
            "invalid folder type: \"spam\"");
  EXPECT_EQ(service_->UpdateFolderType(ctx_, 99999, "sent").error().Text(),
            "get folder: account not found");
  EXPECT_TRUE(emitter_.Events().empty());

  ASSERT_TRUE(service_->UpdateFolderType(ctx_, outbox.id, "sent"));
  EXPECT_EQ(FolderAt(account, "Outbox").folder_type, "sent");
  // A role that is not "normal" is unique per account: giving it to Outbox moves Sent down to
  // "normal", and a single folders:updated event is emitted.
  EXPECT_EQ(FolderAt(account, "Sent").folder_type, "normal");
  EXPECT_EQ(emitter_.Named("folders:updated").size(), 1u);

  ASSERT_TRUE(service_->UpdateFolderType(ctx_, sent.id, "normal"));
  EXPECT_EQ(FolderAt(account, "Outbox").folder_type, "sent");  // "normal" clears nothing

  Sync(account);  // detection sets the roles again
  EXPECT_EQ(FolderAt(account, "Sent").folder_type, "sent");
  EXPECT_EQ(FolderAt(account, "Outbox").folder_type, "normal");
}

TEST_F(FolderOpsTest, DiscoveryDedupsAndRemovesVanishedAndInternalFolders) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  // A second folder of the sent role is created without the \Sent attribute, so the top-level Sent
  // outranks it in dedup.
  ASSERT_TRUE(box.CreateFolder("INBOX/Sent"));   // a second "sent" without the attribute
  ASSERT_TRUE(box.CreateFolder("Old"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Old"));
  Deliver(box, "Old", MailText("Going away"));
  const int64_t account = AddAccount(box);
  Sync(account);

  EXPECT_FALSE(FolderAt(account, "INBOX/Sent").is_visible);
  // The losing duplicate keeps its detected role and is only hidden.
  EXPECT_EQ(FolderAt(account, "INBOX/Sent").folder_type, "sent");
  EXPECT_TRUE(FolderAt(account, "Sent").is_visible);
  EXPECT_TRUE(log_.Has("dedup: hidden duplicate system folder"));
  const Folder old = FolderAt(account, "Old");
  ASSERT_EQ(MessagesIn(old.id).size(), 1u);

  // A folder left over from an older version that stored an internal one.
  Folder internal{.account_id = account, .name = "x", .full_path = "INBOX/mail.virtual.x"};
  // This folder is created only in the store. Its path is an internal one under IsInternalFolder,
  // so discovery drops it even though the server was never asked about it.
  ASSERT_TRUE(folders_->Create(ctx_, internal));
  ASSERT_TRUE(box.Command("DELETE Old"));
  Sync(account);
  // Old was deleted on the server, so the next sync removes its row, the internal row, and Old's
  // stored message with them.
  EXPECT_TRUE(is(folders_->GetByID(ctx_, old.id).error(), ErrNotFound));
  EXPECT_TRUE(is(folders_->GetByID(ctx_, internal.id).error(), ErrNotFound));
  EXPECT_TRUE(is(messages_->GetByFolderAndUID(ctx_, old.id, 1).error(), ErrNotFound));
  EXPECT_TRUE(log_.Has("removing folder"));
}

}  // namespace
}  // namespace nimbra::testing
