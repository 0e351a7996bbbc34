/*
 * Keeps a stored queue of message changes for each account and pushes it to the mail server in its
 * listed order. Submit stores a change and starts a named push task. PushAccount, which runs from
 * those tasks and from Start's retry loop, and Replay, which callers use with a client they
 * already hold, both take the account's own mutex and hand over to ReplayLocked. ReplayLocked runs
 * each change through Execute, deletes applied or finally refused rows, and stops at the first
 * failure that may pass, giving it a back-off time. ApplyToEnvelopes and ApplyToFlagUpdates let a
 * sync keep local state for the messages still queued. running_, guarded by mu_, counts live push
 * tasks so that WaitIdle and the destructor can wait for them.
 */
#include "backend/services/pending_changes.h"

#include <algorithm>
#include <array>

#include "backend/core/safe_task.h"
#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/mime_headers.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/pending_change_repository.h"
#include "backend/services/account_connection.h"

namespace nimbra {
namespace {

// Narrows a stored UID to IMAP's 32-bit range. Zero, negative or larger values become 0, which
// every caller here treats as "no usable UID".
uint32_t ServerUID(int64_t uid) {
  return uid > 0 && uid <= UINT32_MAX ? static_cast<uint32_t>(uid) : 0;
}

// Keeps only the UIDs that fit, in order. For example {5, -1, 2^33} gives {5}, and an all-invalid
// list gives an empty vector.
std::vector<uint32_t> ServerUIDs(const std::vector<int64_t>& uids) {
  std::vector<uint32_t> out;
  for (int64_t uid : uids)
    if (ServerUID(uid) != 0) out.push_back(ServerUID(uid));
  return out;
}

// The UID is widened back to int64_t so it can be compared with the stored values.
bool Touches(const PendingChange& c, uint32_t uid) {
  return std::find(c.uids.begin(), c.uids.end(), int64_t{uid}) != c.uids.end();
}

}  // namespace

// attempts 1 gives 0 doublings and 30 s, and attempts 3 gives 30·4 = 120 s. From attempts 8 on,
// the clamp at 7 gives 30·128 = 3840 s, which the min cuts to 3600 s. Zero or negative attempts
// clamp to 30 s.
std::chrono::seconds PendingRetryDelay(int attempts) {
  const int doublings = std::clamp(attempts - 1, 0, 7);
  return std::min(std::chrono::seconds(30) * (1 << doublings), std::chrono::seconds(3600));
}

// Folder-not-found and unsupported operations are final. Any other error except a refused IMAP
// command counts as passing. A refused command is final unless its text names one of the transient
// response codes below.
bool PermanentServerRefusal(const Error& err) {
  if (is(err, ErrFolderNotFound) || is(err, ErrOperationNotSupported)) return true;
  if (!is(err, imap::ErrCommandRefused)) return false;
  // Response codes (RFC 5530) that say "not now" rather than "never".
  static constexpr std::array<std::string_view, 6> kPassing = {
      "[UNAVAILABLE]", "[INUSE]", "[LIMIT]", "[SERVERBUG]", "[OVERQUOTA]", "[CONTACTADMIN]"};
  // The codes are matched as substrings anywhere in the error text, not only at its start.
  const std::string text = err.Text();
  return std::none_of(kPassing.begin(), kPassing.end(),
                      [&](std::string_view code) { return text.find(code) != std::string::npos; });
}

// root_ is a cancellable context with no deadline. Its cancel function is what Stop calls, and
// every push context derives from root_.first.
PendingChangeService::PendingChangeService(AccountRepository& accounts,
                                           PendingChangeRepository& changes,
                                           const Keychain& keychain, MailClientFactory& factory,
                                           std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      changes_(changes),
      keychain_(keychain),
      factory_(factory),
      logger_(std::move(logger)),
      root_(Context::WithCancel(Context())) {}

// Stop cancels the push contexts and joins the task group. WaitIdle then waits until running_ is
// back to zero, so no push still uses the members being destroyed.
PendingChangeService::~PendingChangeService() {
  Stop();
  WaitIdle();
}

void PendingChangeService::Stop() {
  root_.second();
  pushes_.CloseAndJoin();
}

// idle_ is notified only when running_ drops to zero, so the predicate guards against spurious
// wake-ups.
void PendingChangeService::WaitIdle() const {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

// One mutex per account, created on first use; this file never removes map entries. It is returned
// as a shared_ptr so the caller can hold it after mu_ is released.
std::shared_ptr<std::mutex> PendingChangeService::AccountLock(int64_t account_id) {
  std::lock_guard lock(mu_);
  auto& slot = account_locks_[account_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void PendingChangeService::Submit(const Context& ctx, PendingChange change,
                                  std::string_view task_name) {
  const int64_t account_id = change.account_id;
  // On success the stored row's id is nonzero, and that is what sends the push through PushAccount
  // below.
  if (auto stored = changes_.Create(ctx, change); !stored) {
    logger_->Error("pending change: store failed, pushing once",
                   {{"accountId", account_id}, {"error", stored.error()}});
    // Without the row the push is a single try, as a plain push would be.
    change.id = 0;
  } else {
    // Clearing the bytes keeps the task's copy of the change small. Execute then reads the bytes
    // back from the store by id.
    change.payload = std::string();  // stored; the push reads it from there
  }
  {
    std::lock_guard lock(mu_);
    // Counted before the task is scheduled, so WaitIdle cannot return between scheduling and the
    // task's start.
    ++running_;
  }
  const std::string name(task_name);
  const bool started = pushes_.RunNamed(name, [this, change, name] {
    auto [push_ctx, cancel] = Context::WithTimeout(root_.first, kPushTimeout);
    // A stored change is pushed together with every other change queued for the account, ignoring
    // back-off. An unstored one is executed alone over a fresh connection and is never retried.
    if (change.id != 0) {
      PushAccount(push_ctx, change.account_id, /*honour_backoff=*/false);
    } else if (auto account = accounts_.GetByID(push_ctx, change.account_id)) {
      if (auto client = ConnectAccount(push_ctx, *account, keychain_, oauth_, factory_)) {
        if (auto done = Execute(push_ctx, **client, change); !done) {
          logger_->Warn(name + ": push failed", {{"error", done.error()}});
        }
      }
    }
    // The time-out context is released before the count drops, so nothing of this task is left
    // when WaitIdle returns.
    cancel();
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  });
  // The lambda never ran, so its decrement of running_ has to be done here.
  if (!started) {  // shutting down: the stored change is replayed by the next run
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
}

// The first lookup only finds the account whose lock must be taken. The second lookup, under that
// lock, decides the result.
bool PendingChangeService::RedirectPendingMove(const Context& ctx, int64_t message_id,
                                               const std::string& destination_path) {
  auto move = changes_.FindMoveOfMessage(ctx, message_id);
  if (!move) return false;
  auto lock = AccountLock(move->account_id);
  std::lock_guard held(*lock);
  // Re-read under the lock: a replay may have finished it meanwhile.
  move = changes_.FindMoveOfMessage(ctx, message_id);
  if (!move) return false;
  if (auto updated = changes_.UpdateDestination(ctx, move->id, destination_path); !updated) {
    logger_->Warn("pending change: redirect move failed", {{"error", updated.error()}});
    return false;
  }
  return true;
}

// The account lock is held across listing, connecting and replaying, so Submit tasks, the retry
// loop and Replay never push one account at the same time.
void PendingChangeService::PushAccount(const Context& ctx, int64_t account_id,
                                       bool honour_backoff) {
  auto lock = AccountLock(account_id);
  std::lock_guard held(*lock);
  auto pending = changes_.ListByAccount(ctx, account_id);
  if (!pending) {
    logger_->Warn("pending change: list failed", {{"error", pending.error()}});
    return;
  }
  if (pending->empty()) return;
  // Only the first listed change's time is checked, since a replay stops at that change anyway.
  if (honour_backoff && pending->front().next_attempt_at > Now()) return;
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) {
    logger_->Warn("pending change: get account failed", {{"error", account.error()}});
    return;
  }
  // A failed connection is charged to the first change only. For example, a head with 2 attempts
  // is next due in PendingRetryDelay(3) = 120 s.
  auto client = ConnectAccount(ctx, *account, keychain_, oauth_, factory_);
  if (!client) {
    const PendingChange& head = pending->front();
    logger_->Warn("pending change: connect failed, will retry",
                  {{"accountId", account_id}, {"error", client.error()}});
    (void)changes_.RecordFailure(ctx, head.id, client.error().Text(),
                                 Now() + PendingRetryDelay(head.attempts + 1));
    return;
  }
  ReplayLocked(ctx, account_id, **client);
}

ReplayResult PendingChangeService::Replay(const Context& ctx, int64_t account_id,
                                          MailClient& client) {
  auto lock = AccountLock(account_id);
  std::lock_guard held(*lock);
  return ReplayLocked(ctx, account_id, client);
}

// The caller must hold the account lock. A failed listing returns all-zero counts.
ReplayResult PendingChangeService::ReplayLocked(const Context& ctx, int64_t account_id,
                                                MailClient& client) {
  ReplayResult result;
  auto pending = changes_.ListByAccount(ctx, account_id);
  if (!pending) {
    logger_->Warn("pending change: list failed", {{"error", pending.error()}});
    return result;
  }
  for (size_t i = 0; i < pending->size(); ++i) {
    const PendingChange& change = (*pending)[i];
    auto done = Execute(ctx, client, change);
    // Success and final refusal both remove the row. Only a failure that may pass stops the loop,
    // so later changes cannot overtake it.
    if (done || PermanentServerRefusal(done.error())) {
      if (!done) {
        ++result.dropped;
        logger_->Warn("pending change: server refused it for good, dropped",
                      {{"accountId", account_id},
                       {"kind", std::string(PendingKindName(change.kind))},
                       {"folder", change.folder_path},
                       {"error", done.error()}});
      } else {
        ++result.applied;
      }
      if (auto deleted = changes_.Delete(ctx, change.id); !deleted) {
        // Replaying it again later is harmless: every change here is idempotent on the server.
        logger_->Warn("pending change: delete failed", {{"error", deleted.error()}});
      }
      continue;
    }
    logger_->Warn("pending change: push failed, will retry",
                  {{"accountId", account_id},
                   {"kind", std::string(PendingKindName(change.kind))},
                   {"attempts", change.attempts + 1},
                   {"error", done.error()}});
    (void)changes_.RecordFailure(ctx, change.id, done.error().Text(),
                                 Now() + PendingRetryDelay(change.attempts + 1));
    // Counts the failed change and everything after it: with 5 listed and a failure at i = 2, left
    // is 3. If every change is applied or dropped, left stays 0.
    result.left = static_cast<int>(pending->size() - i);
    break;
  }
  // Nothing is logged when the very first change fails, since that failure was already logged
  // above.
  if (result.applied + result.dropped > 0) {
    logger_->Info("pending changes replayed", {{"accountId", account_id},
                                               {"applied", result.applied},
                                               {"dropped", result.dropped},
                                               {"left", result.left}});
  }
  return result;
}

namespace {

// The headers are the text before the first blank line. With no blank line, find gives npos and
// the whole message is scanned. If several fields match, the last one wins. Without a Message-Id
// the answer is false, so the upload goes ahead. A server that cannot search also counts as "not
// there".
Result<bool> AlreadyUploaded(const Context& ctx, MailClient& client, std::string_view folder,
                             std::string_view message) {
  std::string message_id;
  for (auto& [name, value] : ReadHeaderFields(message.substr(0, message.find("\r\n\r\n")))) {
    if (name == "Message-Id") message_id = std::move(value);
  }
  if (message_id.empty()) return false;
  auto found = client.FindByMessageID(ctx, folder, message_id);
  if (!found) {
    if (is(found.error(), ErrOperationNotSupported)) return false;
    return FailWrap("look for an earlier upload", found.error());
  }
  return !found->empty();
}

}  // namespace

Status PendingChangeService::Execute(const Context& ctx, MailClient& client,
                                     const PendingChange& c) const {
  // Flags, Move and SpamMove act on this first UID. A 0 here returns ErrOperationNotSupported,
  // which PermanentServerRefusal treats as final, so the change is dropped.
  const uint32_t uid = c.uids.empty() ? 0 : ServerUID(c.uids.front());
  switch (c.kind) {
    case PendingKind::Flags:
      if (uid == 0) return Fail(ErrOperationNotSupported);
      return client.SetFlags(ctx, c.folder_path, uid,
                             MessageFlags{.is_read = c.is_read,
                                          .is_starred = c.is_starred,
                                          .is_answered = c.is_answered,
                                          .is_draft = c.is_draft,
                                          .is_deleted = c.is_deleted});
    case PendingKind::Move:
      if (uid == 0) return Fail(ErrOperationNotSupported);
      // A bulk move (sender clean-up, a trashed selection) is one change of many UIDs.
      if (c.uids.size() > 1) {
        // ServerUIDs drops invalid entries beyond the first; the uid == 0 check above only covers
        // the first.
        return client.MoveMessages(ctx, c.folder_path, ServerUIDs(c.uids), c.destination_path);
      }
      return client.MoveMessage(ctx, c.folder_path, uid, c.destination_path);
    case PendingKind::SpamMove: {
      if (uid == 0) return Fail(ErrOperationNotSupported);
      // Sets one keyword and clears its opposite, so a message re-marked as not spam loses $Junk.
      const char* add = c.spam ? "$Junk" : "$NotJunk";
      const char* remove = c.spam ? "$NotJunk" : "$Junk";
      // Spam training is a hint to the server; only the move itself decides the outcome.
      if (auto added = client.AddKeyword(ctx, c.folder_path, uid, add); !added) {
        logger_->Warn(std::string("spam move on server: add ") + add + " failed",
                      {{"error", added.error()}});
      }
      if (auto removed = client.RemoveKeyword(ctx, c.folder_path, uid, remove); !removed) {
        logger_->Warn(std::string("spam move on server: remove ") + remove + " failed",
                      {{"error", removed.error()}});
      }
      return client.MoveMessage(ctx, c.folder_path, uid, c.destination_path);
    }
    case PendingKind::Delete:
      // Delete and MarkRead pass the filtered list as is, even when it is empty.
      return client.DeleteMessages(ctx, c.folder_path, ServerUIDs(c.uids));
    case PendingKind::MarkRead:
      return client.MarkMessagesAsRead(ctx, c.folder_path, ServerUIDs(c.uids));
    case PendingKind::Append: {
      // Stored changes are listed without their bytes; only the upload itself reads them.
      std::string stored;
      // Submit clears the payload of stored changes, so only an unstored change still carries its
      // bytes in memory.
      if (c.payload.empty() && c.id != 0) {
        auto payload = changes_.Payload(ctx, c.id);
        if (!payload) return FailWrap("read message to upload", payload.error());
        stored = std::move(*payload);
      }
      const std::string_view message = c.payload.empty() ? stored : c.payload;
      // A failed attempt may have lost only the server's answer: the message may be there.
      if (c.attempts > 0) {
        NIMBRA_ASSIGN_OR_RETURN(bool there, AlreadyUploaded(ctx, client, c.folder_path, message));
        if (there) return {};
      }
      // is_deleted is not passed for an upload, unlike for Flags.
      return client.AppendMessage(ctx, c.folder_path, message,
                                  MessageFlags{.is_read = c.is_read,
                                               .is_starred = c.is_starred,
                                               .is_answered = c.is_answered,
                                               .is_draft = c.is_draft});
    }
  }
  // Reached only for a kind value outside the cases above.
  return Fail(ErrOperationNotSupported);
}

namespace {

// Local state wins over the server's for the items a pending change of this folder touches:
// flags are replaced by the local ones, and items moved or deleted here are taken out.
template <typename Item, typename FlagsOf>
void KeepLocalState(const std::vector<PendingChange>& pending, std::string_view folder_path,
                    std::vector<Item>& items, FlagsOf flags_of) {
  for (const PendingChange& c : pending) {
    if (c.folder_path != folder_path) continue;
    // An upload adds a message and leaves those already listed alone.
    if (c.kind == PendingKind::Append) continue;
    // MarkRead only sets the read flag, while Flags replaces all five flags with the stored
    // values.
    if (c.kind == PendingKind::Flags || c.kind == PendingKind::MarkRead) {
      for (Item& item : items) {
        // The uid is cast to 32 bits to match Touches, which widens it back for the comparison.
        if (!Touches(c, static_cast<uint32_t>(item.uid))) continue;
        auto& flags = flags_of(item);
        if (c.kind == PendingKind::MarkRead) {
          flags.is_read = true;
        } else {
          flags.is_read = c.is_read;
          flags.is_starred = c.is_starred;
          flags.is_answered = c.is_answered;
          flags.is_draft = c.is_draft;
          flags.is_deleted = c.is_deleted;
        }
      }
      continue;
    }
    // Moved away or deleted here: the server's copy must not come back into this folder.
    std::erase_if(items,
                  [&](const Item& item) { return Touches(c, static_cast<uint32_t>(item.uid)); });
  }
}

}  // namespace

// If listing fails, the envelopes are left as the server sent them.
void PendingChangeService::ApplyToEnvelopes(const Context& ctx, int64_t account_id,
                                            std::string_view folder_path,
                                            std::vector<MessageEnvelope>& envelopes) const {
  auto pending = changes_.ListByAccount(ctx, account_id);
  if (!pending) {
    logger_->Warn("pending change: list failed", {{"error", pending.error()}});
    return;
  }
  KeepLocalState(*pending, folder_path, envelopes,
                 [](MessageEnvelope& e) -> MessageFlags& { return e.flags; });
}

// The same rule as for envelopes; here the flags live in FlagValues.
void PendingChangeService::ApplyToFlagUpdates(const Context& ctx, int64_t account_id,
                                              std::string_view folder_path,
                                              std::vector<FlagUpdate>& updates) const {
  auto pending = changes_.ListByAccount(ctx, account_id);
  if (!pending) {
    logger_->Warn("pending change: list failed", {{"error", pending.error()}});
    return;
  }
  KeepLocalState(*pending, folder_path, updates,
                 [](FlagUpdate& u) -> FlagValues& { return u.flags; });
}

// Each pass sleeps first, so the first retry comes one tick after Start is called. A failed
// listing is simply tried again on the next tick.
void PendingChangeService::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  // Stop cancels root_, which this loop also watches through its own sleeps.
  while (SleepFor(ctx, kRetryTick) && !root_.first.Done()) {
    auto due = changes_.ListDueAccounts(ctx, Now());
    if (!due) {
      logger_->Warn("pending change: list due accounts failed", {{"error", due.error()}});
      continue;
    }
    for (int64_t account_id : *due) {
      if (ctx.Done()) break;
      // Each account gets its own time-out derived from the loop's context, so one slow server
      // cannot use up the time of the accounts after it.
      auto [push_ctx, push_cancel] = Context::WithTimeout(ctx, kPushTimeout);
      PushAccount(push_ctx, account_id, /*honour_backoff=*/true);
      push_cancel();
    }
  }
  cancel();
}

}  // namespace nimbra
