/*
 * Permanently deletes old messages from the Trash, Junk and Drafts folders of each enabled
 * account, on a repeating schedule. Start runs RunOnce, then sleeps kInterval between runs until
 * its context is cancelled or Stop is called. RunOnce takes one timestamp for the whole run.
 * PurgeAccount turns the account's three retention settings into cutoffs and, for each matching
 * folder, first deletes on the server (IMAP accounts only), then locally, then recounts the
 * folder. Every failure is logged and skipped, so one bad account or folder does not end the run.
 */
#include "backend/services/auto_delete_manager.h"

#include <charconv>
#include <map>
#include <vector>

#include "backend/repository/account_repository.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/repository/retention_repository.h"
#include "backend/services/account_connection.h"

namespace nimbra {
namespace {

struct RetentionSetting {
  const char* key;
  const char* folder_type;
  int default_days;
};

// Each entry pairs a setting key with the folder_type it governs and its default retention days.
constexpr RetentionSetting kSettings[] = {
    {"trash_auto_delete_days", "trash", 30},
    {"spam_auto_delete_days", "junk", 15},
    {"drafts_auto_delete_days", "drafts", 30},
};

// One folder type to purge in one run, with its cutoff time and the days it came from for logging.
struct Target {
  std::string folder_type;
  Timestamp cutoff;
  int days = 0;
};

}  // namespace

AutoDeleteManager::AutoDeleteManager(AccountRepository& accounts,
                                     AccountSettingsRepository& settings, FolderRepository& folders,
                                     MessageRepository& messages, RetentionRepository& retention,
                                     const Keychain& keychain, MailClientFactory& factory,
                                     std::shared_ptr<Logger> logger, TimeSource now)
    : accounts_(accounts),
      settings_(settings),
      folders_(folders),
      messages_(messages),
      retention_(retention),
      keychain_(keychain),
      factory_(factory),
      logger_(std::move(logger)),
      now_(std::move(now)) {}

int AutoDeleteManager::ParseDays(const std::string& text, int default_days) {
  if (text.empty()) return default_days;
  if (text == "never") return 0;
  int days = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, days);
  // Trailing text fails this check, so "7d" or "7 " gives the default, while "-3" parses and
  // becomes 0 below.
  if (ec != std::errc() || ptr != end) return default_days;
  return days < 0 ? 0 : days;
}

void AutoDeleteManager::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    // If Stop ran before Start, Start does nothing. Otherwise the stored cancel lets a later Stop
    // end the sleep.
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  do {
    RunOnce(ctx);
  } while (SleepFor(ctx, kInterval));
  // Releases the child context once the loop ends, whether ctx or Stop ended it.
  cancel();
}

void AutoDeleteManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

int64_t AutoDeleteManager::RunOnce(const Context& ctx) {
  // Taken once per run, so every account and folder in it is measured against the same instant.
  const Timestamp started = now_();
  auto accounts = accounts_.List(ctx);
  if (!accounts) {
    logger_->Error("auto-delete: failed to list accounts", {{"error", accounts.error()}});
    return 0;
  }
  int64_t deleted = 0;
  for (const Account& account : *accounts) {
    if (ctx.Done()) break;
    if (!account.is_enabled) continue;
    deleted += PurgeAccount(ctx, account, started);
  }
  return deleted;
}

int64_t AutoDeleteManager::PurgeAccount(const Context& ctx, const Account& account,
                                        Timestamp started) {
  auto settings = settings_.GetAll(ctx, account.id);
  if (!settings) {
    logger_->Warn("auto-delete: failed to read settings",
                  {{"accountId", account.id}, {"error", settings.error()}});
    return 0;
  }
  std::vector<Target> targets;
  for (const RetentionSetting& s : kSettings) {
    auto value = settings->find(s.key);
    // An absent key is treated like empty text and gives the default. A result of 0 skips that
    // folder type.
    const int days = ParseDays(value == settings->end() ? "" : value->second, s.default_days);
    if (days <= 0) continue;
    targets.push_back(Target{
        .folder_type = s.folder_type, .cutoff = started - std::chrono::days(days), .days = days});
  }
  // With all three types off, no folders are read.
  if (targets.empty()) return 0;
  auto folders = folders_.ListByAccount(ctx, account.id);
  if (!folders) {
    logger_->Warn("auto-delete: failed to list folders",
                  {{"accountId", account.id}, {"error", folders.error()}});
    return 0;
  }

  int64_t total = 0;
  for (const Folder& folder : *folders) {
    for (const Target& target : targets) {
      if (folder.folder_type != target.folder_type) continue;
      // Cancellation is checked before each folder's deletions, and the total so far is returned.
      if (ctx.Done()) return total;
      // The server delete comes first because ListExpiredUIDs reads the local rows that
      // DeleteExpired removes. Its failure is only logged, and the local delete still runs.
      if (account.account_type == "imap") DeleteOnServer(ctx, account, folder, target.cutoff);
      auto deleted = retention_.DeleteExpired(ctx, folder.id, target.cutoff, kBatchSize);
      if (!deleted) {
        logger_->Warn("auto-delete: purge failed", {{"folderId", folder.id},
                                                    {"folderType", folder.folder_type},
                                                    {"error", deleted.error()}});
        continue;
      }
      // Folders with nothing expired skip the recount.
      if (*deleted == 0) continue;
      total += *deleted;
      logger_->Info("auto-delete: purged expired messages", {{"accountId", account.id},
                                                             {"folderType", folder.folder_type},
                                                             {"deleted", *deleted},
                                                             {"retentionDays", target.days}});
      auto count = messages_.CountByFolder(ctx, folder.id);
      auto unread = messages_.CountUnreadByFolder(ctx, folder.id);
      // The first failed count becomes the Status. Only when both counts succeed are the folder's
      // totals written, narrowed to int.
      Status updated = !count    ? Status(Fail(count.error()))
                       : !unread ? Status(Fail(unread.error()))
                                 : folders_.UpdateCounts(ctx, folder.id, static_cast<int>(*count),
                                                         static_cast<int>(*unread));
      if (!updated) {
        logger_->Warn("auto-delete: failed to update folder counts",
                      {{"folderId", folder.id}, {"error", updated.error()}});
      }
    }
  }
  return total;
}

void AutoDeleteManager::DeleteOnServer(const Context& ctx, const Account& account,
                                       const Folder& folder, Timestamp cutoff) {
  auto uids = retention_.ListExpiredUIDs(ctx, folder.id, cutoff);
  if (!uids) {
    logger_->Warn("auto-delete: list UIDs for server delete failed",
                  {{"folderId", folder.id}, {"error", uids.error()}});
    return;
  }
  // With no expired UIDs there is no connection, so idle folders cost no login.
  if (uids->empty()) return;
  auto client = ConnectAccount(ctx, account, keychain_, oauth_, factory_);
  if (!client) {
    logger_->Warn("auto-delete: connect to server failed",
                  {{"accountId", account.id}, {"error", client.error()}});
    return;
  }
  const auto count = static_cast<int64_t>(uids->size());
  // All expired UIDs go to the server in one DeleteMessages call.
  if (auto deleted = (*client)->DeleteMessages(ctx, folder.full_path, *uids); !deleted) {
    logger_->Warn("auto-delete: server deletion failed",
                  {{"folder", folder.full_path}, {"count", count}, {"error", deleted.error()}});
    return;
  }
  logger_->Info("auto-delete: deleted messages from server",
                {{"folder", folder.full_path}, {"count", count}});
}

}  // namespace nimbra
