// Message access, actions and the pending-change store over a real database file, the suite's
// Dovecot and a real attachment cache, wired as App wires them; plus a look at the server's own
// state through a connection of the test's own.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backend/mailclient/imap_client.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/repository/sql/sql_pending_change_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_action_service.h"
#include "backend/services/pending_changes.h"
#include "sync/sync_fixture.h"

namespace nimbra::testing {

// The real factory, counting the connections it opens: "served from the store" means none.
class CountingFactory : public MailClientFactory {
 public:
  Result<std::unique_ptr<MailClient>> NewClient(const Context& ctx, const Account& account,
                                                const Credential& credential) override {
    ++opened;
    return real.NewClient(ctx, account, credential);
  }
  DefaultMailClientFactory real;
  std::atomic<int> opened{0};
};

// The permission bits of the file or directory itself (links not followed).
inline mode_t FileMode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class AccessTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    Wire();
  }
  void TearDown() override {
    Unwire();
    SyncTest::TearDown();
  }

  // Builds the services over the open database (again after Unwire, as a restarted program).
  void Wire() {
    store_ = std::make_unique<AttachmentStore>(dir_.Path() / "attachments");
    pending_repo_ = std::make_unique<SqlPendingChangeRepository>(*db_, log_.logger());
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    pending_ = std::make_unique<PendingChangeService>(*accounts_, *pending_repo_, keychain_,
                                                      counting_, log_.logger());
    service_->SetPendingChanges(pending_.get());
    access_ =
        std::make_unique<MessageAccessService>(*accounts_, *folders_, *messages_, *attachments_,
                                               *store_, keychain_, counting_, log_.logger());
    access_->SetAccountSettings(settings_.get());
    actions_ = std::make_unique<MessageActionService>(*accounts_, *folders_, *messages_, *access_,
                                                      *pending_, emitter_, log_.logger());
  }
  void Unwire() {
    actions_.reset();
    access_.reset();
    if (service_) service_->SetPendingChanges(nullptr);
    pending_.reset();  // waits for its pushes
  }

  // The account's pending changes, oldest first.
  std::vector<PendingChange> Pending(int64_t account_id) {
    auto list = pending_repo_->ListByAccount(ctx_, account_id);
    EXPECT_TRUE(list) << list.error().Text();
    return list.value_or(std::vector<PendingChange>{});
  }

  // What the server holds in the folder, read over a connection of the test's own.
  static std::vector<MessageEnvelope> ServerMessages(const TestMailbox& box,
                                                     const std::string& folder) {
    IMAPClient client;
    auto connected = client.Connect(Context(), box.ImapConfig());
    EXPECT_TRUE(connected) << connected.error().Text();
    auto fetched = client.FetchEnvelopes(Context(), folder, 0);
    EXPECT_TRUE(fetched) << fetched.error().Text();
    (void)client.Disconnect();
    if (!fetched) return {};
    // An empty "1:*" may still answer with the highest message; UIDs start at 1.
    return fetched->envelopes;
  }

  CountingFactory counting_;
  std::unique_ptr<AttachmentStore> store_;
  std::unique_ptr<SqlPendingChangeRepository> pending_repo_;
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  std::unique_ptr<PendingChangeService> pending_;
  std::unique_ptr<MessageAccessService> access_;
  std::unique_ptr<MessageActionService> actions_;
};

}  // namespace nimbra::testing
