// Brings the state of each account's mail server into the local store (sync runs, folder
// discovery, message synchronisation), serves the folder operations of the user interface, and
// searches stored mail.
// Thread safety: may be called from any thread at once. One lock guards the map of running syncs
// and their last progress; it is never held across network or database work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/core/safe_task.h"
#include "backend/dto/folder_dto.h"
#include "backend/dto/search_dto.h"
#include "backend/dto/sync_progress_dto.h"
#include "backend/models/account.h"
#include "backend/models/folder.h"

namespace nimbra {

class AccountRepository;
class AccountSettingsRepository;
class AttachmentRepository;
class BodyPrefetchQueue;
class EventEmitter;
class FilterService;
class FolderRepository;
class InboxSplitService;
class Keychain;
class MailClient;
class MailClientFactory;
class MessageClassifier;
class MessageRepository;
class NewMailNotifier;
class OAuthTokenSource;
class PendingChangeService;

// A run of the account is still going ("sync already in progress for account <id>").
inline const Sentinel ErrSyncInProgress{"sync already in progress"};
// Answered for every new run once Shutdown has begun.
inline const Sentinel ErrSyncStopping{"sync service is stopping"};

class SyncService {
 public:
  // Every reference is owned by App and outlives this.
  SyncService(AccountRepository& accounts, FolderRepository& folders, MessageRepository& messages,
              AttachmentRepository& attachments, const Keychain& keychain,
              MailClientFactory& factory, std::shared_ptr<Logger> logger, EventEmitter& emitter);
  // Shuts down (see Shutdown).
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Optional collaborators (null: absent). REQUIRES: set during wiring, before any run starts.
  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }
  void SetNotificationManager(NewMailNotifier* notifier) { notifier_ = notifier; }
  void SetBodyPrefetcher(BodyPrefetchQueue* prefetcher) { prefetcher_ = prefetcher; }
  void SetMessageClassifier(const MessageClassifier* classifier) { classifier_ = classifier; }
  void SetInboxSplitService(InboxSplitService* splits) { splits_ = splits; }
  void SetFilterService(FilterService* filters) { filters_ = filters; }
  // Replayed at the start of every run; its changes win over the server's state until replayed.
  void SetPendingChanges(PendingChangeService* pending) { pending_ = pending; }
  // Where the per-account "sync_depth" lives; without it every folder keeps all its mail.
  void SetAccountSettings(AccountSettingsRepository* settings) { settings_ = settings; }

  // --- Sync runs ---
  // Starts a run of the account as the safe background task "doSync" and returns at once.
  // Fails with "sync already in progress for account <id>" while the account has a run, and
  // with ErrSyncStopping once Shutdown has begun.
  // `logged_in`, when set, is called once the run's login is over (whether it worked or not),
  // or dropped uncalled when the run is refused: callers that limit logins per host hold their
  // slot until then.
  Status SyncAccount(const Context& ctx, int64_t account_id,
                     std::function<void()> logged_in = nullptr);
  // The same run in the caller's task; returns when it has ended. The run's own failures are
  // reported through "sync:progress", not returned.
  Status SyncAccountSync(const Context& ctx, int64_t account_id);
  // SyncAccount for every enabled account; a refused start is logged. Fails only with
  // "list accounts: <cause>".
  Status SyncAllAccounts(const Context& ctx);
  // Cancels the account's run (noticed at its next folder); "no active sync for account <id>"
  // when it has none.
  Status StopSync(int64_t account_id);
  // Cancels every run.
  void StopAll();
  // Blocks until every run started by SyncAccount so far has returned (after StopAll, at most
  // until each finishes the step it is in).
  void WaitForRuns();
  // Refuses every later run (ErrSyncStopping), cancels the running ones and waits for their
  // tasks, so that nothing of this service runs once it returns. Idempotent.
  void Shutdown();
  // The last progress of the account's runs; status "idle" when it never ran.
  SyncProgressEvent GetSyncStatus(int64_t account_id) const;

  // --- Folders ---
  // All folders of the account (visible or not) by sort order then name, with counts from the
  // stored messages; outside junk and trash, bulk mail is not counted.
  Result<std::vector<FolderDTO>> ListFolders(const Context& ctx, int64_t account_id) const;
  Result<FolderDTO> GetFolder(const Context& ctx, int64_t folder_id) const;
  // Runs folder discovery over a connection of its own (no messages) and lists the folders.
  Result<std::vector<FolderDTO>> RefreshFolderList(const Context& ctx, int64_t account_id);
  // Shows or hides the folder; on IMAP also subscribes or unsubscribes it (failures there are
  // only logged).
  Status SetFolderVisible(const Context& ctx, int64_t folder_id, bool visible);
  // Sets the folder's role; any other folder of the account with that role (unless "normal")
  // becomes "normal". Fails with "invalid folder type: \"x\"" for an unknown role.
  Status UpdateFolderType(const Context& ctx, int64_t folder_id, const std::string& folder_type);

  // --- Search ---
  // One page of the messages matching every word of the query, with snippets and the total.
  // An empty query gives no results; fails with "search messages: <cause>".
  Result<SearchResponse> SearchMessages(const Context& ctx, const SearchRequest& request) const;

 private:
  struct ActiveSync {
    uint64_t run_id = 0;
    std::function<void()> cancel{};
  };
  struct RunTicket {
    Context ctx{};
    uint64_t run_id = 0;
  };

  Result<RunTicket> BeginRun(const Context& ctx, int64_t account_id);
  void EndRun(int64_t account_id, uint64_t run_id);

  // The whole run of one account (sync_run.cpp).
  void DoSync(const Context& ctx, int64_t account_id, std::function<void()> logged_in = nullptr);
  // The final step of a run that was stopped.
  void EmitStopped(int64_t account_id);
  // Offers the run's connection to the prefetcher for the newest small inbox messages; clears
  // `client` when the prefetcher took it.
  void PostSyncPrefetch(const Context& ctx, int64_t account_id, std::unique_ptr<MailClient>& client,
                        const std::vector<Folder>& folders);
  // A connected client for the account, or "get credential: ..." / "connect: ..." errors;
  // `oauth_expired` is set when the failure means the OAuth sign-in ran out.
  Result<std::unique_ptr<MailClient>> Connect(const Context& ctx, const Account& account,
                                              bool* oauth_expired);

  void EmitProgress(int64_t account_id, std::string_view status, std::string folder_path,
                    std::string message);
  void EmitError(int64_t account_id, std::string detail, std::string_view error_type);
  void EmitAccountEvent(std::string_view name, int64_t account_id);

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  AttachmentRepository& attachments_;  // for message access
  const Keychain& keychain_;
  MailClientFactory& factory_;
  const std::shared_ptr<Logger> logger_;
  EventEmitter& emitter_;
  OAuthTokenSource* oauth_ = nullptr;
  NewMailNotifier* notifier_ = nullptr;
  BodyPrefetchQueue* prefetcher_ = nullptr;
  const MessageClassifier* classifier_ = nullptr;
  InboxSplitService* splits_ = nullptr;
  FilterService* filters_ = nullptr;
  PendingChangeService* pending_ = nullptr;
  AccountSettingsRepository* settings_ = nullptr;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<int64_t, ActiveSync> active_syncs_;
  std::map<int64_t, SyncProgressEvent> sync_status_;
  uint64_t next_run_id_ = 0;
  bool stopping_ = false;

  // The background runs; last member, so they are joined before anything they use goes away.
  TaskGroup runs_{logger_};
};

}  // namespace nimbra
