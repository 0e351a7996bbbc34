// Message synchronisation over a server without CONDSTORE whose UIDs were reset, and the
// reconciliation of flags and expunges around local placeholders: states the suite's Dovecot
// cannot be brought into on demand, so a scripted client stands in.
#include "backend/services/message_sync.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

// Answers FetchEnvelopes from a script and records what it was asked; nothing else is used.
class ScriptedClient : public MailClient {
 public:
  Status Connect(const Context&, const ConnectionConfig&) override { return {}; }
  Status Disconnect() override { return {}; }
  bool IsConnected() const override { return true; }
  Result<std::vector<FolderInfo>> ListFolders(const Context&) override { return No(); }
  Result<FolderStatus> GetFolderStatus(const Context&, std::string_view) override { return No(); }
  // Records since_uid and the CONDSTORE changed_since (0 when no options are given), then returns
  // the script with every UID at or below since_uid removed, except the script's last envelope.
  Result<FetchEnvelopesResult> FetchEnvelopes(
      const Context&, std::string_view, uint32_t since_uid,
      const std::optional<FetchEnvelopesOptions>& options) override {
    asked_since.push_back(since_uid);
    asked_changed_since.push_back(options ? options->changed_since : 0);
    FetchEnvelopesResult out = answer;
    std::erase_if(out.envelopes, [&](const MessageEnvelope& e) {
      // Like IMAP, the highest message comes back even when it is not above since_uid.
      return e.uid <= since_uid && e.uid != answer.envelopes.back().uid;
    });
    return out;
  }
  Result<MessageBody> FetchBody(const Context&, std::string_view, uint32_t) override { return No(); }
  // Records the UID the listing runs through and returns the scripted snapshot as it is, whatever
  // that UID was.
  Result<FlagSnapshot> FetchFlags(const Context&, std::string_view, uint32_t last_uid) override {
    asked_flags_through.push_back(last_uid);
    return snapshot;
  }
  Status SetFlags(const Context&, std::string_view, uint32_t, const MessageFlags&) override {
    return No();
  }
  Status AddKeyword(const Context&, std::string_view, uint32_t, std::string_view) override {
    return No();
  }
  Status RemoveKeyword(const Context&, std::string_view, uint32_t, std::string_view) override {
    return No();
  }
  Status MoveMessage(const Context&, std::string_view, uint32_t, std::string_view) override {
    return No();
  }
  Status MoveMessages(const Context&, std::string_view, const std::vector<uint32_t>&,
                      std::string_view) override {
    return No();
  }
  Status DeleteMessages(const Context&, std::string_view, const std::vector<uint32_t>&) override {
    return No();
  }
  Status MarkAllAsRead(const Context&, std::string_view) override { return No(); }
  Status MarkMessagesAsRead(const Context&, std::string_view,
                            const std::vector<uint32_t>&) override {
    return No();
  }
  Status Subscribe(const Context&, std::string_view) override { return No(); }
  Status Unsubscribe(const Context&, std::string_view) override { return No(); }
  // Reporting no CONDSTORE makes the sync read flags and expunges from the full FetchFlags
  // listing.
  bool SupportsCondStore() const override { return false; }
  bool SupportsFlags() const override { return true; }
  bool SupportsFolders() const override { return true; }

  // Public, so that a test can set the answers and read back what it was asked.
  FetchEnvelopesResult answer;
  FlagSnapshot snapshot;
  std::vector<uint32_t> asked_flags_through;
  std::vector<uint32_t> asked_since;
  std::vector<uint64_t> asked_changed_since;

 private:
  // Every operation without a script fails with ErrOperationNotSupported, so a sync that reaches
  // one ends in an error.
  static std::unexpected<Error> No() { return Fail(ErrOperationNotSupported); }
};

MessageEnvelope Envelope(uint32_t uid, bool read = false) {
  return MessageEnvelope{.uid = uid,
                         .message_id = fmt::format("m{}@example.com", uid),
                         .subject = fmt::format("Message {}", uid),
                         .from = {{"Ann", "ann@example.com"}},
                         .flags = {.is_read = read}};
}

class MessageSyncTest : public SyncTest {
 protected:
  // Creates the INBOX row directly, with uidvalidity 100 and uidnext 500 and no sync, so each test
  // sets its own start with Store and the scripted client.
  void SetUp() override {
    SyncTest::SetUp();
    TestMailbox box = DovecotServer::Get().NewMailbox();
    account_ = AddAccount(box);
    folder_ = Folder{.account_id = account_, .name = "INBOX", .full_path = "INBOX",
                     .folder_type = "inbox", .uidvalidity = 100, .uidnext = 500};
    ASSERT_TRUE(folders_->Create(ctx_, folder_));
  }

  // Rows are built with MessageFromEnvelope, the same builder message sync uses, so they match
  // rows a sync would have stored.
  void Store(std::initializer_list<int64_t> uids) {
    std::vector<Message> rows;
    for (int64_t uid : uids)
      rows.push_back(MessageFromEnvelope(Envelope(static_cast<uint32_t>(uid)), account_,
                                         folder_.id, Now()));
    ASSERT_TRUE(messages_->BulkCreate(ctx_, rows));
  }

  std::vector<int64_t> StoredUIDs() {
    auto uids = messages_->ListUIDsByFolder(ctx_, folder_.id);
    EXPECT_TRUE(uids);
    return uids.value_or(std::vector<int64_t>{});
  }

  Result<FolderSyncResult> Run() {
    auto account = accounts_->GetByID(ctx_, account_);
    EXPECT_TRUE(account);
    MessageSync sync(*folders_, *messages_, emitter_, *log_.logger());
    // Runs one folder sync against the scripted client, with CONDSTORE off and 0 as the last
    // argument.
    return sync.SyncFolder(ctx_, *account, folder_, client_, /*condstore=*/false, 0);
  }

  int64_t account_ = 0;
  Folder folder_;
  ScriptedClient client_;
};

TEST_F(MessageSyncTest, StoreAheadOfAResetServerIsFetchedInFullAndTrimmed) {
  // The local maximum of 900 is above the server's uid_next of 700, so the sync asks from 0. It
  // stores nothing new, since 100 and 600 already exist, and trims 900.
  Store({100, 600, 900});
  client_.answer = {.envelopes = {Envelope(100), Envelope(600)},
                    .uid_validity = 100,
                    .uid_next = 700};
  auto synced = Run();
  ASSERT_TRUE(synced) << synced.error().Text();
  EXPECT_EQ(synced->new_count, 0);
  EXPECT_EQ(client_.asked_since, std::vector<uint32_t>{0});
  EXPECT_TRUE(log_.Has("local maxUID exceeds server UIDNext, resetting for full fetch"));
  EXPECT_EQ(StoredUIDs(), (std::vector<int64_t>{100, 600}));
  Folder after = FolderAt(account_, "INBOX");
  EXPECT_EQ(after.uidnext, 700);
  EXPECT_EQ(after.message_count, 2);

  // The next run asks from the new, lower local maximum.
  client_.answer.envelopes.push_back(Envelope(650));
  // Takes the updated row, so the next run starts from uidnext 700 instead of the fixture's 500.
  folder_ = after;
  synced = Run();
  ASSERT_TRUE(synced);
  // Asked from 600, the trim drops 100 and 600, leaving 650 as the only new message.
  EXPECT_EQ(client_.asked_since.back(), 600u);
  EXPECT_EQ(synced->new_count, 1);
  EXPECT_EQ(StoredUIDs(), (std::vector<int64_t>{100, 600, 650}));
}

TEST_F(MessageSyncTest, WithoutCondstoreFlagsAndExpungesComeFromOneListing) {
  Store({3, 4, 5});
  // A message moved here locally: its row waits, as a placeholder, for the server's copy.
  auto moved = messages_->GetByFolderAndUID(ctx_, folder_.id, 4);
  ASSERT_TRUE(moved);
  Message pending = *moved;
  pending.id = 0;
  pending.uid = 0;
  ASSERT_TRUE(messages_->Create(ctx_, pending));
  // The placeholder needs two steps, because its uid is the negation of a row id that exists only
  // after Create.
  ASSERT_TRUE(messages_->UpdateUID(ctx_, pending.id, -pending.id));

  client_.answer = {.envelopes = {Envelope(5, true), Envelope(6), Envelope(7, true)},
                    .uid_validity = 100};  // no UIDNEXT: the stale-row clean-up stays out
  // The server still has 3 (now read) and 5 (now read); 4 was expunged elsewhere.
  client_.snapshot = {.uid_validity = 100,
                      .messages = {{3, {.is_read = true}}, {5, {.is_read = true}}}};
  auto synced = Run();
  ASSERT_TRUE(synced) << synced.error().Text();
  // The negative placeholder does not raise the local maximum, so the sync asks from 5. The trim
  // leaves 6 and 7, of which only 6 is unread.
  EXPECT_EQ(client_.asked_since, std::vector<uint32_t>{5});
  EXPECT_EQ(client_.asked_changed_since, std::vector<uint64_t>{0});
  // The flag listing runs through 5, the maximum before the new messages were stored.
  EXPECT_EQ(client_.asked_flags_through, std::vector<uint32_t>{5});
  EXPECT_EQ(synced->new_count, 2);
  EXPECT_EQ(synced->new_unread, 1);
  EXPECT_EQ(synced->last_sender, "Ann");
  EXPECT_EQ(synced->last_subject, "Message 7");
  EXPECT_EQ(StoredUIDs(), (std::vector<int64_t>{-pending.id, 3, 5, 6, 7}))
      << "4 is gone; the placeholder is no expunged message";
  for (int64_t uid : {3, 5}) {
    auto row = messages_->GetByFolderAndUID(ctx_, folder_.id, uid);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->is_read) << uid;
  }
  Folder after = FolderAt(account_, "INBOX");
  // Without CONDSTORE, no mod-sequence is recorded.
  EXPECT_EQ(after.highest_modseq, 0);

  // A listing of another UIDVALIDITY says nothing about these rows.
  folder_ = after;
  // With a different UIDVALIDITY the empty listing expunges nothing. The envelope answer trims to
  // 7, which is already stored, so nothing new is added.
  client_.snapshot = {.uid_validity = 101, .messages = {}};
  synced = Run();
  ASSERT_TRUE(synced);
  EXPECT_EQ(client_.asked_since.back(), 7u);
  EXPECT_EQ(synced->new_count, 0);
  EXPECT_EQ(StoredUIDs(), (std::vector<int64_t>{-pending.id, 3, 5, 6, 7}));
}

}  // namespace
}  // namespace nimbra::testing
