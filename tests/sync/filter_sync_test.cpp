// The user's filter rules over new mail as it is stored, with their server-side moves.
#include "backend/mailclient/imap_client.h"
#include "backend/repository/sql/sql_filter_rule_repository.h"
#include "backend/services/filter_service.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

// Adds a filter rule repository and a filter service, both built on the fixture's database,
// messages and folders, so a test can create rules and hand the service to the sync service.
class FilterSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because db_, messages_, folders_ and the logger that the
    // two objects below take by reference are created there.
    SyncTest::SetUp();
    rule_repo_ = std::make_unique<SqlFilterRuleRepository>(*db_, log_.logger());
    filters_ = std::make_unique<FilterService>(*rule_repo_, *messages_, *folders_, log_.logger());
  }

  // Returns the first message in the folder whose subject matches exactly. When none matches, it
  // records a non-fatal failure and returns a default Message, so the calling test carries on.
  Message BySubject(int64_t folder_id, const std::string& subject) {
    for (const Message& m : MessagesIn(folder_id))
      if (m.subject == subject) return m;
    ADD_FAILURE() << subject << " not in folder " << folder_id;
    return Message{};
  }

  std::unique_ptr<SqlFilterRuleRepository> rule_repo_;
  std::unique_ptr<FilterService> filters_;
};

TEST_F(FilterSyncTest, FilterMoveLeavesAPlaceholderUntilTheDestinationSyncs) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Archive"));
  const int64_t account = AddAccount(box);
  // The filter service is attached before the first sync, but the rule is created only after it:
  // the move action names Archive's local id, which exists once discovery has stored the folder.
  service_->SetFilterService(filters_.get());
  Sync(account);
  const Folder archive = FolderAt(account, "Archive");
  const Folder inbox = FolderAt(account, "INBOX");
  auto rule = filters_->CreateRule(
      ctx_, {.account_id = account,
             .name = "Invoices away",
             .conditions = {{.field = "subject", .op = "contains", .value = "invoice"}},
             .actions = {{.type = "move_to_folder", .value = std::to_string(archive.id)},
                         {.type = "mark_read", .value = ""}}});
  ASSERT_TRUE(rule) << rule.error().Text();

  Deliver(box, "INBOX", MailText("Invoice 7"));
  Deliver(box, "INBOX", MailText("Lunch?"));
  Sync(account);
  EXPECT_TRUE(log_.Has("filter rules applied"));
  EXPECT_EQ(Subjects(inbox.id), std::vector<std::string>{"Lunch?"});
  Message placeholder = BySubject(archive.id, "Invoice 7");
  // A placeholder row's uid is the negation of its own row id. The last check of this test shows
  // the server's copy later arriving with a positive UID.
  EXPECT_EQ(placeholder.uid, -placeholder.id);
  EXPECT_TRUE(placeholder.is_read);

  // The server moved it too; the next run of the archive stores the server's copy.
  IMAPClient client;
  // A connection of its own reads the server's INBOX from UID 0. Finding only "Lunch?" there shows
  // the move reached the server and not just the local store.
  ASSERT_TRUE(client.Connect(ctx_, box.ImapConfig()));
  auto server_inbox = client.FetchEnvelopes(ctx_, "INBOX", 0);
  ASSERT_TRUE(server_inbox);
  ASSERT_EQ(server_inbox->envelopes.size(), 1u);
  EXPECT_EQ(server_inbox->envelopes[0].subject, "Lunch?");
  (void)client.Disconnect();

  Sync(account);
  std::vector<Message> archived = MessagesIn(archive.id);
  // One row, with a server UID: the second run's fetch of Archive leaves the server's copy in
  // place of the placeholder, not beside it.
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].subject, "Invoice 7");
  EXPECT_GT(archived[0].uid, 0);
}

}  // namespace
}  // namespace nimbra::testing
