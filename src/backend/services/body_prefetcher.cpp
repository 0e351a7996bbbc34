/*
 * Queues body downloads per account and runs one worker task for each account that has work. Queue
 * creates the Worker and starts its task on the first request. Run takes user requests before
 * background ones and keeps one connection across requests. Process reads the messages in
 * stretches, groups them by folder and hands each folder to FetchFolder, which stores bodies in
 * small transactions as they arrive. The queues, the worker map and the stop and busy flags are
 * shared under mu_, and changed_ wakes both the workers and WaitIdle.
 */
#include "backend/services/body_prefetcher.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/repository/account_repository.h"
#include "backend/repository/errors.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/credential.h"
#include "backend/services/event_emitter.h"
#include "backend/services/message_access_service.h"

namespace nimbra {
namespace {

// Maps a stored uid to the 32-bit server UID, or to 0 when it lies outside 1..UINT32_MAX: 0, -5
// and 4294967296 all give 0, which Process treats as not yet on the server.
uint32_t ServerUID(int64_t uid) {
  return uid > 0 && uid <= UINT32_MAX ? static_cast<uint32_t>(uid) : 0;
}

}  // namespace

// root_ is the parent of every worker's context, so cancelling it in Stop cancels them all at
// once.
BodyPrefetcher::BodyPrefetcher(AccountRepository& accounts, FolderRepository& folders,
                               MessageRepository& messages, MessageAccessService& access,
                               const Keychain& keychain, MailClientFactory& factory,
                               EventEmitter& emitter, std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      access_(access),
      keychain_(keychain),
      factory_(factory),
      emitter_(emitter),
      logger_(std::move(logger)),
      root_(Context::WithCancel(Context())) {}

BodyPrefetcher::~BodyPrefetcher() { Stop(); }

void BodyPrefetcher::SetOnBodiesFetched(BodiesFetched fn) {
  std::lock_guard lock(mu_);
  on_fetched_ = std::move(fn);
}

// Disconnects before dropping, so a handed-over client is not simply destroyed while connected; a
// null client is only reset.
void BodyPrefetcher::Close(std::unique_ptr<MailClient>& client) {
  if (client) (void)client->Disconnect();  // nothing is left to do over it
  client.reset();
}

void BodyPrefetcher::Prefetch(const Context& ctx, const std::vector<int64_t>& message_ids) {
  // order keeps accounts in the order their first message appears: ids 5 (account 2), 7 (account
  // 1) and 9 (account 2) queue [5, 9] for account 2, then [7] for account 1. Messages that fail to
  // load are skipped silently.
  std::vector<int64_t> order;
  std::map<int64_t, std::vector<int64_t>> by_account;
  for (int64_t id : message_ids) {
    auto m = messages_.GetByID(ctx, id);
    if (!m || m->content_fetched || m->size > kMaxMessageBytes) continue;
    auto [it, added] = by_account.try_emplace(m->account_id);
    if (added) order.push_back(m->account_id);
    it->second.push_back(id);
  }
  for (int64_t account_id : order) {
    Enqueue(account_id, std::move(by_account[account_id]), Priority::User);
  }
}

bool BodyPrefetcher::Enqueue(int64_t account_id, std::vector<int64_t> message_ids,
                             Priority priority) {
  // An empty list would start a worker with nothing to do, so it is refused here.
  if (message_ids.empty()) return false;
  return Queue(account_id, Request{.ids = std::move(message_ids)}, priority);
}

bool BodyPrefetcher::EnqueueWithConnection(std::unique_ptr<MailClient> client, int64_t account_id,
                                           std::vector<int64_t> message_ids) {
  // The connection is closed even when nothing is queued, which keeps the rule that the prefetcher
  // owns it from this call on.
  if (message_ids.empty()) {
    Close(client);
    return false;
  }
  return Queue(account_id, Request{.ids = std::move(message_ids), .client = std::move(client)},
               Priority::Background);
}

bool BodyPrefetcher::Queue(int64_t account_id, Request request, Priority priority) {
  std::unique_lock lock(mu_);
  // After Stop no worker may start. The client is closed after unlocking, as at every other drop
  // here, so the lock is not held during a disconnect.
  if (stopped_) {
    lock.unlock();
    Close(request.client);
    return false;
  }
  // operator[] inserts a null slot for a new account, and a null slot means no worker task exists
  // yet. In that case this call creates the Worker, with a context derived from root_, and starts
  // its task below.
  auto& slot = workers_[account_id];
  const bool start = slot == nullptr;
  if (start) {
    slot = std::make_shared<Worker>();
    auto [ctx, cancel] = Context::WithCancel(root_.first);
    slot->ctx = ctx;
    slot->cancel = cancel;
  }
  std::shared_ptr<Worker> worker = slot;
  auto& queue = priority == Priority::User ? worker->user : worker->background;
  // The capacity applies to each queue separately: an account can hold 16 user and 16 background
  // requests, and a 17th of either kind is dropped with its connection closed.
  if (queue.size() >= kQueueCapacity) {
    lock.unlock();
    logger_->Debug(request.client ? "prefetch channel full, dropping request with connection"
                                  : "prefetch channel full, dropping request",
                   {{"accountId", account_id}});
    Close(request.client);
    return false;
  }
  queue.push_back(std::move(request));
  // Wakes the worker if it is waiting for work, and wakes WaitIdle so it sees the new request.
  changed_.notify_all();
  lock.unlock();
  // The task is started outside the lock because Run takes mu_. If the task group refuses it, the
  // worker is removed only if the slot still holds it. Every request queued to it meanwhile,
  // including ones other threads added, has its connection closed.
  if (start && !tasks_.RunNamed("bodyPrefetchWorker",
                                [this, account_id, worker] { Run(account_id, worker); })) {
    std::lock_guard relock(mu_);
    if (workers_[account_id] == worker) workers_.erase(account_id);
    for (auto* q : {&worker->user, &worker->background}) {
      for (auto& r : *q) Close(r.client);
      q->clear();
    }
    changed_.notify_all();
    return false;
  }
  return true;
}

void BodyPrefetcher::Run(int64_t account_id, const std::shared_ptr<Worker>& worker) {
  // held outlives single requests, so consecutive requests reuse one connection. It is closed only
  // when the worker ends, when a request brings its own connection, or when a connect or fetch
  // fails.
  std::unique_ptr<MailClient> held;
  while (true) {
    Request request;
    bool from_user = false;
    {
      std::unique_lock lock(mu_);
      // wait_for returns false only when kIdleTimeout passed with nothing queued and no stop; both
      // a timeout and a stop end the worker.
      const bool woke = changed_.wait_for(lock, kIdleTimeout, [&] {
        return worker->stop || !worker->user.empty() || !worker->background.empty();
      });
      if (worker->stop || !woke) {
        if (!woke) logger_->Debug("prefetch worker idle timeout, shutting down");
        for (auto* q : {&worker->user, &worker->background}) {
          for (auto& r : *q) Close(r.client);
          q->clear();
        }
        // The entry is erased only if it is still this worker: StopAccount may already have erased
        // it, and a later Queue may have put a new worker there.
        auto it = workers_.find(account_id);
        if (it != workers_.end() && it->second == worker) workers_.erase(it);
        worker->busy = false;
        changed_.notify_all();
        break;
      }
      // User requests are always taken first; only background requests may yield.
      from_user = !worker->user.empty();
      auto& queue = from_user ? worker->user : worker->background;
      request = std::move(queue.front());
      queue.pop_front();
      worker->busy = true;
    }
    // A request's own connection replaces the held one, which is closed first; a request without a
    // connection keeps using held.
    if (request.client && request.client.get() != held.get()) {
      Close(held);
      held = std::move(request.client);
    }
    // Processing runs without the lock, so Queue, StopAccount and WaitIdle are not blocked by
    // network work.
    std::vector<int64_t> left = Process(account_id, *worker, request, held, !from_user);
    std::lock_guard lock(mu_);
    // Ids left over by a yield go to the front, so the interrupted request resumes after the user
    // request but before later background ones. A stopped worker drops them.
    if (!left.empty() && !worker->stop) {
      worker->background.push_front(Request{.ids = std::move(left)});
    }
    worker->busy = false;
    changed_.notify_all();
  }
  Close(held);
}

// A connected held client is reused. Otherwise any stale one is closed and a new one is built from
// the account row and its credential. On any error held stays null.
Status BodyPrefetcher::Connect(const Context& ctx, int64_t account_id,
                               std::unique_ptr<MailClient>& held) {
  if (held && held->IsConnected()) return {};
  Close(held);
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) return Fail(account.error());
  auto credential = GetCredential(ctx, *account, keychain_, oauth_);
  if (!credential) return Fail(credential.error());
  NIMBRA_ASSIGN_OR_RETURN(held, factory_.NewClient(ctx, *account, *credential));
  return {};
}

std::vector<int64_t> BodyPrefetcher::Process(int64_t account_id, Worker& worker, Request& request,
                                             std::unique_ptr<MailClient>& held,
                                             bool yield_to_user) {
  const Context& ctx = worker.ctx;
  std::vector<int64_t> stored;
  std::vector<int64_t> left;
  std::map<int64_t, Folder> folders;
  // Mail older than the account keeps is not stored, and its bodies are not fetched either.
  const std::optional<Timestamp> kept_since = access_.KeptSince(ctx, account_id);
  // Only a background request yields; the check takes mu_ briefly before each folder.
  auto user_waiting = [&] {
    if (!yield_to_user) return false;
    std::lock_guard lock(mu_);
    return !worker.user.empty();
  };
  size_t next = 0;
  // The loop ends when every id is handled, when the worker's context ends, or when a yield has
  // filled left.
  while (next < request.ids.size() && !ctx.Done() && left.empty()) {
    // The next batch, by folder: one SELECT and one FETCH each.
    std::map<int64_t, std::vector<Message>> batch;
    size_t taken = 0;
    int64_t bytes = 0;
    // The rows of the next stretch of ids in one read rather than one statement per message.
    const size_t stretch = std::min(request.ids.size() - next, kBatchMessages);
    auto read = messages_.GetByIDs(
        ctx, std::vector<int64_t>(request.ids.begin() + static_cast<long>(next),
                                  request.ids.begin() + static_cast<long>(next + stretch)));
    // A failed read skips the whole stretch rather than ending the request.
    if (!read) {
      logger_->Debug("prefetch: get message failed", {{"error", read.error()}});
      next += stretch;
      continue;
    }
    const size_t stop = next + stretch;
    for (; next < stop && taken < kBatchMessages && bytes < kBatchBytes; ++next) {
      const int64_t id = request.ids[next];
      auto found = read->find(id);
      if (found == read->end()) {
        logger_->Debug("prefetch: get message failed",
                       {{"messageId", id}, {"error", Error(ErrNotFound)}});
        continue;
      }
      const Message* message = &found->second;
      // Opened meanwhile, or moved and not yet on the server at its new place.
      if (message->content_fetched || ServerUID(message->uid) == 0) continue;
      if (message->size > kMaxMessageBytes) {
        logger_->Debug("prefetch: skipping large message",
                       {{"messageId", id}, {"size", message->size}});
        continue;
      }
      // Messages without a date are fetched whatever the kept-since limit.
      if (kept_since && message->date != Timestamp{} && message->date < *kept_since) {
        logger_->Debug("prefetch: skipping mail older than the sync depth", {{"messageId", id}});
        continue;
      }
      // Negative sizes count as 0, so a bad size never lowers the running total.
      bytes += std::max<int64_t>(message->size, 0);
      ++taken;
      batch[message->folder_id].push_back(*message);
    }
    for (auto group = batch.begin(); group != batch.end(); ++group) {
      const auto& [folder_id, messages] = *group;
      if (ctx.Done()) break;
      // A connect failure ends this request. The ids not yet fetched are dropped, not requeued,
      // and the worker moves on to its next request.
      if (auto connected = Connect(ctx, account_id, held); !connected) {
        logger_->Warn("prefetch: connect failed",
                      {{"accountId", account_id}, {"error", connected.error()}});
        Close(held);
        left.clear();
        next = request.ids.size();
        break;
      }
      // The user's request goes first; what this one has not fetched yet waits behind it.
      if (user_waiting()) {
        // left gets the unfetched messages of this folder and the later folders, then the ids not
        // yet scanned, so nothing already taken into the batch is lost.
        for (auto rest = group; rest != batch.end(); ++rest) {
          for (const Message& m : rest->second) left.push_back(m.id);
        }
        left.insert(left.end(), request.ids.begin() + static_cast<long>(next), request.ids.end());
        break;
      }
      // Each folder is read once per request and cached; a folder that cannot be read skips only
      // its own messages.
      auto folder = folders.find(folder_id);
      if (folder == folders.end()) {
        auto read = folders_.GetByID(ctx, folder_id);
        if (!read) {
          logger_->Debug("prefetch: get folder failed",
                         {{"folderId", folder_id}, {"error", read.error()}});
          continue;
        }
        folder = folders.emplace(folder_id, std::move(*read)).first;
      }
      FetchFolder(ctx, held, folder->second.full_path, messages, stored);
    }
  }
  // The event and the callback come once per request, with every id it stored. The callback is
  // copied under mu_ and called outside it, so it may call back into the prefetcher.
  if (!stored.empty()) {
    emitter_.Emit("prefetch:complete", nlohmann::json(stored));
    BodiesFetched on_fetched;
    {
      std::lock_guard lock(mu_);
      on_fetched = on_fetched_;
    }
    if (on_fetched) on_fetched(account_id, stored);
  }
  return left;
}

void BodyPrefetcher::FetchFolder(const Context& ctx, std::unique_ptr<MailClient>& held,
                                 const std::string& path, const std::vector<Message>& messages,
                                 std::vector<int64_t>& stored) {
  // by_uid maps server UIDs back to messages; a uid listed twice keeps the first message. Bodies
  // arriving for uids that were not asked for are ignored.
  std::map<uint32_t, const Message*> by_uid;
  std::vector<uint32_t> uids;
  for (const Message& m : messages) {
    by_uid.emplace(ServerUID(m.uid), &m);
    uids.push_back(ServerUID(m.uid));
  }
  std::vector<FetchedMessageBody> pending;
  int64_t pending_bytes = 0;
  // flush stores what has arrived in one transaction. A failure is logged and those bodies are
  // dropped, without stopping the fetch.
  auto flush = [&] {
    if (pending.empty()) return;
    auto saved = access_.StoreFetchedBodies(ctx, pending);
    if (!saved) {
      logger_->Warn("prefetch: save body failed",
                    {{"messages", pending.size()}, {"error", saved.error()}});
    } else {
      for (int64_t id : *saved) logger_->Debug("prefetch: body saved", {{"messageId", id}});
      stored.insert(stored.end(), saved->begin(), saved->end());
    }
    pending.clear();
    pending_bytes = 0;
  };
  // Bodies are stored a few at a time while the rest still arrive: each store is one short
  // transaction, so the user's own writes never wait long for the writer lock, and a cut
  // connection leaves every body stored so far complete.
  auto fetched =
      held->FetchBodies(ctx, path, uids, [&](uint32_t uid, Result<MessageBody> body) -> Status {
        auto m = by_uid.find(uid);
        if (m == by_uid.end()) return {};
        if (!body) {
          logger_->Debug("prefetch: fetch body failed",
                         {{"messageId", m->second->id}, {"error", body.error()}});
          return {};
        }
        pending_bytes += std::max<int64_t>(m->second->size, 0);
        pending.push_back({.message = *m->second, .body = std::move(*body)});
        // A store happens mid-fetch after 64 bodies, or earlier once the bodies waiting reach 256
        // KiB.
        if (pending.size() >= kStoreMessages || pending_bytes >= kStoreBytes) flush();
        return {};
      });
  // The remainder is stored even when the fetch failed, so bodies received before a cut are kept.
  flush();
  if (!fetched) {
    logger_->Debug("prefetch: fetch body failed", {{"folder", path}, {"error", fetched.error()}});
    Close(held);  // the next batch connects again
  }
}

// The entry is erased at once, so a later request for this account starts a new worker while the
// old one finishes its current step; cancel ends the old worker's network work.
void BodyPrefetcher::StopAccount(int64_t account_id) {
  std::lock_guard lock(mu_);
  auto it = workers_.find(account_id);
  if (it == workers_.end()) return;
  it->second->stop = true;
  it->second->cancel();
  workers_.erase(it);
  changed_.notify_all();
}

// stopped_ is set under the lock before joining, so no new worker can start while the existing
// ones wind down. Cancelling root_ reaches every context derived from it.
void BodyPrefetcher::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [id, worker] : workers_) {
      worker->stop = true;
      worker->cancel();
    }
    changed_.notify_all();
  }
  root_.second();
  tasks_.CloseAndJoin();
}

// True at once when no workers exist. A worker counts as idle only when it is not busy and both
// its queues are empty; workers that end on timeout remove themselves and so count as idle.
bool BodyPrefetcher::WaitIdle(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return std::all_of(workers_.begin(), workers_.end(), [](const auto& entry) {
      const Worker& w = *entry.second;
      return !w.busy && w.user.empty() && w.background.empty();
    });
  });
}

}  // namespace nimbra
