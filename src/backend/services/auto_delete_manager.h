// Deletes for good what has lain in an account's Trash, Junk or Drafts longer than the account's
// retention period (settings trash_auto_delete_days, spam_auto_delete_days,
// drafts_auto_delete_days; 30, 15 and 30 days by default; "never" or "0" switches one off).
// Age counts from when the message arrived in its folder. Scheduled drafts, starred and pinned
// messages stay. IMAP accounts lose the messages on the server first, then here; a failed server
// deletion does not stop the local one. A run at start, then one per kInterval.
// Thread safety: Start runs in the caller's task; Stop and SetOAuthService from any thread
// (SetOAuthService before Start).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/models/account.h"
#include "backend/models/folder.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class AccountRepository;
class AccountSettingsRepository;
class FolderRepository;
class Keychain;
class MailClientFactory;
class MessageRepository;
class OAuthTokenSource;
class RetentionRepository;

class AutoDeleteManager {
 public:
  static constexpr std::chrono::seconds kInterval{3600};
  static constexpr int kBatchSize = 200;

  // References are owned by App and outlive this.
  AutoDeleteManager(AccountRepository& accounts, AccountSettingsRepository& settings,
                    FolderRepository& folders, MessageRepository& messages,
                    RetentionRepository& retention, const Keychain& keychain,
                    MailClientFactory& factory, std::shared_ptr<Logger> logger,
                    TimeSource now = Now);

  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }

  // A retention setting's days: absent or empty text gives the default, "never", "0" or a
  // negative number 0 (off), a decimal number itself, anything else the default.
  static int ParseDays(const std::string& text, int default_days);

  // A run now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One run over every enabled account at the time source's now; returns the number deleted.
  int64_t RunOnce(const Context& ctx);

 private:
  int64_t PurgeAccount(const Context& ctx, const Account& account, Timestamp started);
  void DeleteOnServer(const Context& ctx, const Account& account, const Folder& folder,
                      Timestamp cutoff);

  AccountRepository& accounts_;
  AccountSettingsRepository& settings_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  RetentionRepository& retention_;
  const Keychain& keychain_;
  MailClientFactory& factory_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;
  OAuthTokenSource* oauth_ = nullptr;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
