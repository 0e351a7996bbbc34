// Follow-up reminders: the user asks to be reminded about a message (usually one they sent) at a
// chosen time unless somebody has answered by then. When the time comes the worker looks for an
// answer, a message of the same account that refers to this one (In-Reply-To, or anywhere in
// References; one the user sent counts too): with an answer the reminder is cancelled, without
// one the message becomes an overdue follow-up. The worker runs a pass at start (reminders due
// while the program was closed fire at once), then one per kInterval.
// Events: "followup:triggered" {messageIds, folderIds}, "followup:cancelled" {messageIds}.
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

struct FollowUpPass {
  std::vector<int64_t> triggered{};
  std::vector<int64_t> cancelled{};
};

class FollowUpManager {
 public:
  static constexpr std::chrono::seconds kInterval{900};

  // References are owned by App and outlive this.
  FollowUpManager(MessageRepository& messages, EventEmitter& emitter,
                  std::shared_ptr<Logger> logger, TimeSource now = Now);

  // Fails with "follow-up time must be in the future" for a time before now. Setting a reminder
  // on an overdue message makes it pending again.
  Status Set(const Context& ctx, int64_t message_id, Timestamp remind_at);
  // One time check, then each id in order; the first failure stops with
  // "follow-up message <id>: <cause>" and the earlier ids keep their reminder.
  Status SetAll(const Context& ctx, const std::vector<int64_t>& message_ids, Timestamp remind_at);
  // Clears the reminder and the overdue mark.
  Status Clear(const Context& ctx, int64_t message_id);
  // Clears the overdue mark only.
  Status Dismiss(const Context& ctx, int64_t message_id);
  // Overdue first, then by trigger or reminder time, earliest first.
  Result<MessageListResponse> List(const Context& ctx, int limit, int offset);
  Result<int64_t> Count(const Context& ctx);
  Result<int64_t> CountOverdue(const Context& ctx);

  // A pass now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One pass at the time source's now.
  FollowUpPass ProcessDue(const Context& ctx);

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
