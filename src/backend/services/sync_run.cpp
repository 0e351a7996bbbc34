// One synchronisation run of one account: connect, discover folders, synchronise each folder's
// messages (inbox first), announce new mail and hand the connection to the body prefetcher.
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/net/connection.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/account_connection.h"
#include "backend/services/body_prefetch_queue.h"
#include "backend/services/credential.h"
#include "backend/services/event_emitter.h"
#include "backend/services/folder_discovery.h"
#include "backend/services/folder_roles.h"
#include "backend/services/message_sync.h"
#include "backend/services/new_mail_notifier.h"
#include "backend/services/pending_changes.h"
#include "backend/services/sync_depth.h"
#include "backend/services/sync_service.h"

namespace nimbra {
namespace {

constexpr int64_t kPrefetchSizeLimit = 1024 * 1024;
constexpr auto kPrefetchWindow = std::chrono::hours(48);
constexpr int kPrefetchLimit = 50;

// Disconnects the client on every way out unless it was handed over.
struct ClientGuard {
  std::unique_ptr<MailClient> client;
  ~ClientGuard() {
    if (client) (void)client->Disconnect();  // the run is over; a failed logout changes nothing
  }
};

// A failure after which the connection cannot serve another folder: the run cannot end
// "complete" after it.
bool ConnectionLost(const Error& err) {
  return is(err, ErrConnectionBroken) || is(err, net::ErrConnectionClosed) ||
         is(err, net::ErrTimeout) || is(err, net::ErrTooLarge) || is(err, ErrNotConnected);
}

// Calls the caller's action once, at the latest when the run ends.
struct CallOnce {
  std::function<void()> fn;
  void operator()() {
    if (auto f = std::exchange(fn, nullptr)) f();
  }
  ~CallOnce() { (*this)(); }
};

// The inbox folders first, then the rest, each part in list order.
std::vector<const Folder*> WalkOrder(const std::vector<Folder>& folders) {
  std::vector<const Folder*> order;
  for (const Folder& f : folders)
    if (f.folder_type == kFolderInbox) order.push_back(&f);
  for (const Folder& f : folders)
    if (f.folder_type != kFolderInbox) order.push_back(&f);
  return order;
}

}  // namespace

Result<std::unique_ptr<MailClient>> SyncService::Connect(const Context& ctx,
                                                         const Account& account,
                                                         bool* oauth_expired) {
  auto expired = [&](const Error& err) {
    if (oauth_expired != nullptr)
      *oauth_expired = account.auth_method == "oauth2" && IsOAuthTokenError(err);
  };
  auto credential = GetCredential(ctx, account, keychain_, oauth_);
  if (!credential) {
    expired(credential.error());
    return FailWrap("get credential", credential.error());
  }
  auto client = NewClientRefreshingToken(ctx, account, *credential, oauth_, factory_);
  if (!client) {
    expired(client.error());
    return FailWrap("connect", client.error());
  }
  return std::move(*client);
}

void SyncService::EmitStopped(int64_t account_id) {
  EmitProgress(account_id, kSyncIdle, "", "Sync stopped");
  logger_->Info("sync stopped", {{"accountId", account_id}});
}

void SyncService::DoSync(const Context& ctx, int64_t account_id, std::function<void()> logged_in) {
  CallOnce login_over{std::move(logged_in)};
  const auto started = std::chrono::steady_clock::now();
  EmitProgress(account_id, kSyncConnecting, "", "Connecting...");

  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) return EmitError(account_id, "get account: " + account.error().Text(), "");

  bool oauth_expired = false;
  auto connected = Connect(ctx, *account, &oauth_expired);
  login_over();
  if (!connected && ctx.Done()) return EmitStopped(account_id);
  if (!connected) {
    return EmitError(account_id, connected.error().Text(),
                     oauth_expired ? kSyncErrorOAuthExpired : "");
  }
  ClientGuard conn{std::move(*connected)};
  // What the user changed here goes to the server before its state is read back.
  if (pending_ != nullptr) pending_->Replay(ctx, account_id, *conn.client);

  EmitProgress(account_id, kSyncSyncingFolders, "", "Syncing folders...");
  FolderDiscovery discovery(folders_, messages_, *logger_);
  auto states = discovery.Run(ctx, account_id, *conn.client);
  if (!states && ctx.Done()) return EmitStopped(account_id);
  if (!states) return EmitError(account_id, "sync folders: " + states.error().Text(), "");
  EmitAccountEvent("folders:updated", account_id);

  auto folders = folders_.ListByAccount(ctx, account_id);
  if (!folders) return EmitError(account_id, "list folders: " + folders.error().Text(), "");
  const bool condstore = conn.client->SupportsCondStore();

  MessageSync message_sync(folders_, messages_, emitter_, *logger_,
                           {.classifier = classifier_, .splits = splits_, .filters = filters_, .pending = pending_});
  // A depth wider than any folder was first synchronised under brings in the mail it left out,
  // from every folder once; a narrower one is recorded so that widening it later does.
  const std::string depth = ReadSyncDepth(ctx, settings_, account_id);
  std::string applied = "all";
  if (settings_ != nullptr) {
    if (auto stored = settings_->Get(ctx, account_id, kSyncDepthAppliedKey)) applied = *stored;
  }
  const bool backfill = SyncDepthWider(depth, applied);
  if (settings_ != nullptr && SyncDepthWider(applied, depth)) {
    if (auto set = settings_->Set(ctx, account_id, kSyncDepthAppliedKey, depth); !set) {
      logger_->Warn("record sync depth failed", {{"error", set.error()}});
    }
  }
  message_sync.SetDepth({.since = SyncDepthCutoff(depth, Now()), .backfill = backfill});
  bool every_folder_synced = true;
  NewMessageInfo news{.account_id = account_id, .account_name = account->display_name};
  // A folder whose answer could not be read: the run goes on but cannot end "complete".
  std::optional<Error> unreadable;
  for (const Folder* folder : WalkOrder(*folders)) {
    if (ctx.Done()) return EmitStopped(account_id);  // no notification, no prefetch
    if (!folder->is_visible) continue;
    if (!backfill && FolderUnchanged(*states, folder->full_path)) {
      logger_->Debug("skipping unchanged folder",
                     {{"folder", folder->full_path},
                      {"uidNext", folder->uidnext},
                      {"modSeq", folder->highest_modseq}});
      continue;
    }
    EmitProgress(account_id, kSyncSyncingHeaders, folder->full_path,
                 fmt::format("Syncing {}...", folder->name));
    int64_t stored_mod_seq = 0;
    if (auto it = states->stored.find(folder->full_path); it != states->stored.end())
      stored_mod_seq = it->second.highest_mod_seq;
    auto synced = message_sync.SyncFolder(
        ctx, *account, *folder, *conn.client, condstore, stored_mod_seq, [&](int stored) {
          // Only a folder that comes in several chunks says how far it got.
          if (stored < static_cast<int>(MessageSync::kChunkSize)) return;
          EmitProgress(account_id, kSyncSyncingHeaders, folder->full_path,
                       fmt::format("Syncing {}... {} new", folder->name, stored));
        });
    if (!synced) {
      every_folder_synced = false;
      logger_->Warn("sync messages failed",
                    {{"folder", folder->full_path}, {"error", synced.error()}});
      if (ctx.Done()) return EmitStopped(account_id);
      if (ConnectionLost(synced.error())) {
        // Every further folder would fail the same way, and "complete" would be untrue.
        if (news.total_new > 0 && notifier_ != nullptr) notifier_->NotifyNewMessages(ctx, news);
        return EmitError(account_id, "sync messages: " + synced.error().Text(), "");
      }
      if (is(synced.error(), ErrUnreadableAnswer) && !unreadable) unreadable = synced.error();
      continue;
    }
    emitter_.Emit("messages:updated", nlohmann::json{{"folderId", folder->id}});
    if (synced->new_unread >= 1) {
      news.total_new += synced->new_unread;
      news.last_sender = synced->last_sender;
      news.last_subject = synced->last_subject;
      if (folder->folder_type == kFolderInbox) {
        news.inbox_new += synced->new_unread;
        news.last_inbox_sender = synced->last_sender;
        news.last_inbox_subject = synced->last_subject;
      }
    }
  }

  if (backfill && every_folder_synced && settings_ != nullptr) {
    if (auto set = settings_->Set(ctx, account_id, kSyncDepthAppliedKey, depth); !set) {
      logger_->Warn("record sync depth failed", {{"error", set.error()}});
    }
  }
  if (news.total_new > 0 && notifier_ != nullptr) notifier_->NotifyNewMessages(ctx, news);
  if (unreadable) return EmitError(account_id, "sync messages: " + unreadable->Text(), "");
  EmitProgress(account_id, kSyncComplete, "", "Sync complete");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  logger_->Info("sync completed", {{"accountId", account_id}, {"durationMs", elapsed.count()}});
  if (prefetcher_ != nullptr && !ctx.Done()) {
    PostSyncPrefetch(ctx, account_id, conn.client, *folders);
  }
}

void SyncService::PostSyncPrefetch(const Context& ctx, int64_t account_id,
                                   std::unique_ptr<MailClient>& client,
                                   const std::vector<Folder>& folders) {
  const Folder* inbox = nullptr;
  for (const Folder& f : folders) {
    if (f.folder_type == kFolderInbox && f.is_visible) {
      inbox = &f;
      break;
    }
  }
  if (inbox == nullptr) return;
  const Timestamp not_before =
      Now() - std::chrono::duration_cast<std::chrono::microseconds>(kPrefetchWindow);
  auto unfetched = messages_.ListUnfetchedByFolder(ctx, inbox->id, kPrefetchSizeLimit, not_before,
                                                   kPrefetchLimit);
  if (!unfetched) {
    logger_->Warn("postSyncPrefetch: list unfetched failed", {{"error", unfetched.error()}});
    return;
  }
  if (unfetched->empty()) return;
  std::vector<int64_t> ids;
  ids.reserve(unfetched->size());
  for (const Message& m : *unfetched) ids.push_back(m.id);
  logger_->Info("postSyncPrefetch: handing off connection",
                {{"accountId", account_id}, {"unfetchedCount", ids.size()}});
  // From here the prefetcher owns the connection, whether it queues the request or drops it.
  prefetcher_->EnqueueWithConnection(std::move(client), account_id, std::move(ids));
}

}  // namespace nimbra
