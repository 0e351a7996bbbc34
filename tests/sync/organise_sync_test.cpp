// New mail sorted as it is stored: categories from its headers, sender overrides, inbox splits.
#include "backend/repository/sql/sql_category_filter_repository.h"
#include "backend/repository/sql/sql_inbox_split_repository.h"
#include "backend/repository/sql/sql_sender_override_repository.h"
#include "backend/services/inbox_split_service.h"
#include "backend/services/message_classifier.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

class OrganiseSyncTest : public SyncTest {
 protected:
  // The repositories are built after SyncTest::SetUp because they need its db_ and messages_.
  // splits_ keeps references to all of them, so they must outlive it.
  void SetUp() override {
    SyncTest::SetUp();
    split_repo_ = std::make_unique<SqlInboxSplitRepository>(*db_, log_.logger());
    override_repo_ = std::make_unique<SqlSenderOverrideRepository>(*db_, log_.logger());
    category_repo_ = std::make_unique<SqlCategoryFilterRepository>(*db_, log_.logger());
    splits_ = std::make_unique<InboxSplitService>(*split_repo_, *messages_, *override_repo_,
                                                  *category_repo_, log_.logger());
  }

  // Returns the first stored message in the folder with exactly that subject. A miss records a
  // failure but still returns an empty Message, so the loop over expectations goes on and reports
  // every mismatch.
  Message BySubject(int64_t folder_id, const std::string& subject) {
    for (const Message& m : MessagesIn(folder_id))
      if (m.subject == subject) return m;
    ADD_FAILURE() << subject << " not in folder " << folder_id;
    return Message{};
  }

  // The test hands the service this member's address, so it must live as long as the fixture.
  MessageClassifier classifier_;
  std::unique_ptr<SqlInboxSplitRepository> split_repo_;
  std::unique_ptr<SqlSenderOverrideRepository> override_repo_;
  std::unique_ptr<SqlCategoryFilterRepository> category_repo_;
  std::unique_ptr<InboxSplitService> splits_;
};

TEST_F(OrganiseSyncTest, NewMailGetsCategoryOverrideAndSplit) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  const std::string unsubscribe = "List-Unsubscribe: <mailto:leave@example.com>\r\n";
  Deliver(box, "INBOX", MailText("Plain note", "Ann <ann@example.com>"));
  Deliver(box, "INBOX", MailText("Weekly digest", "News <news@letters.example>", unsubscribe));
  Deliver(box, "INBOX", MailText("From a friend's list", "Vip <vip@friends.example>", unsubscribe));
  Deliver(box, "INBOX", MailText("Sale today", "Shop <deals@shop.example>", unsubscribe));
  Deliver(box, "INBOX", MailText("Muted person", "Loud <loud@people.example>"));
  ASSERT_TRUE(splits_->SetSenderOverride(ctx_, "VIP@friends.example ", "sender", 0));
  // A domain override to 1 puts "Muted person" in category 1, though its mail has no unsubscribe
  // header.
  ASSERT_TRUE(splits_->SetSenderOverride(ctx_, "people.example", "domain", 1));
  auto shopping = splits_->CreateSplit(
      ctx_, {.name = "Shopping",
             .filters = {{.conditions = {{.field = "domain", .op = "is", .value = "shop.example"}}}}});
  ASSERT_TRUE(shopping) << shopping.error().Text();

  // The overrides and the split exist before the first sync, and the classifier and split service
  // are attached before it. That way mail is sorted as it is stored, not by a later pass.
  const int64_t account = AddAccount(box);
  service_->SetMessageClassifier(&classifier_);
  service_->SetInboxSplitService(splits_.get());
  Sync(account);

  const int64_t inbox = FolderAt(account, "INBOX").id;
  struct Want {
    const char* subject;
    int64_t category;
    int64_t split;
  };
  // Mail left in category 0 is expected with split 0, and categorised mail that matches no split
  // with -1. "Sale today" goes to the Shopping split through its domain condition.
  for (const Want& w : {Want{"Plain note", 0, 0}, Want{"Weekly digest", 1, -1},
                        Want{"From a friend's list", 0, 0}, Want{"Sale today", 1, shopping->id},
                        Want{"Muted person", 1, -1}}) {
    SCOPED_TRACE(w.subject);
    Message m = BySubject(inbox, w.subject);
    EXPECT_EQ(m.category, w.category);
    EXPECT_EQ(m.split_id, w.split);
  }
}

}  // namespace
}  // namespace nimbra::testing
