// Snoozed messages: the user hides a message from its folder until a chosen time, and the
// worker brings it back, unread, once that time has passed. The worker runs a pass at start (so
// snoozes that expired while the program was closed come back at once), then one per kInterval.
// The server is never told: snoozing is local organisation.
// Events: "snooze:expired" {messageIds, folderIds} after a pass that brought messages back.
// Thread safety: every method may be called from any thread; passes never overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/message_access_dto.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class EventEmitter;
class MessageRepository;

class SnoozeManager {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  // References are owned by App and outlive this.
  SnoozeManager(MessageRepository& messages, EventEmitter& emitter, std::shared_ptr<Logger> logger,
                TimeSource now = Now);

  // Fails with "snooze time must be in the future" for a time before now, "message not found"
  // for an unknown id.
  Status Snooze(const Context& ctx, int64_t message_id, Timestamp until);
  // One time check, then each id in order; the first failure stops with
  // "snooze message <id>: <cause>" and the earlier ids stay snoozed.
  Status SnoozeAll(const Context& ctx, const std::vector<int64_t>& message_ids, Timestamp until);
  Status Unsnooze(const Context& ctx, int64_t message_id);
  // Earliest wake-up first.
  Result<MessageListResponse> List(const Context& ctx, int limit, int offset);
  Result<int64_t> Count(const Context& ctx);

  // A pass now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One pass at the time source's now; returns the ids of the messages that came back.
  std::vector<int64_t> ProcessExpired(const Context& ctx);

 private:
  MessageRepository& messages_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;

  std::mutex run_mu_;  // one pass at a time
  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
