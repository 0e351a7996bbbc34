// Sends scheduled drafts when their time comes: a run at start (so drafts that fell due while
// the program was closed go out at once), then one every kInterval. Each due draft is sent on
// its own; a failure clears its schedule (it stays a draft) and is reported, never retried.
// Events: "scheduled:sent", "scheduled:failed", and "scheduled:batch_complete" after each run
// that found due drafts.
// Thread safety: Start runs in the caller's task; Stop and PendingCount from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/core/time_format.h"

namespace nimbra {

class EventEmitter;
class MessageRepository;
class SendService;

struct ScheduledBatch {
  int sent = 0;
  int failed = 0;
};

class ScheduledSendManager {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  // References are owned by App and outlive this.
  ScheduledSendManager(SendService& sender, MessageRepository& messages, EventEmitter& emitter,
                       std::shared_ptr<Logger> logger);

  // A run now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // The number of scheduled drafts.
  Result<int64_t> PendingCount(const Context& ctx) const;
  // One run over the drafts due at `now`.
  ScheduledBatch RunOnce(const Context& ctx, Timestamp now);

 private:
  SendService& sender_;
  MessageRepository& messages_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
