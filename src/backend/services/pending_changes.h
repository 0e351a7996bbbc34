// The changes the user made to messages that a mail server has not confirmed yet. Every server
// push goes through here: the change is stored first, then pushed by a background task with a
// connection of its own. A change stays stored until the server has it or refuses it for good;
// a failed push is retried with back-off by Start's loop, and every sync run of the account
// replays what is left, in order, before it reads flags or messages. Until then a sync keeps the
// local state of the messages such a change touches (ApplyToEnvelopes).
// Thread safety: may be called from any thread at once. Replays of one account never overlap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/core/safe_task.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/message.h"
#include "backend/models/pending_change.h"

namespace nimbra {

class AccountRepository;
class Keychain;
class OAuthTokenSource;
class PendingChangeRepository;

struct ReplayResult {
  int applied = 0;  // the server has them now
  int dropped = 0;  // the server refused them for good
  int left = 0;     // still pending (a failure that may pass)
};

class PendingChangeService {
 public:
  static constexpr std::chrono::seconds kRetryTick{30};
  static constexpr std::chrono::minutes kPushTimeout{2};

  // References are owned by App and outlive this.
  PendingChangeService(AccountRepository& accounts, PendingChangeRepository& changes,
                       const Keychain& keychain, MailClientFactory& factory,
                       std::shared_ptr<Logger> logger);
  // Cancels running pushes and waits for them.
  ~PendingChangeService();
  PendingChangeService(const PendingChangeService&) = delete;
  PendingChangeService& operator=(const PendingChangeService&) = delete;

  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }

  // Stores the change and starts the safe background task `task_name` that pushes the account's
  // pending changes. A change that cannot be stored is pushed once all the same (and only
  // logged when that fails too), as it would have been without this store.
  void Submit(const Context& ctx, PendingChange change, std::string_view task_name);
  // A move of a message that is still a placeholder: when its first move still waits, that move
  // now goes to `destination_path` instead. False when there is no such waiting move.
  bool RedirectPendingMove(const Context& ctx, int64_t message_id,
                           const std::string& destination_path);

  // Pushes the account's pending changes, oldest first, over `client`. Stops at the first change
  // that fails in a way that may pass (later ones must not overtake it) and counts an attempt.
  ReplayResult Replay(const Context& ctx, int64_t account_id, MailClient& client);
  // For the messages of this folder that a pending change touches: local flags win over the
  // server's, and messages moved or deleted here are taken out of the list.
  void ApplyToEnvelopes(const Context& ctx, int64_t account_id, std::string_view folder_path,
                        std::vector<MessageEnvelope>& envelopes) const;
  // The same for flag updates read from the server's flag listing.
  void ApplyToFlagUpdates(const Context& ctx, int64_t account_id, std::string_view folder_path,
                          std::vector<FlagUpdate>& updates) const;

  // The retry loop: every kRetryTick pushes the accounts whose oldest change is due. Runs in the
  // caller's task until ctx or Stop cancels.
  void Start(const Context& ctx);
  // Cancels the retry loop and every running push.
  void Stop();
  // Blocks until every push task started so far has ended.
  void WaitIdle() const;

 private:
  // Connects and replays the account's changes; `honour_backoff` skips an account whose oldest
  // change is not due yet.
  void PushAccount(const Context& ctx, int64_t account_id, bool honour_backoff);
  ReplayResult ReplayLocked(const Context& ctx, int64_t account_id, MailClient& client);
  Status Execute(const Context& ctx, MailClient& client, const PendingChange& change) const;
  std::shared_ptr<std::mutex> AccountLock(int64_t account_id);

  AccountRepository& accounts_;
  PendingChangeRepository& changes_;
  const Keychain& keychain_;
  MailClientFactory& factory_;
  const std::shared_ptr<Logger> logger_;
  OAuthTokenSource* oauth_ = nullptr;
  const std::pair<Context, std::function<void()>> root_;  // parent of every push's context

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<int64_t, std::shared_ptr<std::mutex>> account_locks_;
  int running_ = 0;
  mutable std::condition_variable idle_;

  // Last: destroyed first, so no push outlives the members it uses.
  TaskGroup pushes_{logger_};
};

// When a change that failed `attempts` times is tried again: 30 s, doubling, at most an hour.
std::chrono::seconds PendingRetryDelay(int attempts);
// True when the server's answer means the change can never apply (the folder or message is
// gone, the operation is refused); false for failures that may pass (network, time-out, a
// server that is busy or unavailable).
bool PermanentServerRefusal(const Error& err);

}  // namespace nimbra
