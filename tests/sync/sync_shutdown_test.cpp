// Shutting the sync service down: once it has begun nothing new may start, and a run in
// progress is cancelled and waited for, so the store it writes to can be closed right after.
#include <gtest/gtest.h>

#include "sync/sync_fixture.h"

namespace nimbra::testing {
namespace {

class SyncShutdownTest : public SyncTest {};

TEST_F(SyncShutdownTest, RunInProgressIsJoinedAndLaterStartsAreRefused) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  for (int i = 0; i < 20; ++i) Deliver(box, "INBOX", MailText("Note " + std::to_string(i)));
  const int64_t account = AddAccount(box);

  // Shutdown waits for the run it cancels: every event of the run comes before it returns.
  ASSERT_TRUE(service_->SyncAccount(ctx_, account));
  service_->Shutdown();
  const size_t events_at_stop = emitter_.Statuses().size();

  for (auto start :
       {+[](SyncService&s, const Context&c, int64_t id) { return s.SyncAccount(c, id); },
        +[](SyncService&s, const Context&c, int64_t id) { return s.SyncAccountSync(c, id); }}) {
    Status refused = start(*service_, ctx_, account);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), ErrSyncStopping)) << refused.error().Text();
  }
  Status all = service_->SyncAllAccounts(ctx_);
  EXPECT_TRUE(all) << "the refusals are logged per account, not returned";
  EXPECT_EQ(emitter_.Statuses().size(), events_at_stop) << "no run started after Shutdown";
  service_->Shutdown();  // idempotent
}

}  // namespace
}  // namespace nimbra::testing
