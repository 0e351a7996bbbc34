/*
 * Starts, tracks and stops the per-account synchronisation runs, keeps each account's last
 * progress, and searches stored mail. BeginRun registers a run under mu_ with its own cancellable
 * context and a fresh run id. DoSync then runs either as a background task (SyncAccount) or in the
 * caller's thread (SyncAccountSync), and EndRun removes the entry only if it still carries that
 * run id. StopSync, StopAll and Shutdown cancel runs by taking their entries out of the map, so an
 * account can begin a new run before the cancelled one returns. Progress and errors are stored as
 * the account's last status under mu_ and emitted as "sync:progress" after the lock is released.
 */
#include "backend/services/sync_service.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/safe_task.h"
#include "backend/dto/sync_progress_dto_json.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"

namespace nimbra {

SyncService::SyncService(AccountRepository& accounts, FolderRepository& folders,
                         MessageRepository& messages, AttachmentRepository& attachments,
                         const Keychain& keychain, MailClientFactory& factory,
                         std::shared_ptr<Logger> logger, EventEmitter& emitter)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      attachments_(attachments),
      keychain_(keychain),
      factory_(factory),
      logger_(std::move(logger)),
      emitter_(emitter) {}

// The destructor body runs before any member is destroyed, so the runs are cancelled and joined
// while the repositories and the lock they use still exist.
SyncService::~SyncService() { Shutdown(); }

// Only waits: it neither cancels the runs nor sets stopping_, so runs may still be started
// afterwards.
void SyncService::WaitForRuns() { runs_.JoinAll(); }

void SyncService::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // stopping_ is set before StopAll so that a BeginRun arriving after this lock is released is
    // refused, instead of adding an entry that StopAll's swap would miss.
    stopping_ = true;
  }
  StopAll();
  runs_.CloseAndJoin();
}

Result<SyncService::RunTicket> SyncService::BeginRun(const Context& ctx, int64_t account_id) {
  std::lock_guard lock(mu_);
  if (stopping_) return Fail(ErrSyncStopping);
  if (active_syncs_.contains(account_id)) {
    Error busy(fmt::format("sync already in progress for account {}", account_id));
    return Fail(std::move(busy.Mark(ErrSyncInProgress)));
  }
  // The run's context derives from the caller's, so cancelling either one stops the run; its
  // cancel function is kept in the map for StopSync, StopAll and EndRun.
  auto [run_ctx, cancel] = Context::WithCancel(ctx);
  // Ids rise by one with each BeginRun, so the id tells entries apart: if run 4 is stopped and run
  // 5 begins for the same account, EndRun for run 4 finds id 5 and leaves that entry alone.
  const uint64_t run_id = ++next_run_id_;
  active_syncs_[account_id] = ActiveSync{.run_id = run_id, .cancel = std::move(cancel)};
  return RunTicket{.ctx = run_ctx, .run_id = run_id};
}

void SyncService::EndRun(int64_t account_id, uint64_t run_id) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    auto it = active_syncs_.find(account_id);
    // After StopSync a new run may own the entry already; it is not ours to remove.
    if (it == active_syncs_.end() || it->second.run_id != run_id) return;
    // The cancel is moved out and called after the lock is released, so whatever it does never
    // runs while mu_ is held.
    cancel = std::move(it->second.cancel);
    active_syncs_.erase(it);
  }
  cancel();  // releases the run's context
}

Status SyncService::SyncAccount(const Context& ctx, int64_t account_id,
                                std::function<void()> logged_in) {
  NIMBRA_ASSIGN_OR_RETURN(RunTicket ticket, BeginRun(ctx, account_id));
  const bool started = runs_.RunNamed("doSync", [this, account_id, ticket,
                                                  logged_in = std::move(logged_in)] {
    // Ends the run's bookkeeping even when the run crashes.
    struct Finish {
      SyncService* self;
      int64_t account_id;
      uint64_t run_id;
      ~Finish() { self->EndRun(account_id, run_id); }
    } finish{this, account_id, ticket.run_id};
    // The lambda is not mutable, so DoSync gets its own copy of logged_in, which it calls once
    // login is over.
    DoSync(ticket.ctx, account_id, logged_in);
  });
  if (!started) {  // Shutdown closed the group after BeginRun let this run in
    EndRun(account_id, ticket.run_id);
    return Fail(ErrSyncStopping);
  }
  return {};
}

Status SyncService::SyncAccountSync(const Context& ctx, int64_t account_id) {
  NIMBRA_ASSIGN_OR_RETURN(RunTicket ticket, BeginRun(ctx, account_id));
  // The same guard as in SyncAccount, here on the caller's stack, so EndRun follows DoSync however
  // it leaves.
  struct Finish {
    SyncService* self;
    int64_t account_id;
    uint64_t run_id;
    ~Finish() { self->EndRun(account_id, run_id); }
  } finish{this, account_id, ticket.run_id};
  // DoSync reports its failures as events, so once BeginRun has accepted the run this always
  // returns success.
  DoSync(ticket.ctx, account_id);
  return {};
}

Status SyncService::SyncAllAccounts(const Context& ctx) {
  auto accounts = accounts_.List(ctx);
  if (!accounts) return FailWrap("list accounts", accounts.error());
  for (const Account& account : *accounts) {
    if (!account.is_enabled) continue;
    // A refused account (a run already going, or shutdown begun) is only logged, and the loop goes
    // on with the next one.
    if (auto started = SyncAccount(ctx, account.id); !started) {
      logger_->Warn("failed to start sync",
                    {{"accountId", account.id}, {"error", started.error()}});
    }
  }
  return {};
}

Status SyncService::StopSync(int64_t account_id) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    auto it = active_syncs_.find(account_id);
    if (it == active_syncs_.end()) {
      return Fail(fmt::format("no active sync for account {}", account_id));
    }
    cancel = std::move(it->second.cancel);
    // Removing the entry at once lets a new SyncAccount for this account begin while the cancelled
    // run is still winding down.
    active_syncs_.erase(it);
  }
  cancel();
  return {};
}

void SyncService::StopAll() {
  std::map<int64_t, ActiveSync> active;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the map in one step under the lock; the runs cancelled here find no entry
    // when EndRun runs.
    active.swap(active_syncs_);
  }
  for (auto& [account_id, sync] : active) sync.cancel();
}

SyncProgressEvent SyncService::GetSyncStatus(int64_t account_id) const {
  std::lock_guard lock(mu_);
  // The last event outlives its run: "Sync complete" or an error stays the status until the next
  // run emits something.
  if (auto it = sync_status_.find(account_id); it != sync_status_.end()) return it->second;
  return SyncProgressEvent{.account_id = account_id, .status = std::string(kSyncIdle)};
}

void SyncService::EmitProgress(int64_t account_id, std::string_view status,
                               std::string folder_path, std::string message) {
  SyncProgressEvent event{.account_id = account_id,
                          .status = std::string(status),
                          .folder_path = std::move(folder_path),
                          .message = std::move(message)};
  {
    std::lock_guard lock(mu_);
    // The status is stored before the event goes out, so a GetSyncStatus call prompted by the
    // event sees this state or a newer one.
    sync_status_[account_id] = event;
  }
  emitter_.Emit("sync:progress", nlohmann::json(event));
}

void SyncService::EmitError(int64_t account_id, std::string detail, std::string_view error_type) {
  SyncProgressEvent event{.account_id = account_id,
                          .status = std::string(kSyncError),
                          .message = "Sync failed",
                          .error_detail = std::move(detail),
                          .error_type = std::string(error_type)};
  {
    std::lock_guard lock(mu_);
    sync_status_[account_id] = event;
  }
  emitter_.Emit("sync:progress", nlohmann::json(event));
  logger_->Error("sync failed", {{"accountId", account_id},
                                 {"error", event.error_detail},
                                 {"errorType", event.error_type}});
}

void SyncService::EmitAccountEvent(std::string_view name, int64_t account_id) {
  emitter_.Emit(name, nlohmann::json{{"accountId", account_id}});
}

Result<SearchResponse> SyncService::SearchMessages(const Context& ctx,
                                                   const SearchRequest& request) const {
  SearchResponse response;
  // An empty query never reaches the repository and gives an empty response.
  if (request.query.empty()) return response;
  auto page = messages_.Search(
      ctx, SearchOptions{.query = request.query,
                         .folder_id = request.folder_id,
                         .account_id = request.account_id,
                         .limit = request.limit > 0 ? request.limit
                                                    : MessageRepository::kDefaultPageSize,
                         .offset = request.offset,
                         .sort_by = request.sort_by,
                         .sort_order = request.sort_order});
  if (!page) return FailWrap("search messages", page.error());
  response.total_count = page->total;
  response.results.reserve(page->messages.size());
  for (size_t i = 0; i < page->messages.size(); ++i) {
    response.results.push_back(
        SearchResultItem{.item = MessageToListItem(page->messages[i]),
                         .snippet = i < page->snippets.size() ? page->snippets[i] : ""});
  }
  return response;
}

}  // namespace nimbra
