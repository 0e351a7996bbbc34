// Downloads message bodies in the background so that messages open at once. Requests come from
// the end of a sync run (with the run's open connection) and from the user interface (the rows
// the user is looking at). Each account has at most one worker, holding one connection while it
// has work and leaving after kIdleTimeout without any. Bodies are stored exactly as opening a
// message stores them (attachments cached as the account's attachment_policy says).
// The user's requests go before background ones: a worker takes the next message from them as
// soon as one is queued, so they never wait behind a sync's whole list. Opening a message uses a
// connection of its own and never waits for the prefetcher at all.
// Events: "prefetch:complete" [message ids] after each request that stored bodies.
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/safe_task.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/message.h"
#include "backend/services/body_prefetch_queue.h"

namespace nimbra {

class AccountRepository;
class EventEmitter;
class FolderRepository;
class Keychain;
class MessageAccessService;
class MessageRepository;
class OAuthTokenSource;

class BodyPrefetcher final : public BodyPrefetchQueue {
 public:
  static constexpr int64_t kMaxMessageBytes = 1024 * 1024;
  static constexpr std::chrono::seconds kIdleTimeout{120};
  static constexpr size_t kQueueCapacity = 16;  // requests per account and priority
  // One fetch command asks for at most this much; the user's requests are looked at between.
  static constexpr size_t kBatchMessages = 500;
  static constexpr int64_t kBatchBytes = 8 * 1024 * 1024;
  // One store transaction takes at most this much of what has arrived.
  static constexpr size_t kStoreMessages = 64;
  static constexpr int64_t kStoreBytes = 256 * 1024;

  enum class Priority { Background, User };
  using BodiesFetched = std::function<void(int64_t account_id, const std::vector<int64_t>& ids)>;

  // References are owned by App and outlive this.
  BodyPrefetcher(AccountRepository& accounts, FolderRepository& folders,
                 MessageRepository& messages, MessageAccessService& access,
                 const Keychain& keychain, MailClientFactory& factory, EventEmitter& emitter,
                 std::shared_ptr<Logger> logger);
  // Stops every worker and waits for them.
  ~BodyPrefetcher() override;
  BodyPrefetcher(const BodyPrefetcher&) = delete;
  BodyPrefetcher& operator=(const BodyPrefetcher&) = delete;

  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }
  void SetOnBodiesFetched(BodiesFetched fn);

  // The user interface's request: keeps the listed messages that exist, have no body yet and are
  // small enough, and queues them by account with user priority.
  void Prefetch(const Context& ctx, const std::vector<int64_t>& message_ids);
  // False when the request was dropped (empty, queue full, or stopped).
  bool Enqueue(int64_t account_id, std::vector<int64_t> message_ids,
               Priority priority = Priority::User);
  bool EnqueueWithConnection(std::unique_ptr<MailClient> client, int64_t account_id,
                             std::vector<int64_t> message_ids) override;

  // Drops the account's queued requests and ends its worker (the account is being removed).
  void StopAccount(int64_t account_id);
  // Ends every worker and refuses later requests.
  void Stop();
  // Waits until no account has queued or running work; false after `limit`.
  bool WaitIdle(std::chrono::steady_clock::duration limit) const;

 private:
  struct Request {
    std::vector<int64_t> ids{};
    std::unique_ptr<MailClient> client{};  // handed over with the request; may be null
  };
  struct Worker {
    std::deque<Request> user;
    std::deque<Request> background;
    bool stop = false;
    bool busy = false;
    std::function<void()> cancel;
    Context ctx;
  };

  bool Queue(int64_t account_id, Request request, Priority priority);
  void Run(int64_t account_id, const std::shared_ptr<Worker>& worker);
  // Fetches and stores the request's bodies in order. Returns the ids not yet handled when a
  // user request came in meanwhile (they go back to the front of the background queue).
  std::vector<int64_t> Process(int64_t account_id, Worker& worker, Request& request,
                               std::unique_ptr<MailClient>& held, bool yield_to_user);
  // Opens a connection for the account unless `held` is one that still serves.
  Status Connect(const Context& ctx, int64_t account_id, std::unique_ptr<MailClient>& held);
  // Fetches the bodies of one folder's messages in one command and stores them as they arrive;
  // adds the ids stored to `stored`. A failed fetch closes `held`.
  void FetchFolder(const Context& ctx, std::unique_ptr<MailClient>& held, const std::string& path,
                   const std::vector<Message>& messages, std::vector<int64_t>& stored);
  static void Close(std::unique_ptr<MailClient>& client);

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  MessageAccessService& access_;
  const Keychain& keychain_;
  MailClientFactory& factory_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
  OAuthTokenSource* oauth_ = nullptr;
  const std::pair<Context, std::function<void()>> root_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Guarded by mu_.
  std::map<int64_t, std::shared_ptr<Worker>> workers_;
  BodiesFetched on_fetched_;
  bool stopped_ = false;

  TaskGroup tasks_{logger_};  // last: joined before the members its tasks use go away
};

}  // namespace nimbra
